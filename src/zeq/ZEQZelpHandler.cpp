#include "ZEQZelpHandler.h"

#include "RegistrationBridge.h"
#include "Time.h"
#include "ZVErrorCode.h"
#include "ZelpError.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

using base::Variant;

namespace {

// Server actions the engine retries or carries out without the script
// while attempts remain.
bool isSilentlyRetried(int32_t actionId) {
    return actionId == 2 || actionId == 5 || actionId == 6 || actionId == 7 || actionId == 10;
}

// Server actions the engine carries out; their report waits for the end.
bool isCarriedOut(int32_t actionId) {
    return actionId == 4 || actionId == 8 || actionId == 13;
}

}  // namespace

ZEQZelpHandler::ZEQZelpHandler(IZelpLib* library, const std::weak_ptr<ZvObject>& reportingObject,
                               const std::string& name)
    : IZelpHandler(library), m_name(name), m_reportingObject(reportingObject) {}

Variant::StringMap ZEQZelpHandler::baseEventData() {
    return Variant::StringMap();
}

void ZEQZelpHandler::startTransaction(zelp::IZelp&, const std::string& transactionName) {
    m_transaction = transactionName;
    m_reported = false;
    m_pendingReport.clear();
}

void ZEQZelpHandler::stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode,
                                     const std::string& message, const std::string& bcp47) {
    const std::shared_ptr<ZvObject> object = m_reportingObject.lock();
    if (!object) return;
    if (actionId != 0 && !m_reported) {
        refreshRegistration(object);
        if (!m_pendingReport.empty())
            send(object, m_pendingReport);
        else
            send(object, buildActionReport("stopTransaction", actionId, code, reasonCode, message, bcp47));
    }
    send(object, buildReport("complete", "COMPLETE"));
}

bool ZEQZelpHandler::handleActionId(zelp::IZelp&, int32_t actionId, int32_t code, int32_t reasonCode,
                                    const std::string& message, const std::string& bcp47, uint32_t maxRetries,
                                    uint32_t attempts) {
    if (isSilentlyRetried(actionId) && attempts < maxRetries) return true;
    const bool carryOut = isCarriedOut(actionId);
    const std::shared_ptr<ZvObject> object = m_reportingObject.lock();
    if (!object) return carryOut;
    refreshRegistration(object);
    Variant::StringMap report =
        buildActionReport("handleActionId", actionId, code, reasonCode, message, bcp47);
    if (carryOut) {
        m_pendingReport = std::move(report);
    } else {
        send(object, report);
        m_reported = true;
    }
    return carryOut;
}

void ZEQZelpHandler::reportNetworkingError(const ZVErr& error) {
    const std::shared_ptr<ZvObject> object = m_reportingObject.lock();
    if (!object) return;
    Variant::StringMap report = buildReport("reportNetworkingError", "NETWORK_ERROR");
    report["stack"] = error.toVariant();
    if (const auto detail = std::dynamic_pointer_cast<zelp::ZelpError>(error.find(ZVErr_ZELP_RequestFailed)))
        report["endpoint"] = detail->endpoint;
    send(object, report);
}

Variant::StringMap ZEQZelpHandler::buildReport(const char* origin, const char* result) {
    Variant::StringMap report = baseEventData();
    report["type"] = m_name;
    report["transaction"] = m_transaction;
    report["origin"] = origin;
    report["result"] = result;
    return report;
}

Variant::StringMap ZEQZelpHandler::buildActionReport(const char* origin, int32_t actionId, int32_t code,
                                                     int32_t reasonCode, const std::string& message,
                                                     const std::string& bcp47) {
    Variant::StringMap report = buildReport(origin, "ACTION_ID");
    report["actionID"] = static_cast<long long>(actionId);
    report["actionId"] = static_cast<long long>(actionId);
    report["code"] = static_cast<long long>(static_cast<uint32_t>(code));
    report["reasonCode"] = static_cast<long long>(static_cast<uint32_t>(reasonCode));
    report["message"] = message;
    report["bcp47"] = bcp47;
    return report;
}

void ZEQZelpHandler::refreshRegistration(const std::shared_ptr<ZvObject>& object) {
    if (const auto registration =
            std::dynamic_pointer_cast<RegistrationBridge>(object->lookupObject("zoka.registration")))
        registration->refreshAccountProperties();
}

void ZEQZelpHandler::send(const std::shared_ptr<ZvObject>& object, const Variant::StringMap& report) {
    object->sendEvent(m_name, Variant(report), static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace zeq
}  // namespace quorvex
