#ifndef QUORVEX_ZELP_CHECKERZELPHANDLER_H
#define QUORVEX_ZELP_CHECKERZELPHANDLER_H

#include <string>

#include "IRegister.h"
#include "IZelpHandler.h"

namespace quorvex {
namespace zelp {

// The observer of one account's transaction in a credential check: the
// engine may retry (actions 2 and 7) within the retry limit, and nothing
// else; the service's request to delete the account's credentials (action
// 8) becomes a notice to the deactivation listener instead, so the check
// itself deletes nothing.
class CheckerZelpHandler : public IZelpHandler {
public:
    // listener may be null; it must outlive the handler.
    CheckerZelpHandler(IZelpLib* lib, IRegister::DeactivateListener* listener, const std::string& account);

    void startTransaction(IZelp&, const std::string&) override {}
    void stopTransaction(int32_t, int32_t, int32_t, const std::string&, const std::string&) override {}
    bool handleActionId(IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                        const std::string& message, const std::string& language, uint32_t retryLimit,
                        uint32_t attemptCount) override;
    void reportNetworkingError(const ZVErr&) override {}

private:
    IRegister::DeactivateListener* const m_listener;
    const std::string m_account;
};

}  // namespace zelp
}  // namespace quorvex

#endif
