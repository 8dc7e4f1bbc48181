#include "RegistrationBridge.h"

#include "DeviceAccounts.h"
#include "DiagnosePingZelpHandler.h"
#include "IZelpLib.h"
#include "IZokLib.h"
#include "Log.h"
#include "PingRequest.h"
#include "PlaybackXid.h"
#include "SecretMembers.h"
#include "SecureStore.h"
#include "StringTokenizer.h"
#include "SystemData.h"
#include "TRELKZelpHandler.h"
#include "TrelkEntities.h"
#include "TrelkRegisterRequest.h"
#include "ZEQZelpHandler.h"
#include "Zelp.h"
#include "ZelpResponse.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::Variant;

namespace {

const ZvObject::PropertyInfo kRegistrationProperties[] = {
    {"appResetRequired", ZvObject::ReadOnly},
    {"currentDeviceAccount", ZvObject::ReadOnly},
    {"deviceAccounts", ZvObject::ReadOnly},
    {"registered", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* registrationMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"createDeviceAccount", {}},
        {"deactivate", ZvObject::argumentNames("key")},
        {"emailActivate", ZvObject::argumentNames("email", "passwd")},
        {"esnMigration", {}},
        {"getDeviceTokens", {}},
        {"massDeactivationCheck", {}},
        {"ping", {}},
        {"selectDeviceAccount", ZvObject::argumentNames("key")},
        {"setActivationTokens", ZvObject::argumentNames("QuorvexId", "SecureQuorvexId")},
        {"setUILanguages", ZvObject::argumentNames("languages")},
        {"tokenActivate", ZvObject::argumentNames("QuorvexId", "SecureQuorvexId")},
        {"trelkActivate", ZvObject::argumentNames("targetUuid", "cticket", "nonce", "controllerPin", "pin",
                                                  "controllerUuid", "registerDataHmac")},
        {"unselectDeviceAccount", {}},
        {"validateCticket", ZvObject::argumentNames("key")},
        {nullptr, {}},
    };
    return table;
}

// The effective code as the script sees it: signed, so 0xF0xxxxxx is
// negative.
long long scriptCode(const ZVErr& result) {
    return static_cast<long long>(static_cast<int32_t>(result.code()));
}

bool succeeded(const ZVErr& result) {
    return result.code() == ZVErr_OK;
}

}  // namespace

RegistrationBridge::RegistrationBridge()
    : ZvObject("registration", kRegistrationProperties, registrationMethods()) {
    for (const char* name : {"passwd", "pin", "controllerPin", "registerDataHmac", "cticket", "QuorvexId",
                             "SecureQuorvexId", "cookies", "tokens", "deviceAccounts", "targetsharedsecret",
                             "controllersharedsecret", "grantdatahmac", "nonce"})
        SecretMembers::add(name);
}

IZelpLib* RegistrationBridge::zelpLib() const {
    return dynamic_cast<IZelpLib*>(library().get());
}

bool RegistrationBridge::isConfidentialProperty(int property) const {
    return property == DeviceAccounts;
}

bool RegistrationBridge::textArguments(const Request& request, int method,
                                       std::initializer_list<const char*> names,
                                       std::vector<std::string>* values) {
    for (const char* name : names) {
        bool found = false;
        values->push_back(ZokaBridge::stringArgument(request, name, &found));
        if (!found) {
            missingArgumentAt(method, name);
            return false;
        }
    }
    return true;
}

bool RegistrationBridge::invoke(int method, const Request& request) {
    switch (method) {
        case CreateDeviceAccount:
        case Deactivate:
        case SelectDeviceAccount:
        case UnselectDeviceAccount:
        case SetActivationTokens:
        case SetUILanguages:
            return accountMethod(method, request);
        case EmailActivate:
        case TokenActivate:
        case EsnMigration:
        case GetDeviceTokens:
        case TrelkActivate:
            return activation(method, request);
        case MassDeactivationCheck: {
            const std::shared_ptr<zelp::IRegister> service = zelpLib() ? zelpLib()->getRegister() : nullptr;
            if (service) service->checkCredentials(this);
            return true;
        }
        case Ping:
            ping();
            return true;
        case ValidateCticket: {
            std::vector<std::string> key;
            if (!textArguments(request, method, {"key"}, &key)) return false;
            validateCticket(key[0]);
            return true;
        }
        default:
            return ZvObject::invoke(method, request);
    }
}

