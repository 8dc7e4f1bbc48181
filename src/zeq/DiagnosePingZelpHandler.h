#ifndef QUORVEX_ZEQ_DIAGNOSEPINGZELPHANDLER_H
#define QUORVEX_ZEQ_DIAGNOSEPINGZELPHANDLER_H

#include <cstdint>

#include "ZEQZelpHandler.h"

namespace quorvex {
namespace zeq {

// The silent observer of a diagnostic ping: it sends no event, never lets
// the engine act on a server action, and keeps the last action id so that
// the caller can tell afterwards why the ping failed.
class DiagnosePingZelpHandler : public ZEQZelpHandler {
public:
    DiagnosePingZelpHandler(IZelpLib* library, const std::weak_ptr<ZvObject>& reportingObject,
                            const std::string& name);

    void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode, const std::string& message,
                         const std::string& bcp47) override;
    bool handleActionId(zelp::IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                        const std::string& message, const std::string& bcp47, uint32_t maxRetries,
                        uint32_t attempts) override;
    void reportNetworkingError(const ZVErr& error) override;

    // 0 while the server returned none.
    int32_t lastActionId() const { return m_lastActionId; }

private:
    int32_t m_lastActionId = 0;
};

}  // namespace zeq
}  // namespace quorvex

#endif
