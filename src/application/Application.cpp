#include "Application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "AseUrl.h"
#include "BuildKind.h"
#include "Configuration.h"
#include "DeviceLibNative.h"
#include "FPSTimer.h"
#include "LinuxSystem.h"
#include "LocalUrls.h"
#include "Log.h"
#include "NetworkBridge.h"
#include "PercentEncoding.h"
#include "ReadWriteLock.h"
#include "Resources.h"
#include "SystemBridge.h"
#include "SystemServices.h"
#include "Time.h"
#include "TraceArea.h"
#include "TrelkBridge.h"
#include "ZEQ.h"

namespace quorvex {
namespace application {

namespace {

// Keeps the application object alive for threads that reach it from
// outside the UI thread; the alive flag beside it is read and written only
// while it is held.
base::ReadWriteLock& applicationLock() {
    static base::ReadWriteLock lock(MutexRank_ApplicationLock, "ApplicationLock");
    return lock;
}
bool s_applicationAlive = false;

void setAlive(bool alive) {
    base::ScopedReadWriteLock hold(applicationLock(), base::ReadWriteLock::Write);
    s_applicationAlive = alive;
}

const char* const kSdkVersion = "4.0.64-release-2239055";
const char* const kZokLibVersion = "2013.2.64";
using trelk::kTrelkVersion;
const char* const kFaviconUrl = "http://www.zoka.example/favicon.ico";

// 2014-01-01 and 2100-01-01, UTC.
constexpr long long kEarliestServerTime = 1388534400LL;
constexpr long long kLatestServerTime = 4102444800LL;

std::string decodeOnce(const std::string& text) {
    const base::DataBuffer decoded = base::percentDecode(text.c_str(), static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(decoded.data()), decoded.size());
}

std::string removeUpSegments(std::string path) {
    size_t position;
    while ((position = path.find("/../")) != std::string::npos) {
        path.erase(position, 3);
        if (position > 0) {
            const size_t previous = path.rfind('/', position - 1);
            const size_t from = previous == std::string::npos ? 0 : previous;
            path.erase(from, position - from);
        }
    }
    return path;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// Query values land in pages and scripts served from the local-control
// origin: written as text of the page's own language, never as markup or
// code.
std::string escapeFor(const std::string& path, const std::string& value) {
    std::string out;
    const bool script = endsWith(path, ".js") || endsWith(path, ".json");
    for (unsigned char c : value) {
        const bool plain =
            std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' || c >= 0x80;
        if (plain) {
            out += static_cast<char>(c);
        } else if (script) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += "&#" + std::to_string(c) + ";";
        }
    }
    return out;
}

bool emptyVariables(const base::Variant& variables) {
    if (variables.type() == base::Variant::Type::StringMap || variables.type() == base::Variant::Type::Array)
        return variables.size() == 0;
    return true;
}

}  // namespace

Application::Application() {
    setAlive(true);
    // The build kind as it is: a debug build says so, which the shipped
    // banner's fixed "no" and "yes" would hide.
    std::printf("\nZOK %s (%s::%s) - [DEBUG:%s] [PRODUCTION:%s] [TRELK: %s]\n", kSdkVersion, kZokLibVersion,
                kZokLibVersion, base::kReleaseBuild ? "no" : "yes", base::kReleaseBuild ? "yes" : "no",
                kTrelkVersion);
    std::fflush(stdout);
}

int Application::setupCertCache(int preverify, X509_STORE_CTX* store, int* status,
                                const net::MicroTime& deadline) {
    return appCertStatusVerify(preverify, store, status, deadline);
}

std::string Application::networkTrustAnchors() {
    std::string pem;
    const base::DataBuffer uiCert = AppConfiguration::loadUiCert();
    if (!uiCert.empty()) pem.assign(reinterpret_cast<const char*>(uiCert.data()), uiCert.size());
    if (AppConfiguration::updatableTrustStore) {
        if (const auto services = systemServices()) {
            const std::string trustStore = services->property(SystemServices::TrustStore);
            if (!trustStore.empty()) pem = trustStore;
        }
    }
    return pem;
}

int Application::verifyNetworkCertificate(int preverify, X509_STORE_CTX* store, int* status,
                                          const net::MicroTime& deadline) {
    return setupCertCache(preverify, store, status, deadline);
}

void Application::retiring() {
    setAlive(false);
}

Application::~Application() {
    beginDestruction();
    stopFpsTimer();
    appCertStatusShutdown();
    std::shared_ptr<SystemServices> services;
    {
        std::lock_guard<std::mutex> lock(m_servicesMutex);
        services.swap(m_services);
    }
    if (services) {
        services->wakeTrustStoreWaiters();
        services->closeEventConnection();
        services.reset();
        Application::systemServicesDropped();
    }
    m_fpsTimer.reset();
}

bool Application::lock() {
    applicationLock().lock(base::ReadWriteLock::Read);
    if (s_applicationAlive) return true;
    applicationLock().unlock();
    return false;
}

void Application::unlock() {
    applicationLock().unlock();
}

void Application::registerObjects() {
    zeq()->addObject("zoka", std::make_shared<SystemBridge>());
    zeq()->addObject("zoka", std::make_shared<NetworkBridge>());
    if (!AppConfiguration::noTrelk) zeq()->addObject("zoka", std::make_shared<zeq::TrelkBridge>());
    ZokApplication::registerObjects();
}

std::shared_ptr<device::IDeviceLib> Application::createDeviceLib() {
    // On this machine the device's identity is the provisioning file of its
    // system folder, when there is one; the capabilities it does not name
    // are the device options'.
    const device::DeviceOptions* current = device::DeviceOptions::current();
    const device::DeviceOptions options = current ? *current : device::DeviceOptions();
    const std::string folder = base::Configuration::dataPath + "/system";
    const std::string provisioning = folder + "/provisioning";
    auto system = std::make_shared<platform::LinuxSystem>(
        folder, access(provisioning.c_str(), F_OK) == 0 ? provisioning : "",
        platform::LinuxSystem::kResolverFile, options.capability());
    system->publishCredentials();
    return std::make_shared<device::DeviceLibNative>(system, options);
}

std::string Application::mimeType(const std::string& url) {
    const net::AseUrl parsed(url);
    const std::string text = parsed.isValid() ? parsed.getPath() : url;
    if (text.empty()) return std::string();
    const MimeEntry* entry = mimeEntryForPath(text);
    return entry ? entry->mimeType : std::string();
}

base::DataBuffer Application::loadResource(const std::string& url, const base::Variant& variables) {
    const std::string dataPath = base::Configuration::dataPath;
    std::string name;
    if (url.compare(0, 7, "file://") == 0)
        name = url.substr(7);
    else if (url.compare(0, 5, "/bif/") == 0)
        name = url;
    else if (!dataPath.empty() && url.size() > dataPath.size() &&
             url.compare(0, dataPath.size(), dataPath) == 0)
        name = dataPath + "/" + url.substr(dataPath.size() + 1);
    else
        name = AppConfiguration::resourcesPath + url;

    // Compiled-in resources are served by name; files only from inside the
    // resources or data directory, after links and ".." are resolved.
    if (!base::resources::find(name)) {
        const std::string file = base::Configuration::resolvePath(name, dataPath);
        if (pathInside(file, resourcesDirectory()).empty() && pathInside(file, dataDirectory()).empty())
            return base::DataBuffer();
    }
    base::DataBuffer data = base::Configuration::readFile(name);
    if (data.empty() || emptyVariables(variables)) return data;
    const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string substituted = AppConfiguration::substituteVariables(text, variables);
    if (substituted.empty()) return base::DataBuffer();
    return base::DataBuffer(substituted);
}

std::string Application::resolveLocalPath(const std::string& path,
                                          const std::map<std::string, base::Variant>& variables) {
    if (path == "/uiboot") return AppConfiguration::uiUrl(true);
    if (path == "/favicon.ico") return kFaviconUrl;
    if (!variables.empty()) return std::string();
    const std::string file = base::Configuration::resolvePath(AppConfiguration::resourcesPath + path,
                                                              base::Configuration::dataPath);
    // Only a file of the resources: never a folder, never outside them.
    const std::string inside = pathInside(file, resourcesDirectory());
    struct stat status {};
    if (inside.empty() || stat(inside.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    return base::Configuration::fileUrl(inside);
}

bool Application::handleLocalUrl(void* request, std::string& url, base::DataBuffer& data) {
    if (request) return true;
    const net::AseUrl parsed(url);
    const std::string scheme = parsed.getScheme();
    const bool handled = (scheme == "http" && parsed.getHost() == AppConfiguration::localControlHost) ||
                         (AppConfiguration::version == 1 && scheme == "zoka");
    if (!handled) return true;
    // Split first, then decode each key and value once.
    std::map<std::string, base::Variant> variables;
    const std::string query = parsed.getQuery();
    if (!query.empty()) {
        for (auto& entry : base::Variant::fromQueryString(query, true)) variables[entry.first] = entry.second;
    }
    const std::string path = removeUpSegments(decodeOnce(parsed.getPath()));
    const std::string redirect = resolveLocalPath(path, variables);
    if (!redirect.empty()) {
        url = redirect;
        return true;
    }
    base::Variant escaped{base::Variant::StringMap()};
    for (const auto& entry : variables) escaped[entry.first] = escapeFor(path, entry.second.stringValue());
    const std::string file = base::Configuration::resolvePath(AppConfiguration::resourcesPath + path,
                                                              base::Configuration::dataPath);
    // A URL reaches only the UI's resources, never the device's own files.
    if (!base::resources::find(AppConfiguration::resourcesPath + path) &&
        pathInside(file, resourcesDirectory()).empty())
        return true;
    data = loadResource(path, escaped);
    return true;
}

long long Application::parseServerTime(const std::string& text) {
    if (text.empty() || text.size() > 12) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    const long long seconds = std::strtoll(text.c_str(), nullptr, 10);
    if (seconds < kEarliestServerTime || seconds >= kLatestServerTime) return -1;
    return seconds;
}

void Application::systemEvent(int type, const std::string& text) {
    switch (type) {
        case TrustStoreChanged:
            if (!text.empty()) setTrustStore(text);
            break;
        case CertStatusEnableChanged:
            if (!text.empty()) appCertStatusSetEnabled(text == "true");
            break;
        case CertPermissiveWindowChanged:
            if (!text.empty()) appCertStatusSetMaxAgeShort(std::strtol(text.c_str(), nullptr, 10));
            break;
        case CertVccFlushCacheChanged:
            if (!text.empty()) appCertStatusSetMaxAgeLong(std::strtol(text.c_str(), nullptr, 10));
            break;
        case Disconnect:
            disconnectSystemServices();
            break;
        case ServicesConnected:
            if (systemServices()) {
                addComponent("zokapp", kZokLibVersion);
                addComponent("trelklib", kTrelkVersion);
            }
            systemServicesReady();
            break;
        case FactoryReset:
            appCertStatusShutdown();
            factoryReset();
            break;
        case ConnectFailed:
            systemServicesConnectFailed(text);
            break;
        case AboutToQuit:
            aboutToQuit();
            disconnectSystemServices();
            break;
        case UpdatedLocation:
            updatedLocation(text);
            break;
        case UserAgentSuffixChanged:
            if (!text.empty()) setUserAgentSuffix(text);
            break;
        case DumpMemoryStats:
            dumpMemoryStats();
            break;
        case WaitingForZeq:
            waitingForZeq();
            break;
        case Evaluate:
            // Script text from the bridge runs with the UI's rights: only a
            // debug build that asked for it evaluates it.
            if (AppConfiguration::scriptEvaluationAllowed())
                evaluate(text);
            else
                base::Log::warn(TRACE_UI_ENGINE, "Script evaluation through the bridge is disabled");
            break;
        case ServerTimeChanged: {
            if (text.empty()) break;
            const long long seconds = parseServerTime(text);
            if (seconds < 0) {
                base::Log::warn(TRACE_UI_ENGINE, "Ignoring implausible server time '%s'", text.c_str());
                break;
            }
            base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(seconds) * 1000));
            serverTimeChanged(seconds);
            break;
        }
        case UiLanguageChanged:
            setUiLanguage(text);
            break;
        default:
            break;
    }
}

std::shared_ptr<SystemServices> Application::createSystemServices() {
    return std::make_shared<SystemServices>();
}

int Application::startUi() {
    if (!connectSystemServices()) std::fputs("Unable to connect SystemServices!\n", stderr);
    PlatformIntegration* platform = platformIntegration();
    if (isZokaReady()) {
        if (platform) platform->setLocation(AppConfiguration::uiUrl(true));
        if (AppConfiguration::showFps) startFpsTimer();
        return 0;
    }
    std::map<std::string, base::Variant> variables;
    variables["ERROR_CATEGORY"] = "ZEQ";
    variables["ERROR_CODE"] = static_cast<long long>(1);
    variables["ERROR_DESCRIPTION"] = "Unable to connect to functioning local backend";
    variables["ERROR_URL"] = "http://" + AppConfiguration::localControlHost;
    variables["ERROR_FRAME_URL"] = "";
    if (platform) platform->showErrorPage(variables);
    return 0;
}

std::shared_ptr<SystemServices> Application::systemServices() const {
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    return m_services;
}

bool Application::connectSystemServices() {
    std::shared_ptr<SystemServices> services = systemServices();
    if (services && services->connected()) return true;
    services = createSystemServices();
    {
        std::lock_guard<std::mutex> lock(m_servicesMutex);
        m_services = services;
    }
    if (services && services->connect()) return true;
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    if (m_services == services) m_services.reset();
    return false;
}

void Application::disconnectSystemServices() {
    if (!lock()) return;
    disconnectSystemServicesUnlocked();
    unlock();
}

void Application::disconnectSystemServicesUnlocked() {
    appCertStatusShutdown();
    std::shared_ptr<SystemServices> services;
    {
        std::lock_guard<std::mutex> lock(m_servicesMutex);
        services.swap(m_services);
    }
    if (!services) return;
    services->wakeTrustStoreWaiters();
    services->closeEventConnection();
    systemServicesDropped();
}

bool Application::systemServicesConnected() const {
    const std::shared_ptr<SystemServices> services = systemServices();
    return services && services->connected();
}

bool Application::isZokaReady() const {
    const std::shared_ptr<SystemServices> services = systemServices();
    return services && services->connected() && services->property(SystemServices::ZokaReady) == "true";
}

bool Application::checkLibraryVersions() {
    const std::shared_ptr<SystemServices> services = systemServices();
    if (!services) return false;
    services->checkLibraryVersions();
    return true;
}

bool Application::addComponent(const std::string& name, const std::string& compiled) {
    const std::shared_ptr<SystemServices> services = systemServices();
    if (!services) return false;
    services->addComponent(name, compiled);
    return true;
}

bool Application::sendKey(const std::string& key) {
    const std::shared_ptr<SystemServices> services = systemServices();
    if (!services) return false;
    services->sendKey(key);
    return true;
}

bool Application::addLibrary(const std::string& name, const std::string& compiled, const std::string& runtime,
                             const std::string& options) {
    const std::shared_ptr<SystemServices> services = systemServices();
    if (!services) return false;
    services->addLibrary(name, compiled, runtime, options);
    return true;
}

bool Application::addLibrary(const base::Variant& description) {
    if (description.type() == base::Variant::Type::Array) {
        for (const base::Variant& element : description.array()) addLibrary(element);
        return true;
    }
    auto text = [&description](const char* key) -> std::string {
        if (description.type() != base::Variant::Type::StringMap) return std::string();
        auto entry = description.map().find(key);
        if (entry == description.map().end() || entry->second.type() != base::Variant::Type::String)
            return std::string();
        return entry->second.stringValue();
    };
    return addLibrary(text("name"), text("compiled"), text("runtime"), text("options"));
}

bool Application::addLibraries(const std::vector<base::Variant>& list) {
    for (const base::Variant& element : list)
        if (!addLibrary(base::Variant(element))) return false;
    return true;
}

void Application::startFpsTimer() {
    if (m_fpsTimer) return;
    m_fpsTimer = std::make_shared<FPSTimer>(16, this);
    if (PlatformIntegration* platform = platformIntegration()) platform->startTimer(m_fpsTimer);
}

void Application::stopFpsTimer() {
    if (!m_fpsTimer) return;
    if (PlatformIntegration* platform = platformIntegration()) platform->stopTimer(m_fpsTimer);
    m_fpsTimer.reset();
}

void Application::dumpMemoryStats() {
    std::fputs("DUMP MEMORY STATS!!!\n", stdout);
    std::fflush(stdout);
}

}  // namespace application
}  // namespace quorvex
