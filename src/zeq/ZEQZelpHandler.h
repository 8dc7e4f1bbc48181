#ifndef QUORVEX_ZEQ_ZEQZELPHANDLER_H
#define QUORVEX_ZEQ_ZEQZELPHANDLER_H

#include <cstdint>
#include <memory>
#include <string>

#include "IZelpHandler.h"
#include "Variant.h"

namespace quorvex {
namespace zeq {

class ZvObject;

// Tells the script how the control-protocol traffic fares: every report is
// an event of the reporting object named after the handler, whose data's
// "type" is that name too. Server action ids that the engine retries or
// acts on silently stay unreported; actions the engine carries out are held
// back until the transaction ends.
//
// One handler serves one transaction at a time, on the thread that runs
// it; its members are not guarded. Once the reporting object is gone it
// reports nothing but still answers handleActionId.
class ZEQZelpHandler : public zelp::IZelpHandler {
public:
    ZEQZelpHandler(IZelpLib* library, const std::weak_ptr<ZvObject>& reportingObject,
                   const std::string& name);

    void startTransaction(zelp::IZelp& engine, const std::string& transactionName) override;
    void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode, const std::string& message,
                         const std::string& bcp47) override;
    bool handleActionId(zelp::IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                        const std::string& message, const std::string& bcp47, uint32_t maxRetries,
                        uint32_t attempts) override;
    void reportNetworkingError(const ZVErr& error) override;

    const std::string& name() const { return m_name; }

protected:
    // What every report starts from; empty here.
    virtual base::Variant::StringMap baseEventData();

    base::Variant::StringMap buildReport(const char* origin, const char* result);
    base::Variant::StringMap buildActionReport(const char* origin, int32_t actionId, int32_t code,
                                               int32_t reasonCode, const std::string& message,
                                               const std::string& bcp47);
    void send(const std::shared_ptr<ZvObject>& object, const base::Variant::StringMap& report);
    // A server action may have changed the accounts: the registration object
    // of the reporting object's tree sends its account properties.
    static void refreshRegistration(const std::shared_ptr<ZvObject>& object);

    const std::string m_name;
    std::string m_transaction;
    bool m_reported = false;
    const std::weak_ptr<ZvObject> m_reportingObject;
    base::Variant::StringMap m_pendingReport;
};

}  // namespace zeq
}  // namespace quorvex

#endif
