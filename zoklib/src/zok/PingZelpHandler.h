#ifndef QUORVEX_ZOK_PINGZELPHANDLER_H
#define QUORVEX_ZOK_PINGZELPHANDLER_H

#include "IZelpHandler.h"

namespace quorvex {

// The observer of the start-up ping: it lets the engine retry when the
// server asks for it (action 7) while attempts remain, and ignores the
// rest.
class PingZelpHandler : public zelp::IZelpHandler {
public:
    static constexpr int32_t kRetryActionId = 7;

    explicit PingZelpHandler(IZelpLib* library) : IZelpHandler(library) {}

    void startTransaction(zelp::IZelp&, const std::string&) override {}
    void stopTransaction(int32_t, int32_t, int32_t, const std::string&, const std::string&) override {}
    bool handleActionId(zelp::IZelp&, int32_t actionId, int32_t, int32_t, const std::string&,
                        const std::string&, uint32_t retryLimit, uint32_t attemptCount) override {
        return actionId == kRetryActionId && attemptCount < retryLimit;
    }
    void reportNetworkingError(const ZVErr&) override {}
};

}  // namespace quorvex

#endif