bool RegistrationBridge::accountMethod(int method, const Request& request) {
    const std::string idx = ZokaBridge::stringArgument(request, "idx", nullptr);
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::DeviceAccounts> accounts = lib ? lib->getDeviceAccounts() : nullptr;
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    std::vector<std::string> args;
    switch (method) {
        case CreateDeviceAccount: {
            if (!accounts) return true;
            std::string key;
            const ZVErr result = accounts->createAccount(key);
            if (succeeded(result)) sendPropertyUpdate({DeviceAccounts}, &request);
            sendOutcome("createdAccount", result, idx, "key", key);
            return true;
        }
        case Deactivate:
        case SelectDeviceAccount: {
            if (!textArguments(request, method, {"key"}, &args)) return false;
            if (!accounts) return true;
            const ZVErr result =
                method == Deactivate ? accounts->removeAccount(args[0]) : accounts->selectAccount(args[0]);
            if (succeeded(result))
                sendPropertyUpdate({DeviceAccounts, CurrentDeviceAccount, Registered}, &request);
            sendOutcome(method == Deactivate ? "deactivate" : "selectedAccount", result, idx);
            if (method == SelectDeviceAccount) {
                const std::shared_ptr<zelp::IRegister> service = lib->getRegister();
                if (service && service->isRegistered()) sendRootConfig();
            }
            return true;
        }
        case UnselectDeviceAccount: {
            if (accounts) accounts->unselectAccount();
            sendPropertyUpdate({CurrentDeviceAccount, Registered}, &request);
            Variant::StringMap event;
            event["idx"] = idx;
            sendEvent("unselectedAccount", Variant(std::move(event)), messageTime());
            return true;
        }
        case SetActivationTokens: {
            if (!textArguments(request, method, {"QuorvexId", "SecureQuorvexId"}, &args)) return false;
            if (data) {
                const ZVErr stored = data->setQuorvexId({args[0], args[1]});
                const std::shared_ptr<config::SecureStore> store = data->getSecureStore();
                const ZVErr flushed = store ? store->flush() : ZVErr(ZVErr_OK);
                if (!succeeded(stored) || !succeeded(flushed))
                    Log::error(TRACE_ZEQ, "Can't store the activation tokens: %s",
                               (succeeded(stored) ? flushed : stored).toString().c_str());
            }
            sendPropertyUpdate({DeviceAccounts}, &request);
            return true;
        }
        case SetUILanguages: {
            if (!textArguments(request, method, {"languages"}, &args)) return false;
            std::vector<std::string> languages;
            base::StringTokenizer::tokenize(args[0], languages, ",");
            if (data) data->setUILanguages(languages);
            sendPropertyUpdate({DeviceAccounts}, &request);
            return true;
        }
        default:
            return false;
    }
}

void RegistrationBridge::sendOutcome(const char* event, const ZVErr& result, const std::string& idx,
                                     const char* key, const std::string& keyValue) {
    Variant::StringMap data;
    if (succeeded(result)) {
        data["result"] = "COMPLETE";
        if (key) data[key] = keyValue;
    } else {
        data["result"] = "ERROR";
        data["code"] = scriptCode(result);
    }
    data["idx"] = idx;
    sendEvent(event, Variant(std::move(data)), messageTime());
}

