#ifndef QUORVEX_ZELP_PLAYBACKREPORT_H
#define QUORVEX_ZELP_PLAYBACKREPORT_H

#include <memory>
#include <string>
#include <vector>

#include "Entity.h"
#include "ZVErr.h"
#include "ZelpRequest.h"

namespace quorvex {

namespace oxta {
class OxtaContext;
}

namespace zelp {

class EmptyResponse;
class IZelp;
class LTicketEntity;

// The L ticket of a stored play record: its bytes as the text, no expiry.
std::shared_ptr<LTicketEntity> lTicketFromBytes(const std::vector<unsigned char>& bytes);

// Base of the bodies of the playback reports (play data, the preview
// reports and heartbeats), whose viewing data travels only inside an
// encrypted payload. Only ever written. When the payload cannot be
// encrypted (no context, or the context fails) it is left out and
// writeError says why: the request must then not go out at all.
class ReportBody : public archiving::Entity {
public:
    ReportBody(const std::string& namespacePrefix, const std::string& name, IZelpLib* lib);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) { m_context = std::move(context); }
    bool deserialize(archiving::InputArchive&) override { return false; }
    // Of the last writing.
    ZVErr writeError() const { return m_writeError; }

protected:
    IZelpLib* getLibrary() const { return m_lib; }
    // Starts a writing: forgets the failure of the last one.
    void beginWrite() const { m_writeError = ZVErr(); }
    // The inner entity as the encrypted, uncompressed "payload" child.
    void writePayload(archiving::OutputArchive& archive, const archiving::Entity& inner) const;

private:
    IZelpLib* const m_lib;
    std::shared_ptr<oxta::OxtaContext> m_context;
    mutable ZVErr m_writeError;
};

// Base of the playback-report requests: the header, then the body, which
// receives the attempt's security context. They need a registered account.
class ReportRequest : public ZelpRequest {
public:
    ReportRequest(IZelpLib* lib, const std::string& transactionName, const std::string& account,
                  std::shared_ptr<ReportBody> body);

    void serialize(archiving::OutputArchive& archive) const override;
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;
    bool requiresRegistration() const override { return true; }

protected:
    // When registered, runs the request on the engine with the random
    // back-off and a new answer in response; otherwise answers
    // ZVErr_ZELP_RegistrationRequired at once and leaves response as it was.
    static ZVErr run(ZelpRequest& request, bool registered, std::shared_ptr<EmptyResponse>& response,
                     IZelp& engine);

private:
    const std::shared_ptr<ReportBody> m_body;
};

}  // namespace zelp
}  // namespace quorvex

#endif
