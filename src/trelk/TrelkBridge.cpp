#include "TrelkBridge.h"

#include <cmath>
#include <cstring>

#include "CryptContext.h"
#include "IDeviceLib.h"
#include "ISystem.h"
#include "Log.h"
#include "PeerText.h"
#include "PercentEncoding.h"
#include "SecretMembers.h"
#include "Time.h"
#include "TraceArea.h"
#include "Trelk.h"
#include "TrelkError.h"
#include "TrelkLog.h"
#include "TrelkNetworkManager.h"
#include "ZokLib.h"

namespace quorvex {

namespace trelk {

const char* const kTrelkVersion = "2013.2";

base::ConfigurationOptions getConfigurationOptions() {
    using O = base::ConfigurationOption;
    return {
        O(0, nullptr, 0, nullptr, "TRELK Options"),
        O(0, "trelk-interface", O::String, &TrelkConfiguration::interfaceName,
          "The network interface to use for UPnP."),
    };
}

}  // namespace trelk

namespace zeq {

using base::Variant;

namespace {

const ZvObject::PropertyInfo kProperties[] = {
    {"interfaceName", ZvObject::ReadOnly},
    {"localIPAddress", ZvObject::ReadOnly},
    {"nativeVersion", ZvObject::ReadOnly},
    {"state", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* methodTable() {
    using A = ZvObject;
    static const ZvObject::MethodInfo table[] = {
        {"AddInterfaceName", A::argumentNames("name")},
        {"DialGetDeviceInfo", A::argumentNames("url", "USN", "serviceType", "timeout")},
        {"HideTargetPresence", {}},
        {"InterfaceChanged", A::argumentNames("newInterface", "connected", "ipaddress", "ssid")},
        {"ProcessSessionMessage", A::argumentNames("context", "message", "messageHmac", "ciphertext")},
        {"RevealTargetPresence", {}},
        {"SearchForTrelkDevices", A::argumentNames("serviceType", "headerPatterns", "mx", "numSsdpSearches")},
        {"SendSessionMessage", A::argumentNames("url", "requestType", "xid", "curltimeout", "context",
                                                "requestHeader", "requestBody", "message", "plaintext")},
        {"SendTrelkHttpRequest",
         A::argumentNames("url", "requestType", "xid", "curltimeout", "requestHeader", "requestBody")},
        {"SendWebSocketMessage", A::argumentNames("host", "xid", "body")},
        {"SetDeviceReplyHeaders", A::argumentNames("deviceReplyHeaders")},
        {"StartTrelkAdvertising", {}},
        {"StopTrelkAdvertising", {}},
        {"StopTrelkDiscovery", {}},
        {"TrelkConfigure", A::argumentNames("advertisingPeriod", "advertisingTTL", "advertisingPort",
                                            "listeningPort", "numSsdpReplies", "msgLimit")},
        {"TrelkDeinit", {}},
        {"TrelkInit", A::argumentNames("host", "port", "serviceType", "uuid", "asyncHttpRequests")},
        {"TrelkUpnpDeinit", {}},
        {"TrelkUpnpInit", A::argumentNames("host")},
        {"beginContext", A::argumentNames("idx", "sharedSecret", "context", "sessionId")},
        {"endContext", A::argumentNames("context", "idx", "sessionId")},
        {nullptr, {}},
    };
    return table;
}

int64_t now() {
    return static_cast<int64_t>(base::Time::monoMS());
}

std::string decoded(const std::string& text) {
    return application::http::urlDecode(text.data(), static_cast<int>(text.size()));
}

// Up to the first zero byte, as the script's side reads it.
std::string encoded(const std::string& text) {
    return application::velmar::urlEncode(text.data(), static_cast<int>(text.size()));
}

bool stringArgument(const Request& request, const char* name, std::string* out) {
    bool ok = request.request.type() == Variant::Type::StringMap;
    if (ok) *out = request.request.mapString(name, &ok);
    return ok;
}

bool integerArgument(const Request& request, const char* name, int32_t* out) {
    bool ok = request.request.type() == Variant::Type::StringMap;
    if (ok) *out = request.request.mapInt(name, &ok);
    return ok;
}

bool booleanArgument(const Request& request, const char* name, bool* out) {
    bool ok = request.request.type() == Variant::Type::StringMap;
    if (ok) *out = request.request.mapBool(name, &ok);
    return ok;
}

// A transaction id: a number truncated toward zero. One that is not
// finite, or outside what the id's type holds (below zero for an unsigned
// one), has no value to pass and counts as missing.
bool xidArgument(const Request& request, bool allowNegative, int64_t* out) {
    bool ok = request.request.type() == Variant::Type::StringMap;
    const double value = ok ? request.request.mapDouble("xid", &ok) : 0.0;
    if (!ok || !std::isfinite(value)) return false;
    const double truncated = std::trunc(value);
    // 2^63 is exact in a double; every double below it converts.
    if (truncated >= 9223372036854775808.0 || truncated < (allowNegative ? -9223372036854775808.0 : 0.0))
        return false;
    *out = static_cast<int64_t>(truncated);
    return true;
}

std::string friendlyName() {
    const std::shared_ptr<device::IDeviceLib> deviceLib = device::IDeviceLib::instance();
    const std::shared_ptr<device::ISystem> system = deviceLib ? deviceLib->getSystem() : nullptr;
    return system ? system->getFriendlyName() : std::string();
}

void logInvalidContext(const std::string& context, const char* method) {
    base::Log::error(TRACE_TRELK, "Invalid context %s for %s", trelk::peerText(context).c_str(), method);
}

}  // namespace

// Pairing secrets and the plaintexts of session messages pass through this
// object; no log line that quotes its requests or answers may show them.
TrelkBridge::TrelkBridge(std::shared_ptr<trelk::ITrelk> facade)
    : ZvObject("trelk", kProperties, methodTable()),
      m_trelk(facade ? std::move(facade) : std::make_shared<trelk::Trelk>()),
      m_networkManager(std::make_shared<trelk::TrelkNetworkManager>()) {
    for (const char* name : {"sharedSecret", "plaintext"}) SecretMembers::add(name);
}

TrelkBridge::~TrelkBridge() {
    m_networkManager->deinit();
    m_trelk->removeListener(this);
    m_trelk->TrelkDeinit();
}

void TrelkBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    ZokLib* core = dynamic_cast<ZokLib*>(library.get());
    m_trelk->addListener(this);
    m_trelk->setZokLib(core);
    // The interfaces are those of the new library's device system.
    m_networkManager->deinit();
    if (m_networkManager->init(core, m_trelk) != trelk::TrelkError_OK)
        trelk::trelkLog(50, "Failed to initialize TrelkNetworkManager");
}

bool TrelkBridge::getProperty(int property, Variant* value) {
    switch (property) {
        case InterfaceName:
            *value = m_trelk->getInterfaceName();
            return true;
        case LocalIPAddress:
            *value = m_trelk->getLocalIPAddress();
            return true;
        case NativeVersion:
            *value = trelk::kTrelkVersion;
            return true;
        case State:
            *value = static_cast<int64_t>(m_trelk->getState());
            return true;
        default:
            return false;
    }
}

bool TrelkBridge::requiredString(int method, const Request& request, const char* name, std::string* out) {
    if (!stringArgument(request, name, out)) {
        missingArgumentAt(method, name);
        return false;
    }
    *out = decoded(*out);
    return true;
}

bool TrelkBridge::stringList(int method, const Request& request, const char* name,
                             std::vector<std::string>* out) {
    out->clear();
    if (request.request.type() != Variant::Type::StringMap) return true;
    const Variant& list = request.request[name];
    if (list.type() != Variant::Type::Array) return true;
    for (size_t i = 0; i < list.size(); ++i) {
        const Variant text = list[i].convert(Variant::Type::String);
        if (text.isNull()) {
            missingArgumentAt(method, name);
            return false;
        }
        out->push_back(decoded(text.string()));
    }
    return true;
}

bool TrelkBridge::invoke(int method, const Request& request) {
    // Reads each named argument in turn; the first one missing is reported
    // and nothing reaches the facade.
    const auto missing = [&](const char* name) {
        missingArgumentAt(method, name);
        return false;
    };
    std::string a, b, c, d;
    int32_t n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    bool flag = false;
    int64_t xid = 0;
    switch (method) {
        case AddInterfaceName:
            if (!stringArgument(request, "name", &a)) a.clear();
            m_trelk->AddInterfaceName(decoded(a));
            return true;
        case DialGetDeviceInfo:
            if (!requiredString(method, request, "url", &a) || !requiredString(method, request, "USN", &b) ||
                !requiredString(method, request, "serviceType", &c))
                return false;
            if (!integerArgument(request, "timeout", &n1)) n1 = 10;
            m_trelk->GetDialDeviceInfo(a, b, c, n1);
            return true;
        case HideTargetPresence:
            m_trelk->HideTargetPresence();
            return true;
        case InterfaceChanged:
            if (!stringArgument(request, "newInterface", &a)) return missing("newInterface");
            if (!booleanArgument(request, "connected", &flag)) return missing("connected");
            if (!stringArgument(request, "ipaddress", &b)) return missing("ipaddress");
            if (!stringArgument(request, "ssid", &c)) return missing("ssid");
            m_trelk->InterfaceChanged(a, flag, b, c);
            return true;
        case ProcessSessionMessage:
            return processSessionMessage(request);
        case RevealTargetPresence:
            m_trelk->RevealTargetPresence();
            return true;
        case SearchForTrelkDevices: {
            std::vector<std::string> patterns;
            if (!requiredString(method, request, "serviceType", &a) ||
                !stringList(method, request, "headerPatterns", &patterns))
                return false;
            if (!integerArgument(request, "mx", &n1)) n1 = 1;
            if (!integerArgument(request, "numSsdpSearches", &n2)) n2 = -1;
            m_trelk->SearchForTrelkDevices(a, patterns, n1, n2);
            return true;
        }
        case SendSessionMessage:
            return sendSessionMessage(request);
        case SendTrelkHttpRequest:
            if (!requiredString(method, request, "url", &a)) return false;
            if (!integerArgument(request, "requestType", &n1)) return missing("requestType");
            if (!xidArgument(request, true, &xid)) return missing("xid");
            if (!integerArgument(request, "curltimeout", &n2)) return missing("curltimeout");
            if (!requiredString(method, request, "requestHeader", &b) ||
                !requiredString(method, request, "requestBody", &c))
                return false;
            m_trelk->SendTrelkHttpRequest(a, n1 != 0, xid, n2, b, c);
            return true;
        case SendWebSocketMessage:
            if (!requiredString(method, request, "host", &a)) return false;
            if (!xidArgument(request, false, &xid)) return missing("xid");
            if (!requiredString(method, request, "body", &b)) return false;
            m_trelk->SendWebSocketMessage(a, xid, b);
            return true;
        case SetDeviceReplyHeaders: {
            std::vector<std::string> lines;
            if (!stringList(method, request, "deviceReplyHeaders", &lines)) return false;
            m_trelk->SetDeviceReplyHeaders(lines);
            return true;
        }
        case StartTrelkAdvertising:
            m_trelk->StartTrelkAdvertising();
            return true;
        case StopTrelkAdvertising:
            m_trelk->StopTrelkAdvertising();
            return true;
        case StopTrelkDiscovery:
            m_trelk->StopTrelkDiscovery();
            return true;
        case TrelkConfigure: {
            if (!integerArgument(request, "advertisingPeriod", &n1)) return missing("advertisingPeriod");
            if (!integerArgument(request, "advertisingTTL", &n2)) return missing("advertisingTTL");
            if (!integerArgument(request, "advertisingPort", &n3)) return missing("advertisingPort");
            if (!integerArgument(request, "listeningPort", &n4)) return missing("listeningPort");
            int32_t replies = -1, limit = -1;
            if (!integerArgument(request, "numSsdpReplies", &replies)) replies = -1;
            if (!integerArgument(request, "msgLimit", &limit)) limit = -1;
            m_trelk->TrelkConfigure(n1, n2, n3, n4, replies, limit);
            return true;
        }
        case TrelkDeinit:
            m_trelk->TrelkDeinit();
            return true;
        case TrelkInit:
            if (!requiredString(method, request, "host", &a) ||
                !requiredString(method, request, "serviceType", &b) ||
                !requiredString(method, request, "uuid", &c))
                return false;
            d = friendlyName();
            if (!booleanArgument(request, "asyncHttpRequests", &flag)) flag = false;
            m_trelk->trelkInit(a, b, c, d, flag);
            return true;
        case TrelkUpnpDeinit:
            m_trelk->TrelkUpnpDeinit();
            return true;
        case TrelkUpnpInit:
            if (!requiredString(method, request, "host", &a)) return false;
            m_trelk->TrelkUpnpInit(a);
            return true;
        case BeginContext:
            return beginContext(request);
        case EndContext:
            return endContext(request);
        default:
            return ZvObject::invoke(method, request);
    }
}

bool TrelkBridge::beginContext(const Request& request) {
    int32_t idx = 0;
    if (!integerArgument(request, "idx", &idx)) {
        missingArgumentAt(BeginContext, "idx");
        return false;
    }
    std::string secret;
    if (!stringArgument(request, "sharedSecret", &secret)) secret.clear();
    // A secret too short for both keys opens nothing: the key split would
    // read past it.
    std::shared_ptr<trelk::CryptContext> context =
        secret.empty()
            ? nullptr
            : trelk::CryptContext::create(std::vector<unsigned char>(secret.begin(), secret.end()));
    if (!context) {
        missingArgumentAt(BeginContext, "sharedSecret");
        return false;
    }
    base::ScopedReadWriteLock lock(m_contextLock, base::ReadWriteLock::Write);
    char id[16];
    snprintf(id, sizeof id, "c%lu", static_cast<unsigned long>(++m_contextCounter));
    m_contexts[id] = std::move(context);
    Variant answer;
    answer["data"]["context"] = std::string(id);
    answer["idx"] = static_cast<int64_t>(idx);
    sendEvent("returnValue", std::move(answer), now());
    return true;
}

bool TrelkBridge::endContext(const Request& request) {
    int32_t idx = 0;
    if (!integerArgument(request, "idx", &idx)) idx = 0;
    std::string id;
    if (!stringArgument(request, "context", &id)) id.clear();
    base::ScopedReadWriteLock lock(m_contextLock, base::ReadWriteLock::Write);
    const auto it = m_contexts.find(id);
    if (it == m_contexts.end()) {
        missingArgumentAt(EndContext, "context");
        return false;
    }
    m_contexts.erase(it);
    Variant answer;
    answer["idx"] = static_cast<int64_t>(idx);
    sendEvent("returnValue", std::move(answer), now());
    return true;
}

bool TrelkBridge::processSessionMessage(const Request& request) {
    std::string idx, id, message, messageHmac, ciphertext;
    if (!stringArgument(request, "idx", &idx)) idx.clear();
    if (!requiredString(ProcessSessionMessage, request, "context", &id) ||
        !requiredString(ProcessSessionMessage, request, "message", &message) ||
        !requiredString(ProcessSessionMessage, request, "messageHmac", &messageHmac) ||
        !requiredString(ProcessSessionMessage, request, "ciphertext", &ciphertext))
        return false;
    Variant answer;
    answer["idx"] = idx;
    answer["data"]["hmac"] = std::string();
    answer["data"]["plaintext"] = std::string();
    base::ScopedReadWriteLock lock(m_contextLock, base::ReadWriteLock::Write);
    const auto it = m_contexts.find(id);
    if (it != m_contexts.end()) {
        const std::shared_ptr<trelk::CryptContext> context = it->second;
        std::string hmac, plaintext;
        const int result =
            m_trelk->ProcessSessionMessage(context, message, messageHmac, ciphertext, hmac, plaintext);
        // A forged message still gets the HMAC it should have carried, so
        // the script can tell a mismatch from a failure; never a plaintext.
        if (result == trelk::TrelkError_OK || result == trelk::TrelkError_HmacFailed) {
            answer["data"]["hmac"] = hmac;
            answer["data"]["plaintext"] = result == trelk::TrelkError_OK ? plaintext : std::string();
        }
    } else {
        logInvalidContext(id, "ProcessSessionMessage");
    }
    // The plaintext goes to the connection that asked, or to trusted ones.
    if (!idx.empty()) sendConfidentialEvent("returnValue", std::move(answer), now(), &request);
    return true;
}

bool TrelkBridge::sendSessionMessage(const Request& request) {
    std::string url, id, header, body, message, plaintext;
    for (const auto& [name, out] : {std::pair<const char*, std::string*>{"url", &url},
                                    {"context", &id},
                                    {"requestHeader", &header},
                                    {"requestBody", &body},
                                    {"message", &message},
                                    {"plaintext", &plaintext}})
        if (!requiredString(SendSessionMessage, request, name, out)) return false;
    int32_t requestType = 0, timeout = 0;
    int64_t xid = 0;
    if (!integerArgument(request, "requestType", &requestType)) {
        missingArgumentAt(SendSessionMessage, "requestType");
        return false;
    }
    if (!xidArgument(request, true, &xid)) {
        missingArgumentAt(SendSessionMessage, "xid");
        return false;
    }
    if (!integerArgument(request, "curltimeout", &timeout)) {
        missingArgumentAt(SendSessionMessage, "curltimeout");
        return false;
    }
    base::ScopedReadWriteLock lock(m_contextLock, base::ReadWriteLock::Write);
    const auto it = m_contexts.find(id);
    if (it == m_contexts.end()) {
        logInvalidContext(id, "SendSessionMessage");
        return true;
    }
    m_trelk->SendSessionMessage(url, requestType != 0, xid, timeout, it->second, header, body, message,
                                plaintext);
    return true;
}

void TrelkBridge::sendTrelkEvent(const char* type, Variant::StringMap members) {
    members["type"] = Variant(type);
    sendEvent("ITrelk", Variant(std::move(members)), now());
}

void TrelkBridge::stateChanged(int32_t state, const std::string& ssid) {
    sendPropertyUpdate({State});
    sendTrelkEvent("statechanged", {{"state", static_cast<int64_t>(state)}, {"ssid", ssid}});
}

void TrelkBridge::advertisingStateChanged(int32_t state) {
    sendTrelkEvent("advertisingstatechanged", {{"state", static_cast<int64_t>(state)}});
}

void TrelkBridge::discoveryStateChanged(int32_t state) {
    sendTrelkEvent("discoverystatechanged", {{"state", static_cast<int64_t>(state)}});
}

void TrelkBridge::deviceFound(const std::string& location, const std::string& serviceType,
                              const std::string& usn, const std::string& friendlyName,
                              const trelk::HeaderPairs& responseHeaders, bool activated, bool paired) {
    // A name given twice keeps its later value.
    Variant::StringMap headers;
    for (const auto& header : responseHeaders) headers[header.first] = Variant(encoded(header.second));
    sendTrelkEvent("devicefound", {{"location", encoded(location)},
                                   {"serviceType", encoded(serviceType)},
                                   {"USN", encoded(usn)},
                                   {"friendlyName", encoded(friendlyName)},
                                   {"responseHeaders", Variant(std::move(headers))},
                                   {"activated", activated},
                                   {"paired", paired}});
}

void TrelkBridge::deviceByeBye(const std::string& serviceType, const std::string& usn) {
    sendTrelkEvent("devicebyebye", {{"serviceType", encoded(serviceType)}, {"USN", encoded(usn)}});
}

void TrelkBridge::httpResponse(const std::string& url, int32_t method, int64_t xid, int32_t code,
                               const std::string& headers, const std::string& body) {
    sendTrelkEvent("httpresponse", {{"url", encoded(url)},
                                    {"method", static_cast<int64_t>(method)},
                                    {"xid", static_cast<double>(xid)},
                                    {"code", static_cast<int64_t>(code)},
                                    {"headers", headers},
                                    {"body", encoded(body)}});
}

void TrelkBridge::incomingMessage(const std::string& url, const Variant& headers, const std::string& body) {
    sendTrelkEvent("incomingmessage", {{"url", encoded(url)}, {"headers", headers}, {"body", encoded(body)}});
}

void TrelkBridge::webSocketMessage(const Variant& headers, const std::string& body) {
    sendTrelkEvent("WebSocketMessage", {{"headers", headers}, {"body", encoded(body)}});
}

void TrelkBridge::interfaceChanged(const std::string& previous, const std::string& current, bool connected) {
    sendPropertyUpdate({InterfaceName});
    sendPropertyUpdate({LocalIPAddress});
    sendTrelkEvent(
        "interfacechanged",
        {{"prevInterface", encoded(previous)}, {"newInterface", encoded(current)}, {"connected", connected}});
}

void TrelkBridge::error(int32_t code) {
    sendTrelkEvent("error", {{"error", static_cast<int64_t>(code)}});
}

void TrelkBridge::upnpInitComplete() {
    sendTrelkEvent("UpnpInitComplete", {});
}

void TrelkBridge::upnpDeinitComplete() {
    sendTrelkEvent("UpnpDeinitComplete", {});
}

void TrelkBridge::dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                         const std::string& serviceType, const Variant& responseHeaders,
                                         const Variant& desc) {
    sendTrelkEvent("DialDeviceInfoResponse", {{"url", url},
                                              {"USN", usn},
                                              {"serviceType", serviceType},
                                              {"responseHeaders", responseHeaders},
                                              {"desc", desc}});
}

void TrelkBridge::webSocketConnect(const std::string& host) {
    sendTrelkEvent("WebSocketConnect", {{"host", host}});
}

void TrelkBridge::webSocketDisconnect(const std::string& host) {
    sendTrelkEvent("WebSocketDisconnect", {{"host", host}});
}

void TrelkBridge::webSocketSent(const std::string& host, int64_t xid) {
    sendTrelkEvent("WebSocketSent", {{"host", host}, {"xid", xid}, {"body", std::string()}});
}

}  // namespace zeq
}  // namespace quorvex
