#ifndef QUORVEX_ZELP_DOWNLOADABLEENTITIES_H
#define QUORVEX_ZELP_DOWNLOADABLEENTITIES_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ContentProfileEntities.h"
#include "Entity.h"

namespace quorvex {
namespace zelp {

// The entities of one downloadable stream of an authorisation answer. On
// reading, children are found by name in any order; a missing required child
// (or a number child without a number) fails the entity there, keeping what
// was read before. Writing gives back what was read, in a fixed order.

// "downloadurl": where a stream can be fetched, and from which CDN.
class UrlEntity : public archiving::Entity {
public:
    explicit UrlEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    uint32_t expiration = 0;  // optional
    uint32_t cdnId = 0;
    std::string url;
};

// "hash": one hash of a timed-text stream.
class DataHashEntity : public archiving::Entity {
public:
    explicit DataHashEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string algorithm;
    std::string value;
};

// A width and height pair: "resolution" (pixels) or "pixelaspect".
class ScreenEntity : public archiving::Entity {
public:
    ScreenEntity(const std::string& namespacePrefix, const std::string& name);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    uint32_t width = 0;
    uint32_t height = 0;
};

typedef std::vector<UrlEntity> UrlList;

// The part every kind of downloadable shares. Copies share the URL list.
class DownloadableEntity : public archiving::Entity {
public:
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string downloadableId;
    uint32_t size = 0;
    std::shared_ptr<UrlList> downloadUrls;

protected:
    DownloadableEntity(const std::string& namespacePrefix, const std::string& name);
};

// "videodownloadable"
class VideoDownloadableEntity : public DownloadableEntity {
public:
    explicit VideoDownloadableEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    uint32_t bitrate = 0;  // kbit/s
    VideoProfileEntity profile;
    ScreenEntity resolution;
    ScreenEntity pixelAspect;
    bool hd = false;
    bool superHd = false;
};

// "audiodownloadable"
class AudioDownloadableEntity : public DownloadableEntity {
public:
    explicit AudioDownloadableEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    uint32_t bitrate = 0;  // kbit/s
    AudioProfileEntity profile;
};

// "timedtextdownloadable"
class TimedTextDownloadableEntity : public DownloadableEntity {
public:
    explicit TimedTextDownloadableEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    TimedTextProfileEntity profile;
    // Algorithm to value; a later hash of the same algorithm wins.
    std::map<std::string, std::string> hashes;
};

}  // namespace zelp
}  // namespace quorvex

#endif
