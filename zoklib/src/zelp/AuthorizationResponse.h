#ifndef QUORVEX_ZELP_AUTHORIZATIONRESPONSE_H
#define QUORVEX_ZELP_AUTHORIZATIONRESPONSE_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ContentProfile.h"
#include "Entity.h"
#include "LocationEntities.h"
#include "TicketEntity.h"
#include "TrackEntities.h"
#include "ZVErr.h"
#include "ZelpResponse.h"
#include "ZelpResult.h"

namespace quorvex {

namespace ase {
class Manifest;
}

namespace zelp {

// "preferredtrackcombination": an audio track and a timed-text track that go
// together, with the rank of the pair (lower first). All three required; an
// empty id is a valid id.
class PreferredTrackCombinationEntity : public archiving::Entity {
public:
    explicit PreferredTrackCombinationEntity(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    std::string audioTrackId;
    std::string timedTextTrackId;
    uint32_t preferenceOrder = 0;
};

// "result" of an authorisation: on success "authorization", whose payload
// holds the "authorizationdata".
class AuthorizationResult : public ZelpResult {
public:
    // "authorizationdata": everything a playback of the title starts from.
    class AuthorizationData : public archiving::Entity {
    public:
        explicit AuthorizationData(const std::string& namespacePrefix);

        // Fails without a readable movie ticket (in clear, or in a nested
        // payload that the context decrypts), runtime, CDN or location, or
        // with a "videotracks" element that holds no track.
        bool deserialize(archiving::InputArchive& archive) override;
        void serialize(archiving::OutputArchive& archive) const override;
        // With "movie_id" from movieId.
        std::map<std::string, std::string> getAttributes() const override;

        std::shared_ptr<oxta::OxtaContext> securityContext;
        std::shared_ptr<MTicketEntity> mTicket;
        std::shared_ptr<std::vector<CdnEntity>> cdns;
        std::shared_ptr<std::vector<LocationEntity>> locations;
        std::shared_ptr<std::vector<TrickPlayEntity>> trickPlays;
        std::shared_ptr<std::vector<VideoTrackEntity>> videoTracks;
        std::shared_ptr<std::vector<AudioGroupEntity>> audioGroups;
        std::shared_ptr<std::vector<TimedTextTrackEntity>> timedTextTracks;
        std::shared_ptr<std::vector<StreamingParamsEntity>> streamingParams;
        std::shared_ptr<std::vector<PreferredTrackCombinationEntity>> preferredTrackCombinations;
        archiving::PrimitiveEntity<uint32_t> runtime;
        // The "movie_id" attribute, read as a decimal number.
        uint32_t movieId = 0;
    };

    // "authorization": the data as the payload of the answer, decrypted with
    // the attempt's context. Written back gzip-compressed and not encrypted:
    // the stored form of an answer.
    class AuthorizationPayload : public archiving::Entity {
    public:
        explicit AuthorizationPayload(const std::string& namespacePrefix);

        bool deserialize(archiving::InputArchive& archive) override;
        void serialize(archiving::OutputArchive& archive) const override;
        void setNamespace(const std::string& namespacePrefix) override;

        std::shared_ptr<oxta::OxtaContext> securityContext;
        AuthorizationData authorizationData;
    };

    explicit AuthorizationResult(const std::string& namespacePrefix);

    // A failed status reads without data.
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;
    void setNamespace(const std::string& namespacePrefix) override;

    AuthorizationPayload payload;
};

// The answer of an authorisation ("authorization"), and the streaming
// manifest made from it.
class AuthorizationResponse : public ZelpResponse {
public:
    // The device's limits on the streams a manifest may offer; bounds are
    // part of the ranges.
    struct StreamLimits {
        // 1 keeps only protected profiles (class A), 2 only the others,
        // anything else both.
        int32_t playbackType = 1;
        uint32_t minAudioBitrate = 0;  // kbit/s
        uint32_t maxAudioBitrate = UINT32_MAX;
        uint32_t minWidth = 0;
        uint32_t maxWidth = UINT32_MAX;
        uint32_t minHeight = 0;
        uint32_t maxHeight = UINT32_MAX;
    };

    AuthorizationResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;
    void setNamespace(const std::string& namespacePrefix) override;

    std::shared_ptr<MTicketEntity> getMTicket() const { return data().mTicket; }
    // The video profiles of every video downloadable, -1 for unknown names.
    std::set<ContentProfile> getContentProfiles() const;
    std::shared_ptr<std::vector<CdnEntity>> getCdns() const { return data().cdns; }
    std::shared_ptr<std::vector<LocationEntity>> getLocations() const { return data().locations; }
    std::shared_ptr<std::vector<TrickPlayEntity>> getTrickPlays() const { return data().trickPlays; }
    std::shared_ptr<std::vector<VideoTrackEntity>> getVideoTracks() const { return data().videoTracks; }
    std::shared_ptr<std::vector<AudioGroupEntity>> getAudioGroups() const { return data().audioGroups; }
    std::shared_ptr<std::vector<TimedTextTrackEntity>> getTimedTextTracks() const {
        return data().timedTextTracks;
    }
    std::shared_ptr<std::vector<StreamingParamsEntity>> getStreamingParams() const {
        return data().streamingParams;
    }
    std::shared_ptr<std::vector<PreferredTrackCombinationEntity>> getPreferredTrackCombinations() const {
        return data().preferredTrackCombinations;
    }
    uint32_t getRuntime() const { return data().runtime.getValue(); }
    uint32_t getMovieId() const { return data().movieId; }

    // The streaming manifest of the answer within the limits: tracks video,
    // audio, timed text, trick play; streams by bitrate; URLs in fail-over
    // order. manifest receives the new manifest first, so that a failure
    // leaves what was built. ZVErr_MC_StreamSetIncomplete when no video or
    // no audio track is left.
    static ZVErr createManifest(const AuthorizationResponse& response, uint32_t movieId,
                                const StreamLimits& limits, std::shared_ptr<ase::Manifest>& manifest);

private:
    const AuthorizationResult::AuthorizationData& data() const { return m_result->payload.authorizationData; }

    const std::shared_ptr<AuthorizationResult> m_result;
};

}  // namespace zelp
}  // namespace quorvex

#endif
