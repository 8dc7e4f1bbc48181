#ifndef PAYDOCK_CEMPENGINEBILLINGEX_H
#define PAYDOCK_CEMPENGINEBILLINGEX_H

#include <string>

#include "CEmpEngineBase.h"

namespace qox {

class CEmpTaskBillingEx;

// The module's engine: it owns the billing task and turns
// each command of the web application into a request event for it (answered
// "SUCCESS" at once, the result comes as a framework event) or a call that
// runs on it. Both run on the framework's thread.
class CEmpEngineBillingEx : public CEmpEngineBase {
public:
    // Creates and starts the billing task; without one every command fails.
    CEmpEngineBillingEx();
    // Stops the task and deletes it.
    ~CEmpEngineBillingEx() override;

    // 1 and the result text, or 0 ("ERROR", or untouched for an unknown
    // command).
    int Execute(std::string& result, const std::string& command, const std::string& param1,
                const std::string& param2, const std::string& param3, const std::string& param4) override;
    // "Initialize" and "SetSession"; an empty result text gets the value.
    bool ExecuteWithParamList(std::string& result, const std::string& command,
                              const ParamList& params) override;

    CEmpTaskBillingEx* m_pEmpTaskBillingEx = nullptr;

private:
    // Posts a request; "SUCCESS" and 1, or "ERROR" and 0 with the record
    // deleted.
    template <typename Record>
    int Request(std::string& result, const std::string& command, unsigned long type, int answerEvent,
                Record* record);
    // "ERROR" and 0 for a request that cannot be posted.
    static int Refused(std::string& result, const std::string& command);
};

}  // namespace qox

#endif
