#include "NetworkBridge.h"

#include "NetworkErrorCode.h"
#include "Request.h"
#include "Time.h"

namespace quorvex {
namespace application {

namespace {

using base::Variant;

// The argument as the wanted kind, converted when needed; false when it is
// absent or does not convert.
bool argument(const zeq::Request& request, const char* name, Variant::Type type, Variant& value) {
    if (request.request.type() != Variant::Type::StringMap) return false;
    auto entry = request.request.map().find(name);
    if (entry == request.request.map().end()) return false;
    value = entry->second.type() == type ? entry->second : entry->second.convert(type);
    return !value.isNull();
}

}  // namespace

NetworkBridge::NetworkBridge()
    : ZvObject("network", nullptr, methodTable()), m_tools(std::make_shared<nettools::NetTools>()) {}

const zeq::ZvObject::MethodInfo* NetworkBridge::methodTable() {
    static const MethodInfo table[] = {
        {"checkdns", argumentNames("dnsip", "url")},
        {"get", argumentNames("url", "connectiontimeout", "datatimeout")},
        {nullptr, {}},
    };
    return table;
}

bool NetworkBridge::invoke(int method, const zeq::Request& request) {
    Variant data;
    if (method == CheckDns) {
        Variant server, url;
        if (!argument(request, "dnsip", Variant::Type::String, server)) {
            missingArgumentAt(CheckDns, "dnsip");
            return false;
        }
        if (!argument(request, "url", Variant::Type::String, url)) {
            missingArgumentAt(CheckDns, "url");
            return false;
        }
        const nettools::DnsResult result =
            m_tools->checkDns(server.stringValue(), url.stringValue());
        Variant::Array addresses;
        for (const std::string& address : result.addresses) addresses.emplace_back(address);
        data["type"] = "dnsresult";
        data["result"] = result.status;
        data["ipaddrs"] = Variant(std::move(addresses));
        data["url"] = url;
    } else if (method == Get) {
        Variant url, connectTimeout, dataTimeout;
        if (!argument(request, "url", Variant::Type::String, url)) {
            missingArgumentAt(Get, "url");
            return false;
        }
        if (!argument(request, "connectiontimeout", Variant::Type::Double, connectTimeout)) {
            missingArgumentAt(Get, "connectiontimeout");
            return false;
        }
        if (!argument(request, "datatimeout", Variant::Type::Double, dataTimeout)) {
            missingArgumentAt(Get, "datatimeout");
            return false;
        }
        const int code =
            m_tools->get(url.stringValue(), connectTimeout.doubleValue(), dataTimeout.doubleValue());
        data["type"] = "getresult";
        data["result"] = code;
        data["errorgroup"] = net::networkErrorGroup(code);
        data["errorcode"] = code;
        data["url"] = url;
    } else {
        return false;
    }
    sendEvent("INetwork", data, static_cast<int64_t>(base::Time::monoMS()));
    return true;
}

}  // namespace application
}  // namespace quorvex
