#include "SystemBridge.h"

#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "Application.h"
#include "Base64.h"
#include "Log.h"
#include "Request.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZokLib.h"

namespace quorvex {
namespace application {

namespace {

using base::Variant;

const char* const kCookiesKey = "UI/cks";
const char* const kErrorCacheKey = "UI/CEC";
const char* const kValidCacheKey = "UI/C/VCC";
const char* const kTrustStoreKey = "AppTS";

ZokApplication* app() {
    return ZokApplication::instance();
}

Variant systemItem(unsigned index) {
    return app() ? app()->systemValue(index) : Variant();
}

std::string storedText(const char* key) {
    return app() ? app()->secureStoreGet(key) : std::string();
}

std::string inflated(const char* key) {
    std::string text;
    base::ZLib::uncompressBase64(text, storedText(key));
    return text;
}

// A string argument or value: strings as they are, others converted; false
// when absent or not convertible.
bool textOf(const Variant& value, std::string& text) {
    if (value.type() == Variant::Type::String) {
        text = value.stringValue();
        return true;
    }
    const Variant converted = value.convert(Variant::Type::String);
    if (converted.isNull()) return false;
    text = converted.stringValue();
    return true;
}

bool argument(const zeq::Request& request, const char* name, std::string& text) {
    if (request.request.type() != Variant::Type::StringMap) return false;
    auto entry = request.request.map().find(name);
    return entry != request.request.map().end() && textOf(entry->second, text);
}

int64_t monoMs() {
    return static_cast<int64_t>(base::Time::monoMS());
}

}  // namespace

const zeq::ZvObject::PropertyInfo SystemBridge::properties[] = {
    {"bootUrl", ReadOnly},
    {"bootUrlTime", ReadOnly},
    {"certCacheSizes", ReadOnly},
    {"certPermissiveWindow", ReadOnly},
    {"certStatusEnable", ReadOnly},
    {"certStatusErrorCache", ReadWrite},
    {"certStatusValidCache", ReadWrite},
    {"certVccFlushCache", ReadOnly},
    {"cookies", ReadWrite},
    {"serverTime", ReadOnly},
    {"trustStore", ReadOnly},
    {"uiLanguage", ReadOnly},
    {"userAgentSuffix", ReadWrite},
    {"zokaReady", ReadOnly},
    {nullptr, 0},
};

const zeq::ZvObject::MethodInfo* SystemBridge::methodTable() {
    static const MethodInfo table[] = {
        {"clearErrorCache", {}},
        {"dumpMemoryStats", {}},
        {"eval", argumentNames("script")},
        {"sendKey", argumentNames("key")},
        {"setLocation", argumentNames("location")},
        {"updateTrustStore", argumentNames("throttle")},
        {nullptr, {}},
    };
    return table;
}

SystemBridge::SystemBridge() : ZvObject("system", properties, methodTable()) {}

Variant SystemBridge::handleRequest(const zeq::Request& request) {
    if (request.type == zeq::MessageType::SetProperty && !(request.flags & kApplicationServices)) {
        const int index = findProperty(request.memberText("property"));
        if (index == Cookies || index == CertStatusErrorCache || index == CertStatusValidCache) {
            // What the network stack trusts and sends is the application's
            // to write, never a script's.
            base::Log::error(TRACE_ZEQ, "%s.%s is written by the application only", identifier().c_str(),
                             properties[index].name);
            return Variant(false);
        }
    }
    return ZvObject::handleRequest(request);
}

bool SystemBridge::invoke(int method, const zeq::Request& request) {
    std::string text;
    switch (method) {
        case ClearErrorCache:
            if (auto library = std::dynamic_pointer_cast<ZokLib>(this->library())) library->clearErrorCache();
            appCertStatusClearShort();
            return true;
        case DumpMemoryStats:
            Application::dumpMemoryStats();
            sendEvent("dumpMemoryStats", Variant(), monoMs());
            return true;
        case Eval:
            if (!AppConfiguration::scriptEvaluationAllowed()) {
                base::Log::error(TRACE_ZEQ, "system.eval is disabled");
                return false;
            }
            if (!argument(request, "script", text)) {
                missingArgumentAt(Eval, "script");
                return false;
            }
            sendEvent("evaluate", text, monoMs());
            return true;
        case SendKey:
            if (!argument(request, "key", text)) {
                missingArgumentAt(SendKey, "key");
                return false;
            }
            sendEvent("keypress", "key." + text, monoMs());
            return true;
        case SetLocation:
            if (!argument(request, "location", text)) {
                missingArgumentAt(SetLocation, "location");
                return false;
            }
            sendEvent("updatedLocation", text, monoMs());
            return true;
        case UpdateTrustStore: {
            bool unthrottled = false;
            if (request.request.type() == Variant::Type::StringMap) {
                auto entry = request.request.map().find("throttle");
                if (entry != request.request.map().end()) {
                    const Variant value = entry->second.type() == Variant::Type::Boolean
                                              ? entry->second
                                              : entry->second.convert(Variant::Type::Boolean);
                    unthrottled = !value.isNull() && !value.boolean();
                }
            }
            bool run;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const int64_t now = monoMs();
                run = unthrottled || now >= m_lastTrustStoreUpdate + kTrustStoreThrottleMs ||
                      m_lastTrustStoreUpdate == 0;
                if (run) m_lastTrustStoreUpdate = now;
            }
            if (run) {
                if (auto library = std::dynamic_pointer_cast<ZokLib>(this->library()))
                    library->getUpdatedTrustStore();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastTrustStoreUpdate = monoMs();
            }
            sendPropertyUpdate({TrustStore});
            return true;
        }
    }
    return ZvObject::invoke(method, request);
}

bool SystemBridge::getProperty(int property, Variant* value) {
    switch (property) {
        case BootUrl:
            *value = AppConfiguration::uiUrl(true);
            return true;
        case BootUrlTime:
            *value = static_cast<long long>(app() ? app()->firstLocationTime().ms() : 0);
            return true;
        case CertCacheSizes:
            *value = systemItem(ZokApplication::CERT_CACHE_BUDGETS);
            return true;
        case CertPermissiveWindow:
            *value = systemItem(ZokApplication::CERT_PERMISSIVE_WINDOW);
            return true;
        case CertStatusEnable:
            *value = systemItem(ZokApplication::CERT_STATUS_ENABLE);
            return true;
        case CertStatusErrorCache:
            *value = inflated(kErrorCacheKey);
            return true;
        case CertStatusValidCache:
            *value = inflated(kValidCacheKey);
            return true;
        case CertVccFlushCache:
            *value = systemItem(ZokApplication::CERT_VCC_FLUSH_CACHE);
            return true;
        case Cookies:
            *value = storedText(kCookiesKey);
            return true;
        case ServerTime:
            *value = static_cast<long long>(base::Time::now().ms() / 1000);
            return true;
        case TrustStore:
            *value = base::Base64::encode(inflated(kTrustStoreKey));
            return true;
        case UiLanguage:
            *value = systemItem(ZokApplication::UI_LANGUAGES);
            return true;
        case UserAgentSuffix: {
            std::lock_guard<std::mutex> lock(m_mutex);
            *value = m_userAgentSuffix;
            return true;
        }
        case ZokaReady: {
            std::lock_guard<std::mutex> lock(m_mutex);
            *value = m_zokaReady;
            return true;
        }
        default:
            return false;
    }
}

bool SystemBridge::setProperty(int property, const Variant& value) {
    if (property != CertStatusErrorCache && property != CertStatusValidCache && property != Cookies &&
        property != UserAgentSuffix)
        return false;
    std::string text;
    if (!textOf(value, text)) return false;
    switch (property) {
        case CertStatusErrorCache:
        case CertStatusValidCache: {
            std::string stored;
            if (!text.empty() && !base::ZLib::compressBase64(stored, text).ok()) return false;
            if (app())
                app()->secureStoreSet(property == CertStatusErrorCache ? kErrorCacheKey : kValidCacheKey,
                                      stored);
            return true;
        }
        case Cookies:
            if (app()) app()->secureStoreSet(kCookiesKey, text);
            return true;
        default: {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_userAgentSuffix = text;
            }
            sendPropertyUpdate({UserAgentSuffix});
            return true;
        }
    }
}

