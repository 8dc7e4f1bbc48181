#ifndef QUORVEX_ZELP_AUTHORIZATIONREQUEST_H
#define QUORVEX_ZELP_AUTHORIZATIONREQUEST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ContentProfile.h"
#include "ContentProfileEntities.h"
#include "PlaybackIds.h"
#include "ZelpRequest.h"

namespace quorvex {
namespace zelp {

class IZelp;
class AuthorizationResponse;

// "authorization": the body of an authorisation request. The account's
// identity, the session parameters and the title travel only inside the
// encrypted payload; then the application and session ids and the content
// profiles the device plays.
class AuthorizationBody : public archiving::Entity {
public:
    // "contentprofiles": the three profile lists, each always written.
    class ContentProfiles : public archiving::Entity {
    public:
        explicit ContentProfiles(const std::string& namespacePrefix);
        bool deserialize(archiving::InputArchive&) override { return false; }
        void serialize(archiving::OutputArchive& archive) const override;

        std::vector<VideoProfileEntity> videoProfiles;
        std::vector<AudioProfileEntity> audioProfiles;
        std::vector<TimedTextProfileEntity> timedTextProfiles;
    };

    // "authorizationdata": the inner document of the payload.
    class AuthorizationData : public archiving::Entity {
    public:
        AuthorizationData(const std::string& namespacePrefix, IZelpLib* lib, uint32_t movieId);
        bool deserialize(archiving::InputArchive&) override { return false; }
        void serialize(archiving::OutputArchive& archive) const override;

        IZelpLib* const lib;
        MovieId movieId;
    };

    AuthorizationBody(const std::string& namespacePrefix, IZelpLib* lib, uint32_t movieId);

    bool deserialize(archiving::InputArchive&) override { return false; }
    // Without a context, or when the payload cannot be encrypted, the
    // payload is left out and writeError says why.
    void serialize(archiving::OutputArchive& archive) const override;
    ZVErr writeError() const { return m_writeError; }

    IZelpLib* const lib;
    std::shared_ptr<oxta::OxtaContext> securityContext;
    ContentProfiles contentProfiles;
    AuthorizationData authorizationData;

private:
    mutable ZVErr m_writeError;
};

// Asks for the playback authorisation of one title for the current device
// account. Needs the account's client ticket; never sent over plain HTTP.
class AuthorizationRequest : public ZelpRequest {
public:
    // Values without a name give empty profile elements, in their place.
    AuthorizationRequest(IZelpLib* lib, uint32_t movieId, const std::vector<ContentProfile>& videoProfiles,
                         const std::vector<ContentProfile>& audioProfiles,
                         const std::vector<ContentProfile>& timedTextProfiles);

    void serialize(archiving::OutputArchive& archive) const override;
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;
    // The answer carries the account's movie ticket and the session
    // parameters travel with the request: TLS only.
    bool allowsPlainHttp() const override { return false; }
    bool requiresRegistration() const override { return true; }

    // ZVErr_ZELP_RegistrationRequired, with response untouched, when the
    // current account holds no client ticket; else response receives a new
    // answer and the result is the transaction's.
    ZVErr execute(std::shared_ptr<AuthorizationResponse>& response, IZelp& engine);

    const AuthorizationBody& getBody() const { return *m_body; }

private:
    const std::shared_ptr<AuthorizationBody> m_body;
};

}  // namespace zelp
}  // namespace quorvex

#endif
