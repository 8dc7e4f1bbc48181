#ifndef QUORVEX_ZELP_PINGREQUEST_H
#define QUORVEX_ZELP_PINGREQUEST_H

#include <memory>
#include <string>

#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

class IZelp;

// "ping": the header and an empty body. One exchange shows that the server
// is reachable, that it accepts the account's credentials and that the
// clocks agree; the answer sets the clock and the parameters like any other.
class PingRequest : public ZelpRequest {
public:
    PingRequest(IZelpLib* lib, const std::string& account, bool noDefaultAccount);

    void serialize(archiving::OutputArchive& archive) const override;

    // Runs a ping on the engine with the random back-off; response receives
    // the answer (replacing what it held).
    static ZVErr send(std::shared_ptr<ZelpResponse>& response, IZelp& engine, const std::string& account,
                      bool noDefaultAccount);
};

}  // namespace zelp
}  // namespace quorvex

#endif