void SystemBridge::systemDataChanged(const std::string& parameter) {
    if (parameter == "appTrustStore") {
        sendPropertyUpdate({TrustStore});
    } else if (parameter == "certStatusEnable") {
        sendPropertyUpdate({CertStatusEnable});
    } else if (parameter == "certPermissiveWindow") {
        sendPropertyUpdate({CertPermissiveWindow});
    } else if (parameter == "certVccFlushCache") {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastTrustStoreUpdate = 0;
        }
        sendPropertyUpdate({CertVccFlushCache});
    } else if (parameter == "serverTime") {
        sendPropertyUpdate({ServerTime});
    } else if (parameter == "uiLanguage") {
        sendPropertyUpdate({UiLanguage});
    }
}

void SystemBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    ZvObject::libraryChanged(library);
    auto item = [](unsigned index) {
        std::string text;
        return textOf(systemItem(index), text) ? text : std::string();
    };
    const std::string suffix = "Quorvex/4.0.64 (DEVTYPE=" + item(ZokApplication::ESN_PREFIX) +
                               "; CERTVER=" + item(ZokApplication::CERTIFICATION_VERSION) + ")";
    listenToSystemData();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userAgentSuffix = suffix;
    m_zokaReady = library != nullptr;
}

}  // namespace application
}  // namespace quorvex
