#include "CheckerZelpHandler.h"

namespace quorvex {
namespace zelp {

CheckerZelpHandler::CheckerZelpHandler(IZelpLib* lib, IRegister::DeactivateListener* listener,
                                       const std::string& account)
    : IZelpHandler(lib), m_listener(listener), m_account(account) {}

bool CheckerZelpHandler::handleActionId(IZelp&, int32_t actionId, int32_t, int32_t, const std::string&,
                                        const std::string&, uint32_t retryLimit, uint32_t attemptCount) {
    switch (actionId) {
        case 2:
        case 7:
            return attemptCount < retryLimit;
        case 8:
            if (m_listener) m_listener->deactivated(m_account);
            return false;
        default:
            return false;
    }
}

}  // namespace zelp
}  // namespace quorvex
