#include "SystemServices.h"

#include <unistd.h>

#include <algorithm>

#include "AppConfiguration.h"
#include "Application.h"
#include "Base64.h"
#include "Log.h"
#include "PercentEncoding.h"
#include "Request.h"
#include "SystemBridge.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZEQ.h"

namespace quorvex {
namespace application {

const SystemServices::PropertyInfo SystemServices::kProperties[PropertyCount] = {
    {"trustStore", true, Application::TrustStoreChanged},
    {"cookies", true, 0},
    {"certCacheSizes", false, 0},
    {"certStatusErrorCache", true, 0},
    {"certPermissiveWindow", false, Application::CertPermissiveWindowChanged},
    {"certStatusEnable", false, Application::CertStatusEnableChanged},
    {"certStatusValidCache", true, 0},
    {"certVccFlushCache", false, Application::CertVccFlushCacheChanged},
    {"userAgentSuffix", false, Application::UserAgentSuffixChanged},
    {"zokaReady", false, 0},
    {"serverTime", false, Application::ServerTimeChanged},
    {"uiLanguage", false, Application::UiLanguageChanged},
};

namespace {

std::string encode(const std::string& text) {
    return application::velmar::urlEncode(text.c_str(), static_cast<int>(text.size()));
}

int propertyIndex(const std::string& name) {
    for (int i = 0; i < SystemServices::PropertyCount; ++i)
        if (name == SystemServices::kProperties[i].name) return i;
    return -1;
}

Application* application() {
    return dynamic_cast<Application*>(ZokApplication::instance());
}

}  // namespace

SystemServices::SystemServices() = default;

SystemServices::~SystemServices() {
    SystemServices::closeEventConnection();
}

void SystemServices::notify(int event, const std::string& text) {
    if (Application* app = application()) app->systemEvent(event, text);
}

int SystemServices::requestKind(const base::Variant& message) {
    if (message.type() != base::Variant::Type::StringMap) return 0;
    const auto& map = message.map();
    if (!map.count("object")) return 0;
    if (map.count("method")) return 1;
    if (map.count("construct")) return 2;
    if (map.count("property")) return map.count("value") ? 3 : 4;
    return 0;
}

bool SystemServices::sendRequest(const std::string& message) {
    Application* app = application();
    if (!app || !app->hasZeq() || !app->zeq()) return false;
    const base::Variant request(base::Variant::fromQueryString(message, true));
    app->zeq()->postRequest(zeq::Request(request, 1 | SystemBridge::kApplicationServices));
    return true;
}

void SystemServices::closeEventConnection() {
    std::shared_ptr<SystemServicesEventConnection> connection;
    {
        base::ScopedMutex lock(m_mutex);
        connection.swap(m_connection);
    }
    if (!connection) return;
    if (zeq::ZEQ* hub = zeq::ZEQ::instance()) hub->removeEventConnection(connection);
}

bool SystemServices::waitForHub(uint64_t waitMs, uint64_t stepMs, Application* app,
                                const std::function<bool()>& there) {
    const uint64_t deadline = base::Time::monoDeadlineMS(waitMs);
    // After a quit nothing waits for the hub any more.
    while (!(app && app->quitAsked())) {
        notify(Application::WaitingForZeq, std::string());
        if (there()) return true;
        const uint64_t now = base::Time::monoMS();
        if (now >= deadline) return false;
        usleep(static_cast<useconds_t>(std::min(stepMs, deadline - now) * 1000));
    }
    return false;
}

bool SystemServices::openEventConnection() {
    Application* app = application();
    if (!app || !app->hasZeq()) return false;
    // A hub that a quit has stopped runs no more.
    if (!waitForHub(kHubWaitMs, 333, app,
                    [] { return zeq::ZEQ::instance() && zeq::ZEQ::status() == zeq::ZEQ::Running; }))
        return false;
    auto connection = std::make_shared<SystemServicesEventConnection>(app->systemServices());
    {
        base::ScopedMutex lock(m_mutex);
        m_connection = connection;
    }
    zeq::ZEQ::instance()->addEventConnection(connection);
    return true;
}

bool SystemServices::connectQuietly() {
    return openEventConnection() && waitForReady();
}

bool SystemServices::connect() {
    if (connectQuietly()) {
        notify(Application::ServicesConnected, std::string());
        return true;
    }
    base::Log::warn(TRACE_UI_ENGINE, "Can't connect to server.");
    notify(Application::ConnectFailed, std::string());
    return false;
}

void SystemServices::setReady() {
    base::ScopedMutex lock(m_mutex);
    m_ready = true;
}

bool SystemServices::isReady() {
    base::ScopedMutex lock(m_mutex);
    return m_ready;
}

bool SystemServices::waitForReady() {
    base::ScopedMutex lock(m_mutex);
    const base::Deadline deadline{base::Time(kReadyWaitMs)};
    auto ready = [this] { return m_synced && m_connected.load() && m_cache[ZokaReady] == "true"; };
    while (!ready() && !m_quitting)
        if (!m_readyCondition.waitUntil(&m_mutex, deadline).ok()) break;
    return ready();
}

std::string SystemServices::property(int index) {
    if (index < 0 || index >= PropertyCount || !m_connected.load()) return std::string();
    base::ScopedMutex lock(m_mutex);
    return m_cache[index];
}

void SystemServices::setProperty(int index, const std::string& value) {
    if (index < 0 || index >= PropertyCount || !m_connected.load()) return;
    {
        base::ScopedMutex lock(m_mutex);
        m_cache[index] = value;
    }
    const std::string wire = kProperties[index].base64 ? base::Base64::encode(value) : value;
    sendRequest(std::string("object=zoka.system&property=") + kProperties[index].name +
                "&value=" + encode(wire));
}

void SystemServices::invoke(const std::string& object, const std::string& method, const std::string& params) {
    if (!m_connected.load()) return;
    std::string message = "object=" + object + "&method=" + method;
    if (!params.empty()) message += "&" + params;
    sendRequest(message);
}

void SystemServices::checkLibraryVersions() {
    invoke("zoka.device", "checkLibraryVersions", std::string());
}

void SystemServices::addComponent(const std::string& name, const std::string& compiled) {
    invoke("zoka.device", "addComponent", "name=" + encode(name) + "&compiled=" + encode(compiled));
}

void SystemServices::sendKey(const std::string& key) {
    invoke("zoka.device", "sendKey", "key=" + encode(key));
}

void SystemServices::addLibrary(const std::string& name, const std::string& compiled,
                                const std::string& runtime, const std::string& options) {
    std::string params =
        "name=" + encode(name) + "&compiled=" + encode(compiled) + "&runtime=" + encode(runtime);
    if (!options.empty()) params += "&options=" + encode(options);
    invoke("zoka.device", "addLibrary", params);
}

std::string SystemServices::updateTrustStore() {
    base::ScopedMutex lock(m_mutex);
    invoke("zoka.system", "updateTrustStore", m_unthrottled ? "throttle=false" : "");
    m_unthrottled = false;
    m_trustStoreCondition.wait(&m_mutex, base::Time(kTrustStoreWaitMs));
    return m_connected.load() ? m_cache[TrustStore] : std::string();
}

void SystemServices::unthrottleNextTrustStoreUpdate() {
    base::ScopedMutex lock(m_mutex);
    m_unthrottled = true;
}

void SystemServices::wakeTrustStoreWaiters() {
    base::ScopedMutex lock(m_mutex);
    m_trustStoreCondition.broadcast();
}

void SystemServices::handleResponse(const zeq::Response& response) {
    m_connected.store(true);
    switch (response.type) {
        case zeq::MessageType::PropertiesUpdate:
        case zeq::MessageType::ObjectSync: {
            if (response.object != "zoka.system" || response.data.type() != base::Variant::Type::StringMap)
                return;
            for (const auto& entry : response.data.map()) {
                const int index = propertyIndex(entry.first);
                if (index < 0) continue;
                const PropertyInfo& info = kProperties[index];
                const bool cached = index != TrustStore || AppConfiguration::updatableTrustStore;
                if (cached) {
                    std::string text = entry.second.type() == base::Variant::Type::String
                                           ? entry.second.stringValue()
                                           : entry.second.toString();
                    if (info.base64) text = base::Base64::decode(text);
                    {
                        base::ScopedMutex lock(m_mutex);
                        m_cache[index] = text;
                        if (index == ZokaReady) m_readyCondition.broadcast();
                    }
                    if (info.event) notify(info.event, text);
                }
                if (index == TrustStore) {
                    base::ScopedMutex lock(m_mutex);
                    m_trustStoreCondition.broadcast();
                }
            }
            return;
        }
        case zeq::MessageType::ObjectSyncComplete: {
            base::ScopedMutex lock(m_mutex);
            m_synced = true;
            m_readyCondition.broadcast();
            return;
        }
        case zeq::MessageType::Event: {
            const std::string text = response.data.type() == base::Variant::Type::String
                                         ? response.data.stringValue()
                                         : response.data.toString();
            if (response.object == "zoka.system") {
                if (response.name == "evaluate")
                    notify(Application::Evaluate, text);
                else if (response.name == "updatedLocation")
                    notify(Application::UpdatedLocation, text);
                else if (response.name == "dumpMemoryStats")
                    notify(Application::DumpMemoryStats, std::string());
            } else if (response.object.empty()) {
                if (response.name == "aboutToQuit") {
                    {
                        base::ScopedMutex lock(m_mutex);
                        m_quitting = true;
                        m_readyCondition.broadcast();
                    }
                    notify(Application::AboutToQuit, std::string());
                } else if (response.name == "factoryReset")
                    notify(Application::FactoryReset, std::string());
            }
            return;
        }
        default:
            return;
    }
}

SystemServicesEventConnection::SystemServicesEventConnection(std::weak_ptr<SystemServices> services)
    : EventConnection("SystemServices"), m_services(std::move(services)) {
    setTrusted(true);
    m_include.insert("zoka.system");
    m_include.insert("zoka.log");
}

bool SystemServicesEventConnection::write(const zeq::Response& response) {
    if (!Application::lock()) return false;
    if (std::shared_ptr<SystemServices> services = m_services.lock()) services->handleResponse(response);
    Application::unlock();
    return true;
}

}  // namespace application
}  // namespace quorvex
