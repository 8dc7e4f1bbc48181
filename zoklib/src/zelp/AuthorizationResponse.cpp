#include "AuthorizationResponse.h"

#include <cctype>

#include "AnswerArchive.h"
#include "ArchiveFactory.h"
#include "EntityFields.h"
#include "Log.h"
#include "TraceArea.h"
#include "ZelpElementNames.h"
#include "ZelpPayload.h"

namespace quorvex {
namespace zelp {

namespace a = names::authorization;

namespace {

// The content of a "payload" child of archive, read through the context.
bool readPayloadContent(archiving::InputArchive& archive, const std::string& prefix,
                        const std::shared_ptr<oxta::OxtaContext>& context, std::string& content) {
    ZelpPayload payload(prefix, context);
    return archive.readRecord(payload) && payload.getContent(content);
}

// "movie_id" is a decimal number: a leading zero is no base prefix, and
// anything but digits that fit 32 bits gives 0.
uint32_t parseMovieId(const std::string& text) {
    if (text.empty()) return 0;
    uint64_t value = 0;
    for (const char c : text) {
        if (!isdigit(static_cast<unsigned char>(c)) ||
            (value = value * 10 + uint64_t(c - '0')) > UINT32_MAX) {
            base::Log::warn(TRACE_ZELP, "movie_id %s is not a decimal number", text.c_str());
            return 0;
        }
    }
    return static_cast<uint32_t>(value);
}

// Reads a list that must hold at least one item when present: false when
// present and empty, or when required and missing.
template <typename T, typename Items>
bool readNonEmptyList(archiving::InputArchive& archive, const std::string& prefix, const std::string& name,
                      Items& items, size_t maxItems, bool required) {
    const size_t before = items.size();
    if (!readList<T>(archive, prefix, name, items, maxItems)) return !required;
    return items.size() > before;
}

}  // namespace

PreferredTrackCombinationEntity::PreferredTrackCombinationEntity(const std::string& namespacePrefix)
    : Entity(namespacePrefix, a::preferredtrackcombination) {}

bool PreferredTrackCombinationEntity::deserialize(archiving::InputArchive& archive) {
    const std::string& p = getNamespace();
    return readField(archive, p, a::audiotrackid, audioTrackId) &&
           readField(archive, p, a::timedtexttrackid, timedTextTrackId) &&
           readField(archive, p, a::preferenceorder, preferenceOrder);
}

// Empty ids are written as empty elements, so that the stored form reads
// back every pair.
void PreferredTrackCombinationEntity::serialize(archiving::OutputArchive& archive) const {
    const std::string& p = getNamespace();
    writeField(archive, p, a::audiotrackid, audioTrackId);
    writeField(archive, p, a::timedtexttrackid, timedTextTrackId);
    writeField(archive, p, a::preferenceorder, preferenceOrder);
}

AuthorizationResult::AuthorizationData::AuthorizationData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, a::authorizationdata),
      mTicket(std::make_shared<MTicketEntity>(namespacePrefix)),
      cdns(std::make_shared<std::vector<CdnEntity>>()),
      locations(std::make_shared<std::vector<LocationEntity>>()),
      trickPlays(std::make_shared<std::vector<TrickPlayEntity>>()),
      videoTracks(std::make_shared<std::vector<VideoTrackEntity>>()),
      audioGroups(std::make_shared<std::vector<AudioGroupEntity>>()),
      timedTextTracks(std::make_shared<std::vector<TimedTextTrackEntity>>()),
      streamingParams(std::make_shared<std::vector<StreamingParamsEntity>>()),
      preferredTrackCombinations(std::make_shared<std::vector<PreferredTrackCombinationEntity>>()),
      runtime(namespacePrefix, a::runtime) {}

bool AuthorizationResult::AuthorizationData::deserialize(archiving::InputArchive& archive) {
    const std::string& p = getNamespace();
    if (!archive.readRecord(*mTicket)) {
        // The ticket may come encrypted once more, in a payload of its own.
        std::string content;
        if (!securityContext || !readPayloadContent(archive, p, securityContext, content)) return false;
        const std::shared_ptr<archiving::InputArchive> inner = AnswerArchive::open(p, content);
        if (!inner->readRecord(*mTicket)) return false;
    }
    if (!archive.readRecord(runtime)) return false;
    if (!readNonEmptyList<CdnEntity>(archive, p, a::cdns, *cdns, limits::kLocations, true)) return false;
    if (!readNonEmptyList<LocationEntity>(archive, p, a::locations, *locations, limits::kLocations, true))
        return false;
    while (trickPlays->size() < limits::kItems) {
        TrickPlayEntity trickPlay(p);
        if (!archive.readRecord(trickPlay)) break;
        trickPlays->push_back(std::move(trickPlay));
    }
    if (!readNonEmptyList<VideoTrackEntity>(archive, p, a::videotracks, *videoTracks, limits::kItems, false))
        return false;
    readList<AudioGroupEntity>(archive, p, a::audiogroups, *audioGroups, limits::kItems);
    readList<TimedTextTrackEntity>(archive, p, a::timedtexttracks, *timedTextTracks, limits::kItems);
    readList<StreamingParamsEntity>(archive, p, a::streamingparams, *streamingParams, limits::kItems);
    readList<PreferredTrackCombinationEntity>(archive, p, a::preferredtrackcombinations,
                                              *preferredTrackCombinations, limits::kItems);
    movieId = parseMovieId(getAttribute(a::movie_id));
    return true;
}

std::map<std::string, std::string> AuthorizationResult::AuthorizationData::getAttributes() const {
    std::map<std::string, std::string> attributes = Entity::getAttributes();
    attributes[a::movie_id] = std::to_string(movieId);
    return attributes;
}

void AuthorizationResult::AuthorizationData::serialize(archiving::OutputArchive& archive) const {
    const std::string& p = getNamespace();
    archive.writeRecord(*mTicket);
    archive.writeRecord(runtime);
    for (const TrickPlayEntity& trickPlay : *trickPlays) archive.writeRecord(trickPlay);
    writeList<CdnEntity>(archive, p, a::cdns, *cdns);
    writeList<LocationEntity>(archive, p, a::locations, *locations);
    writeList<VideoTrackEntity>(archive, p, a::videotracks, *videoTracks);
    writeList<AudioGroupEntity>(archive, p, a::audiogroups, *audioGroups);
    writeList<TimedTextTrackEntity>(archive, p, a::timedtexttracks, *timedTextTracks);
    writeList<StreamingParamsEntity>(archive, p, a::streamingparams, *streamingParams);
    writeList<PreferredTrackCombinationEntity>(archive, p, a::preferredtrackcombinations,
                                               *preferredTrackCombinations);
}

AuthorizationResult::AuthorizationPayload::AuthorizationPayload(const std::string& namespacePrefix)
    : Entity(namespacePrefix, a::authorization), authorizationData(namespacePrefix) {}

bool AuthorizationResult::AuthorizationPayload::deserialize(archiving::InputArchive& archive) {
    std::string content;
    if (!readPayloadContent(archive, getNamespace(), securityContext, content)) return false;
    const std::shared_ptr<archiving::InputArchive> inner = AnswerArchive::open(getNamespace(), content);
    return inner->readRecord(authorizationData);
}

void AuthorizationResult::AuthorizationPayload::serialize(archiving::OutputArchive& archive) const {
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> inner =
        archiving::ArchiveFactory::createXmlOutputArchive(getNamespace());
    if (!inner) return;
    inner->writeRecord(authorizationData);
    // Compressed, not encrypted: the stored form, which holds the movie
    // ticket in clear and must therefore stay in memory or in an encrypted
    // store.
    archive.writeRecord(ZelpPayload(getNamespace(), securityContext, inner->getBuffer(), false, true));
}

void AuthorizationResult::AuthorizationPayload::setNamespace(const std::string& namespacePrefix) {
    Entity::setNamespace(namespacePrefix);
    authorizationData.setNamespace(namespacePrefix);
    authorizationData.runtime.setNamespace(namespacePrefix);
}

AuthorizationResult::AuthorizationResult(const std::string& namespacePrefix)
    : ZelpResult(namespacePrefix), payload(namespacePrefix) {}

bool AuthorizationResult::deserialize(archiving::InputArchive& archive) {
    if (!ZelpResult::deserialize(archive)) return false;
    if (!isSuccess()) return true;
    return archive.readRecord(payload);
}

void AuthorizationResult::serialize(archiving::OutputArchive& archive) const {
    ZelpResult::serialize(archive);
    if (isSuccess()) archive.writeRecord(payload);
}

void AuthorizationResult::setNamespace(const std::string& namespacePrefix) {
    ZelpResult::setNamespace(namespacePrefix);
    payload.setNamespace(namespacePrefix);
}

AuthorizationResponse::AuthorizationResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_result(std::make_shared<AuthorizationResult>(namespacePrefix)) {
    setResult(m_result);
}

void AuthorizationResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_result->payload.securityContext = context;
    m_result->payload.authorizationData.securityContext = context;
}

void AuthorizationResponse::setNamespace(const std::string& namespacePrefix) {
    ZelpResponse::setNamespace(namespacePrefix);
    m_result->setNamespace(namespacePrefix);
}

std::set<ContentProfile> AuthorizationResponse::getContentProfiles() const {
    std::set<ContentProfile> profiles;
    for (const VideoTrackEntity& track : *data().videoTracks)
        for (const VideoDownloadableEntity& downloadable : *track.downloadables)
            profiles.insert(downloadable.profile.getContentProfile());
    return profiles;
}

}  // namespace zelp
}  // namespace quorvex
