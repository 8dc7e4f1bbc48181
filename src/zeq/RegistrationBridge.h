#ifndef QUORVEX_ZEQ_REGISTRATIONBRIDGE_H
#define QUORVEX_ZEQ_REGISTRATIONBRIDGE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "IRegister.h"
#include "Mutex.h"
#include "ZvObject.h"

namespace quorvex {

class IZelpLib;

namespace zelp {
class IZelp;
}

namespace zeq {

class ZEQZelpHandler;

// "zoka.registration": the device accounts (create, remove, select), the
// per-account tokens and UI languages, and the control-protocol flows that
// activate the device for an account (e-mail and password, tokens, ESN
// migration, second-screen controller), the device-identity transaction,
// the service ping and the ticket checks. Activation runs hold the
// activation lock over their whole transaction, so one runs at a time.
//
// Account tokens, tickets and shared secrets travel only in confidential
// messages: the completion events and every message carrying
// "deviceAccounts" reach the requesting connection, or the trusted ones.
class RegistrationBridge : public ZvObject, public zelp::IRegister::DeactivateListener {
public:
    enum Property { AppResetRequired = 0, CurrentDeviceAccount = 1, DeviceAccounts = 2, Registered = 3 };
    enum Method {
        CreateDeviceAccount = 0,
        Deactivate,
        EmailActivate,
        EsnMigration,
        GetDeviceTokens,
        MassDeactivationCheck,
        Ping,
        SelectDeviceAccount,
        SetActivationTokens,
        SetUILanguages,
        TokenActivate,
        TrelkActivate,
        UnselectDeviceAccount,
        ValidateCticket,
    };

    RegistrationBridge();

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool isConfidentialProperty(int property) const override;

    // An account the service no longer accepts (during massDeactivationCheck).
    void deactivated(const std::string& key) override;
    void appResetRequiredChanged();
    // "currentDeviceAccount", "deviceAccounts" and "registered" in one
    // update, to the trusted connections.
    void refreshAccountProperties();
    // The root's "config" event.
    void sendRootConfig();

private:
    typedef std::function<ZVErr(zelp::IRegister& service, zelp::IZelp& engine)> Operation;
    // What an activation run tells the script once its transaction ended.
    typedef std::function<void(const ZVErr& result)> Completion;

    IZelpLib* zelpLib() const;
    // Reads the required text arguments in order; false after reporting the
    // first one missing.
    bool textArguments(const Request& request, int method, std::initializer_list<const char*> names,
                       std::vector<std::string>* values);
    bool accountMethod(int method, const Request& request);
    bool activation(int method, const Request& request);
    // The locked run: the playback-id scope, the deactivation first when
    // asked, the transaction on a new engine with the reporter, the account
    // properties (unless none), the completion, the root's config.
    void runActivation(const Request& request, const std::shared_ptr<ZEQZelpHandler>& reporter,
                       bool deactivateFirst, bool refreshConfig, const Operation& operation,
                       const Completion& completion);
    void ping();
    void validateCticket(const std::string& key);
    // SystemData's ID-cookie pair, consumed: an array (ID, secure ID) when
    // both were set, else null.
    base::Variant takeCookieTokens();
    base::Variant deviceAccounts();
    // The outcome event of an account method.
    void sendOutcome(const char* event, const ZVErr& result, const std::string& idx,
                     const char* key = nullptr, const std::string& keyValue = std::string());

    // Held over a whole activation run.
    base::Mutex m_mutex{MutexRank_RegistrationBridgeMutex, "RegistrationBridgeMutex"};
};

}  // namespace zeq
}  // namespace quorvex

#endif
