#ifndef QUORVEX_ZELP_TRACKENTITIES_H
#define QUORVEX_ZELP_TRACKENTITIES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DownloadableEntities.h"
#include "Entity.h"
#include "ZelpResult.h"

namespace quorvex {
namespace zelp {

// The tracks of an authorisation answer, each with its language and its
// downloadables. Reading follows the rules of the downloadable entities;
// copies share the lists and the display name.

// "language"
class LanguageEntity : public archiving::Entity {
public:
    explicit LanguageEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    // "<bcp47>| <iso639-1>| <iso639-2>| <display name>|"
    std::string getDescription() const;

    std::shared_ptr<UserText> displayName;
    std::string bcp47;
    std::string iso639_1;
    std::string iso639_2;  // optional
};

// "timedtexttrackid": an item of the timed-text id lists of an audio track.
class TimedTextTrackId : public archiving::PrimitiveEntity<std::string> {
public:
    explicit TimedTextTrackId(const std::string& namespacePrefix, const std::string& id = std::string());
};

// "videotrack"
class VideoTrackEntity : public archiving::Entity {
public:
    explicit VideoTrackEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    bool stereo3d = false;
    std::shared_ptr<std::vector<VideoDownloadableEntity>> downloadables;
    // Languages of subtitles burned into the picture.
    std::shared_ptr<std::vector<LanguageEntity>> burnedInSubtitles;
};

// "audiotype": what an audio group holds ("primary", ...).
class AudioType : public archiving::Entity {
public:
    explicit AudioType(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string audioTypeId;
    std::shared_ptr<UserText> displayName;
};

// "audiotrack"
class AudioTrackEntity : public archiving::Entity {
public:
    explicit AudioTrackEntity(const std::string& namespacePrefix);

    // Logs why a track with an identifier fails.
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string audioTrackId;
    std::shared_ptr<LanguageEntity> language;
    bool isNative = false;
    // 2 for "2.0", 6 for "5.1"; no other text reads.
    uint32_t channels = 0;
    std::shared_ptr<std::vector<AudioDownloadableEntity>> downloadables;
    std::vector<std::string> disallowedTimedTextTrackIds;
    std::string defaultTimedTextTrackId;
};

// "audiogroup": audio tracks of one type.
class AudioGroupEntity : public archiving::Entity {
public:
    explicit AudioGroupEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    // 0 "primary", 1 "directorscommentary", 2 "assistive", else -1.
    int getAudioType() const;
    std::string getAudioTypeId() const { return audioType->audioTypeId; }

    std::shared_ptr<AudioType> audioType;
    std::shared_ptr<std::vector<AudioTrackEntity>> audioTracks;
};

// "timedtexttrack"
class TimedTextTrackEntity : public archiving::Entity {
public:
    explicit TimedTextTrackEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    // 0 "subtitles", 1 "closedcaptions", 2 "forced", else -1.
    int getTimedTextType() const;
    std::string getTimedTextTypeName() const { return timedTextType; }

    std::string timedTextTrackId;
    std::string timedTextType;
    std::shared_ptr<LanguageEntity> language;
    std::shared_ptr<std::vector<TimedTextDownloadableEntity>> downloadables;
};

}  // namespace zelp
}  // namespace quorvex

#endif
