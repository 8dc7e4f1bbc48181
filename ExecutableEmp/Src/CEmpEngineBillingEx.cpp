#include "CEmpEngineBillingEx.h"

#include <new>

#include "BillingEvents.h"
#include "BillingLog.h"
#include "BillingRecords.h"
#include "CEmpTaskBillingEx.h"

namespace qox {

namespace {
constexpr const char* kSuccess = "SUCCESS";
constexpr const char* kError = "ERROR";
}  // namespace

CEmpEngineBillingEx::CEmpEngineBillingEx() {
    m_pEmpTaskBillingEx = new (std::nothrow) CEmpTaskBillingEx();
    if (!m_pEmpTaskBillingEx) {
        BILLING_ERR("the billing task cannot be made");
    } else if (!m_pEmpTaskBillingEx->Create("CEmpTaskBillingEx", 1000, 8192)) {
        BILLING_ERR("the billing task cannot start");
        delete m_pEmpTaskBillingEx;
        m_pEmpTaskBillingEx = nullptr;
    }
}

CEmpEngineBillingEx::~CEmpEngineBillingEx() {
    if (!m_pEmpTaskBillingEx) return;
    if (m_pEmpTaskBillingEx->PCHandler::FlagCreate()) {
        PTEvent exit{};
        exit.handler = m_pEmpTaskBillingEx;
        exit.type = PCTask::EVENT_EXIT;
        PCTask::Send(&exit, false, false);
        BILLING_LOG("send PCTask::EVENT_EXIT;");
        m_pEmpTaskBillingEx->Destroy();
    }
    delete m_pEmpTaskBillingEx;
    m_pEmpTaskBillingEx = nullptr;
}

template <typename Record>
int CEmpEngineBillingEx::Request(std::string& result, const std::string& command, unsigned long type,
                                 int answerEvent, Record* record) {
    if (record && m_pEmpTaskBillingEx->PostRequest(type, this, answerEvent, record)) {
        result = kSuccess;
        return 1;
    }
    delete record;
    return Refused(result, command);
}

int CEmpEngineBillingEx::Refused(std::string& result, const std::string& command) {
    BILLING_ERR("CEmpEngineBillingEx::Execute strCmd[%s], retVal[%d]", command.c_str(), 0);
    result = kError;
    return 0;
}

int CEmpEngineBillingEx::Execute(std::string& result, const std::string& command, const std::string& param1,
                                 const std::string& param2, const std::string& param3,
                                 const std::string& param4) {
    if (command.empty()) {
        BILLING_ERR("Command length is <= 0.\n");
        result = kError;
        return 0;
    }
    if (command == "CheckVersion") {
        result = BILLING_MODULE_VERSION;
        return 1;
    }
    if (!m_pEmpTaskBillingEx) {
        BILLING_ERR("m_pEmpTaskBillingEx doesn't exist\n");
        result = kError;
        return 0;
    }
    const bool multi = param1 == "Multi";
    if (command == "CheckAuth") {
        // The task has no handling for it: the command only answers.
        if (m_pEmpTaskBillingEx->PostRequest(EVENT_APP_BILLING_REQ_CHECKAUTH, this, 0, nullptr)) {
            result = kSuccess;
            return 1;
        }
        return Refused(result, command);
    }
    if (command == "GetAgreement")
        return Request(result, command, EVENT_APP_BILLING_REQ_AGREEMENT, EVENT_EMP_BILLING_AGREEMENT,
                       new (std::nothrow) std::string(param1));
    if (command == "GetAuth" || command == "CancelBA") {
        CBillingUser* user = new (std::nothrow) CBillingUser();
        if (user) {
            user->m_bMulti = multi;
            user->m_strAccount = param2;
            user->m_strPassword = param3;
            if (command == "GetAuth") user->m_strPin = param4;
        }
        return command == "GetAuth"
                   ? Request(result, command, EVENT_APP_BILLING_REQ_GETAUTH, EVENT_EMP_BILLING_GETAUTH, user)
                   : Request(result, command, EVENT_APP_BILLING_REQ_CANCELBA, EVENT_EMP_BILLING_CANCELBA,
                             user);
    }
    if (command == "Purchase") {
        CBillingItem* item = new (std::nothrow) CBillingItem();
        if (item) {
            item->m_bMulti = multi;
            item->m_strPaymentDetails = param2;
            item->m_strNote = param3;
        }
        return Request(result, command, EVENT_APP_BILLING_REQ_PURCHASE, EVENT_EMP_BILLING_PURCHASE, item);
    }
    if (command == "GetSessionData") {
        result = m_pEmpTaskBillingEx->GetSessionData();
        if (!result.empty()) return 1;
        result = kError;
        return 0;
    }
    if (command == "Complete") {
        m_pEmpTaskBillingEx->DestroyTxn(param1, param2);
        result = kSuccess;
        return 1;
    }
    BILLING_ERR("undefined cmd[%s]", command.c_str());
    return 0;
}

bool CEmpEngineBillingEx::ExecuteWithParamList(std::string& result, const std::string& command,
                                               const ParamList& params) {
    int value = 0;
    if (command.empty()) {
        BILLING_ERR("Command length is <= 0.\n");
        result = kError;
        return false;
    }
    if (!m_pEmpTaskBillingEx) {
        BILLING_ERR("m_pEmpTaskBillingEx doesn't exist\n");
    } else if (command == "Initialize") {
        m_pEmpTaskBillingEx->CreateTxn(params.param1, params.param2);
        m_pEmpTaskBillingEx->SetDeviceInfo(params.param3, params.param4, params.param5, params.param6,
                                           params.param7, params.param8);
        value = 1;
    } else if (command == "SetSession") {
        m_pEmpTaskBillingEx->SetSessionData(params.param1, params.param2, params.param3, params.param4,
                                            params.param5);
        value = 1;
    } else {
        BILLING_ERR("Undefined command(%s) is requested.\n", command.c_str());
        result = kError;
        return false;
    }
    if (result.empty()) SetReturnValueInteger(result, value);
    return value == 1;
}

}  // namespace qox
