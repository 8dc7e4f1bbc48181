#ifndef QUORVEX_ZEQ_TRELKZELPHANDLER_H
#define QUORVEX_ZEQ_TRELKZELPHANDLER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "ZEQZelpHandler.h"

namespace quorvex {
namespace zeq {

// The observer of a second-screen controller's transaction (controller
// activation, pairing): every report names the controller and tells whether
// the pairing was aborted. A transaction that ends without a server action
// sends nothing at its end, and the account properties are not refreshed
// then.
class TRELKZelpHandler : public ZEQZelpHandler {
public:
    TRELKZelpHandler(IZelpLib* library, const std::weak_ptr<ZvObject>& reportingObject,
                     const std::string& name, const std::string& controllerUuid);

    void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode, const std::string& message,
                         const std::string& bcp47) override;

    // From another request thread, while the transaction runs; only ever
    // goes from false to true.
    void setAborted() { m_aborted = true; }
    bool aborted() const { return m_aborted; }

protected:
    base::Variant::StringMap baseEventData() override;

private:
    const std::string m_controllerUuid;
    std::atomic<bool> m_aborted{false};
};

}  // namespace zeq
}  // namespace quorvex

#endif
