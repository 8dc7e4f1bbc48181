#ifndef QUORVEX_ZELP_LOGBLOBREQUEST_H
#define QUORVEX_ZELP_LOGBLOBREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

class IZelp;

// "logblob": one log blob and its sequence number. The blob travels in a
// gzip-compressed payload that is not encrypted (it holds no account data);
// the answer carries only its result, which the log-upload sink judges.
class LogBlobRequest : public ZelpRequest {
public:
    // "logblob": "sequencenumber", then the payload holding "logdata".
    class Body : public archiving::Entity {
    public:
        Body(const std::string& namespacePrefix, uint32_t sequenceNumber, const std::string& blob);

        void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
            m_context = std::move(context);
        }
        void serialize(archiving::OutputArchive& archive) const override;
        // Only ever written.
        bool deserialize(archiving::InputArchive&) override { return false; }

    private:
        std::shared_ptr<oxta::OxtaContext> m_context;
        const uint32_t m_sequenceNumber;
        const std::string m_blob;
    };

    // For the current device account.
    LogBlobRequest(IZelpLib* lib, int32_t sequenceNumber, const std::string& blob);

    void serialize(archiving::OutputArchive& archive) const override;
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;

    // Runs the upload on the engine with the random back-off; response
    // receives the answer (replacing what it held), which the caller judges.
    static ZVErr send(IZelp& engine, std::shared_ptr<EmptyResponse>& response, int32_t sequenceNumber,
                      const std::string& blob);

private:
    const std::shared_ptr<Body> m_body;
};

}  // namespace zelp
}  // namespace quorvex

#endif
