#ifndef QUORVEX_ZELP_NASVERIFYREQUEST_H
#define QUORVEX_ZELP_NASVERIFYREQUEST_H

#include <memory>
#include <string>

#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

class IZelp;

// "nasverify": hands the NAS token that the system data holds when the
// request is built to the service, which answers with its result alone. The
// token travels as the text of "nastoken" byte for byte; a token that XML
// cannot carry so (bytes that are not UTF-8 text XML allows, or a carriage
// return, which a reader turns into a line feed) is never sent: the
// transaction fails with ZVErr_BadParameter.
class NASVerifyRequest : public ZelpRequest {
public:
    explicit NASVerifyRequest(IZelpLib* lib);

    void serialize(archiving::OutputArchive& archive) const override;

    // Runs the transaction with the random back-off; response receives the
    // answer (replacing what it held).
    static ZVErr send(std::shared_ptr<EmptyResponse>& response, IZelp& engine);

    // Whether the token reaches a reader of the XML byte for byte.
    static bool isSendableToken(const std::string& token);

private:
    // The system data's token when the request was built.
    const std::string m_token;
    const std::shared_ptr<archiving::Entity> m_body;
};

}  // namespace zelp
}  // namespace quorvex

#endif