bool RegistrationBridge::activation(int method, const Request& request) {
    ZokaBridge::stringArgument(request, "idx", nullptr);
    IZelpLib* lib = zelpLib();
    const std::weak_ptr<ZvObject> self = weak_from_this();
    std::vector<std::string> args;
    // The completion of the register runs ("activateComplete") and of the
    // device-identity run ("bindComplete"): sent whatever the outcome, with
    // the service's effective result so that a failure shows.
    const auto complete = [this, &request](const char* event, const char* type, const char* transaction) {
        return [this, &request, event, type, transaction](const ZVErr& result) {
            Variant::StringMap data;
            data["type"] = type;
            data["transaction"] = transaction;
            data["result"] = "COMPLETE";
            data["code"] = scriptCode(result);
            data["cookies"] = takeCookieTokens();
            sendConfidentialEvent(event, Variant(std::move(data)), messageTime(), &request);
        };
    };
    switch (method) {
        case EmailActivate:
        case TokenActivate: {
            const bool email = method == EmailActivate;
            if (!textArguments(request, method,
                               email ? std::initializer_list<const char*>{"email", "passwd"}
                                     : std::initializer_list<const char*>{"QuorvexId", "SecureQuorvexId"},
                               &args))
                return false;
            runActivation(
                request, std::make_shared<ZEQZelpHandler>(lib, self, "activate"), true, true,
                [email, &args](zelp::IRegister& service, zelp::IZelp& engine) {
                    return email ? service.emailActivate(args[0], args[1], engine)
                                 : service.tokenActivate(args[0], args[1], engine);
                },
                complete("activateComplete", "activate", "register"));
            return true;
        }
        case EsnMigration:
            runActivation(
                request, std::make_shared<ZEQZelpHandler>(lib, self, "activate"), false, true,
                [](zelp::IRegister& service, zelp::IZelp& engine) { return service.esnMigration(engine); },
                complete("activateComplete", "activate", "register"));
            return true;
        case GetDeviceTokens:
            runActivation(
                request, std::make_shared<ZEQZelpHandler>(lib, self, "bind"), false, false,
                [](zelp::IRegister& service, zelp::IZelp& engine) { return service.getDeviceTokens(engine); },
                complete("bindComplete", "bind", "devicequorvexid"));
            return true;
        case TrelkActivate: {
            if (!textArguments(request, method, {"targetUuid", "cticket"}, &args)) return false;
            bool found = false;
            const uint64_t nonce = ZokaBridge::unsignedArgument(request, "nonce", &found);
            if (!found) {
                missingArgumentAt(method, "nonce");
                return false;
            }
            if (!textArguments(request, method,
                               {"controllerPin", "pin", "controllerUuid", "registerDataHmac"}, &args))
                return false;
            const std::string& targetUuid = args[0];
            const std::string& controllerUuid = args[4];
            std::shared_ptr<zelp::TrelkRegisterResponse> response;
            runActivation(
                request, std::make_shared<TRELKZelpHandler>(lib, self, "trelkActivate", controllerUuid), true,
                true,
                [&](zelp::IRegister& service, zelp::IZelp& engine) {
                    return service.trelkActivate(response, args[1], static_cast<int64_t>(nonce), args[2],
                                                 args[3], args[5], engine);
                },
                [&](const ZVErr&) {
                    if (!response || !response->resultSucceeded()) return;
                    Variant::StringMap data;
                    uint64_t errorCode = 0;
                    if (response->getControllerError(errorCode)) {
                        data["trelkerror"] = true;
                        data["errorcode"] = static_cast<long long>(errorCode);
                        data["controlleruuid"] = controllerUuid;
                    } else {
                        zelp::TrelkRegistrationValues values;
                        if (const auto registration = response->getRegistrationData())
                            registration->copyTo(values);
                        data["trelkerror"] = false;
                        data["targetuuid"] = targetUuid;
                        data["targetuserid"] = values.userId;
                        data["targetsharedsecret"] = response->getTargetSharedSecret();
                        data["nonce"] = static_cast<double>(values.nonce);
                        data["controlleruuid"] = controllerUuid;
                        data["controlleruserid"] = values.userId;
                        data["controllersharedsecret"] = values.controllerSharedSecret;
                        data["grantdatahmac"] = response->getGrantDataHmac();
                        data["cookies"] = takeCookieTokens();
                    }
                    Variant::StringMap event;
                    event["origin"] = "complete";
                    event["result"] = "COMPLETE";
                    event["data"] = Variant(std::move(data));
                    sendConfidentialEvent("trelkActivateComplete", Variant(std::move(event)), messageTime(),
                                          &request);
                });
            return true;
        }
        default:
            return false;
    }
}

void RegistrationBridge::runActivation(const Request& request,
                                       const std::shared_ptr<ZEQZelpHandler>& reporter, bool deactivateFirst,
                                       bool refreshConfig, const Operation& operation,
                                       const Completion& completion) {
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<zelp::IRegister> service = lib ? lib->getRegister() : nullptr;
    if (!service) {
        Log::error(TRACE_ZEQ, "No registration service for %s", identifier().c_str());
        return;
    }
    const std::shared_ptr<IZokLib> core = library();
    base::ScopedMutex lock(m_mutex);
    ZVErr result;
    {
        zoklog::PlaybackXidScope scope(core.get());
        if (deactivateFirst && service->isRegistered()) service->deactivate();
        std::unique_ptr<zelp::Zelp> engine(new zelp::Zelp(reporter, 0));
        result = operation(*service, *engine);
        // The esn migration, register and controller runs change the
        // accounts; the device-identity run does not.
        if (refreshConfig) sendPropertyUpdate({DeviceAccounts, Registered}, &request);
        completion(result);
    }
    if (refreshConfig && service->isRegistered()) sendRootConfig();
}

void RegistrationBridge::ping() {
    const std::shared_ptr<ZvObject> root = parent();
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<zelp::IRegister> service = lib ? lib->getRegister() : nullptr;
    if (!service) return;
    zelp::Zelp engine(std::make_shared<ZEQZelpHandler>(lib, root, "background"), 0);
    service->ping(engine);
}

