#include "AuthorizationRequest.h"

#include "AuthorizationResponse.h"
#include "EncryptedBody.h"
#include "EntityFields.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "QuorvexID.h"
#include "SessionParams.h"
#include "SystemData.h"
#include "ZelpElementNames.h"

namespace quorvex {
namespace zelp {

namespace a = names::authorization;

AuthorizationBody::ContentProfiles::ContentProfiles(const std::string& namespacePrefix)
    : Entity(namespacePrefix, a::contentprofiles) {}

void AuthorizationBody::ContentProfiles::serialize(archiving::OutputArchive& archive) const {
    const std::string& p = getNamespace();
    writeList<VideoProfileEntity>(archive, p, a::videoprofiles, videoProfiles);
    writeList<AudioProfileEntity>(archive, p, a::audioprofiles, audioProfiles);
    writeList<TimedTextProfileEntity>(archive, p, a::timedtextprofiles, timedTextProfiles);
}

AuthorizationBody::AuthorizationData::AuthorizationData(const std::string& namespacePrefix, IZelpLib* lib,
                                                        uint32_t movieId)
    : Entity(namespacePrefix, a::authorizationdata), lib(lib), movieId(namespacePrefix, movieId) {}

void AuthorizationBody::AuthorizationData::serialize(archiving::OutputArchive& archive) const {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (lib) writeSessionParams(archive, *lib, getNamespace());
    const config::SystemData::TextPair id = data ? data->getQuorvexId() : config::SystemData::TextPair();
    archive.writeRecord(QuorvexID(getNamespace(), id.first, id.second));
    archive.writeRecord(movieId);
}

AuthorizationBody::AuthorizationBody(const std::string& namespacePrefix, IZelpLib* lib, uint32_t movieId)
    : Entity(namespacePrefix, a::authorization),
      lib(lib),
      contentProfiles(namespacePrefix),
      authorizationData(namespacePrefix, lib, movieId) {}

void AuthorizationBody::serialize(archiving::OutputArchive& archive) const {
    m_writeError = writeEncryptedPayload(archive, getNamespace(), securityContext, authorizationData);
    if (lib) writeAppAndSessionIds(archive, *lib, getNamespace());
    archive.writeRecord(contentProfiles);
}

namespace {
template <typename Entity>
void appendProfiles(std::vector<Entity>& out, const std::string& prefix,
                    const std::vector<ContentProfile>& in) {
    for (const ContentProfile profile : in) out.emplace_back(prefix, contentProfileToName(profile));
}
}  // namespace

AuthorizationRequest::AuthorizationRequest(IZelpLib* lib, uint32_t movieId,
                                           const std::vector<ContentProfile>& videoProfiles,
                                           const std::vector<ContentProfile>& audioProfiles,
                                           const std::vector<ContentProfile>& timedTextProfiles)
    : ZelpRequest(lib, a::authorization, std::string()),
      m_body(std::make_shared<AuthorizationBody>(zelpNamespacePrefix(), lib, movieId)) {
    const std::string& p = zelpNamespacePrefix();
    appendProfiles(m_body->contentProfiles.videoProfiles, p, videoProfiles);
    appendProfiles(m_body->contentProfiles.audioProfiles, p, audioProfiles);
    appendProfiles(m_body->contentProfiles.timedTextProfiles, p, timedTextProfiles);
}

void AuthorizationRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
    failWrite(m_body->writeError());
}

std::shared_ptr<oxta::OxtaContext> AuthorizationRequest::createSecurityContext() {
    const std::shared_ptr<oxta::OxtaContext> context = ZelpRequest::createSecurityContext();
    m_body->securityContext = context;
    return context;
}

ZVErr AuthorizationRequest::execute(std::shared_ptr<AuthorizationResponse>& response, IZelp& engine) {
    const std::shared_ptr<config::SystemData> data = getLibrary() ? getLibrary()->getSystemData() : nullptr;
    if (!data || !data->isRegistered()) return ZVErr(ZVErr_ZELP_RegistrationRequired);
    response = std::make_shared<AuthorizationResponse>(zelpNamespacePrefix(), engine.getLibrary());
    return engine.execute(*this, *response, -1);
}

}  // namespace zelp
}  // namespace quorvex