void RegistrationBridge::validateCticket(const std::string& key) {
    long long validity = 2;
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::DeviceAccounts> accounts = lib ? lib->getDeviceAccounts() : nullptr;
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (accounts && data && accounts->hasAccount(key) && data->hasCTicket(key)) {
        const std::weak_ptr<ZvObject> self = weak_from_this();
        std::shared_ptr<zelp::ZelpResponse> response;
        bool reachable = false;
        {
            // First the server itself, with the device's own keys: a server
            // that cannot be reached says nothing about the ticket.
            const auto reporter = std::make_shared<DiagnosePingZelpHandler>(lib, self, "diagnoseping");
            zelp::Zelp engine(reporter, 0);
            reachable = zelp::PingRequest::send(response, engine, std::string(), true).ok();
        }
        if (reachable) {
            const auto reporter = std::make_shared<DiagnosePingZelpHandler>(lib, self, "diagnoseping");
            zelp::Zelp engine(reporter, 0);
            const ZVErr result = zelp::PingRequest::send(response, engine, key, false);
            const int32_t action = reporter->lastActionId();
            if (result.contains(ZVErr_ZELP_ParseablePlainTextResponse) ||
                result.contains(ZVErr_ZELP_PlainTextResponse))
                validity = 1;
            else if (result.ok())
                validity = 0;
            else if (action == 4 || action == 5 || action == 8 || action == 13)
                validity = 1;
        }
    }
    Variant::StringMap event;
    event["type"] = "cticketValidity";
    event["validity"] = validity;
    sendEvent("cticketValidity", Variant(std::move(event)), messageTime());
}

Variant RegistrationBridge::takeCookieTokens() {
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (!data) return Variant();
    const config::SystemData::TextPair cookie = data->getQuorvexIdCookie();
    data->setQuorvexIdCookie({std::string(), std::string()});
    if (cookie.first.empty() || cookie.second.empty()) return Variant();
    return Variant(Variant::Array{Variant(cookie.first), Variant(cookie.second)});
}

Variant RegistrationBridge::deviceAccounts() {
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::DeviceAccounts> accounts = lib->getDeviceAccounts();
    const std::shared_ptr<config::SystemData> data = lib->getSystemData();
    Variant::Array list;
    if (!accounts || !data) return Variant(std::move(list));
    for (const std::shared_ptr<config::AccountDetails>& account : accounts->getAccounts()) {
        Variant::StringMap entry;
        entry["accountKey"] = account->key;
        entry["registered"] = data->hasCTicket(account->key);
        entry["lastAccessTime"] = static_cast<double>(account->lastAccessTime.load() / 1000);
        Variant::Array languages;
        for (const std::string& language : data->getUILanguagesForAccount(account->key))
            languages.emplace_back(language);
        entry["UILanguages"] = Variant(std::move(languages));
        const config::SystemData::TextPair id = data->getQuorvexIdForAccount(account->key);
        Variant::StringMap tokens;
        tokens["QuorvexId"] = id.first;
        tokens["SecureQuorvexId"] = id.second;
        entry["tokens"] = Variant(std::move(tokens));
        list.emplace_back(Variant(std::move(entry)));
    }
    return Variant(std::move(list));
}

bool RegistrationBridge::getProperty(int property, Variant* value) {
    IZelpLib* lib = zelpLib();
    if (!lib) {
        *value = Variant();
        return true;
    }
    switch (property) {
        case AppResetRequired: {
            const std::shared_ptr<config::SystemData> data = lib->getSystemData();
            *value = data && data->getZelpFactoryReset();
            return true;
        }
        case CurrentDeviceAccount: {
            const std::shared_ptr<config::DeviceAccounts> accounts = lib->getDeviceAccounts();
            std::string key;
            *value = accounts && succeeded(accounts->getCurrentAccount(key)) ? Variant(key) : Variant();
            return true;
        }
        case DeviceAccounts:
            *value = deviceAccounts();
            return true;
        case Registered: {
            const std::shared_ptr<zelp::IRegister> service = lib->getRegister();
            *value = service && service->isRegistered();
            return true;
        }
        default:
            return false;
    }
}

void RegistrationBridge::deactivated(const std::string& key) {
    IZelpLib* lib = zelpLib();
    const std::shared_ptr<config::DeviceAccounts> accounts = lib ? lib->getDeviceAccounts() : nullptr;
    std::string current;
    Variant::StringMap event;
    event["type"] = "deactivated";
    event["key"] = key;
    event["accountKey"] = key;
    event["current"] = accounts && succeeded(accounts->getCurrentAccount(current)) && current == key;
    sendEvent("deactivated", Variant(std::move(event)), messageTime());
}

void RegistrationBridge::appResetRequiredChanged() {
    sendPropertyUpdate({AppResetRequired});
}

void RegistrationBridge::refreshAccountProperties() {
    sendPropertyUpdate({CurrentDeviceAccount, DeviceAccounts, Registered});
}

void RegistrationBridge::sendRootConfig() {
    if (const auto root = std::dynamic_pointer_cast<ZokaBridge>(parent())) root->sendConfigList();
}

}  // namespace zeq
}  // namespace quorvex
