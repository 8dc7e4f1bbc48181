#include "ZokApplication.h"

#include <cstdio>
#include <sstream>

#include "IDeviceLib.h"
#include "ISystem.h"
#include "Instrumentation.h"
#include "Log.h"
#include "OpenSSLLib.h"
#include "QuitDeadline.h"
#include "Resources.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TraceArea.h"
#include "ZEQ.h"
#include "ZokLib.h"

namespace quorvex {

namespace {

const char* const kRandomSource = "/dev/urandom";
const char* const kZokLibVersion = "2013.2.64";

// The monotonic time since stamp, 0 without an application or when the
// stamp lies ahead.
base::Time since(uint64_t stamp) {
    const uint64_t now = base::Time::mono().ms();
    return base::Time(stamp > now ? 0 : now - stamp);
}

}  // namespace

ZokApplication::ZokApplication()
    : m_startTime(base::Time::mono().ms()), m_lastLocationTime(m_startTime.load()) {}

ZokApplication::~ZokApplication() {
    retire();
    // The collector has ended, so nothing reads the hub's core library
    // while the hub goes.
    if (zeq::ZEQ* hub = m_zeq.exchange(nullptr)) {
        hub->shutdown();
        delete hub;
    }
    crypto::OpenSSLLib::cleanup();
    base::resources::clear();
}

void ZokApplication::retire() {
    if (m_retired.exchange(true)) return;
    retiring();
    unpublish();
    zoklog::Instrumentation::shutdown();
}

ZokApplication* ZokApplication::instance() {
    return dynamic_cast<ZokApplication*>(IZokApplication::instance());
}

bool ZokApplication::init() {
    publish();
    // The device's faults (a refused key or provisioning file) are found
    // before the hub sets up the log: its sinks hear them once they exist.
    base::Log::holdEarlyRecords();
    const bool done = initDeviceAndHub();
    base::Log::releaseEarlyRecords();
    return done;
}

bool ZokApplication::initDeviceAndHub() {
    m_deviceLib = createDeviceLib();
    if (m_deviceLib) device::IDeviceLib::setInstance(m_deviceLib);
    if (!initCrypto()) {
        // Without a seeded crypto library every key, signature and random
        // number after this point would fail or abort: stop here.
        base::Log::error(TRACE_STARTUP, "The crypto library could not be initialised; the application stops");
        return false;
    }
    if (zeq::ZEQ* existing = zeq::ZEQ::instance()) {
        m_zeq = existing;
        return true;
    }
    // The hub's root builds and starts the core library when the hub starts,
    // with its transaction reporter as the library's handler.
    IZokLib::setFactory(ZokLib::factory());
    zeq::ZEQ* hub = createZeq();
    if (!hub) return false;
    m_zeq.store(hub);
    if (!hub->init()) return false;
    registerObjects();
    return true;
}

void ZokApplication::quit() {
    m_quitAsked.store(true);
    // Should the quit not end by its deadline, the store is made permanent
    // as it stands before the process ends. The store reaches the device
    // through the core library, which the hub releases as it stops while
    // the deadline still runs: the flush holds the library for its run, and
    // once the library is gone there is nothing left of it to flush.
    if (const std::shared_ptr<config::SecureStore> store = secureStore()) {
        const std::weak_ptr<IZokLib> library = zokLib();
        zeq::QuitDeadline::setFlush([store, library] {
            if (const std::shared_ptr<IZokLib> held = library.lock()) store->flush();
        });
    }
    if (zeq::ZEQ* hub = m_zeq.load()) hub->quit();
}

std::vector<unsigned char> ZokApplication::randomBytes(size_t size) {
    std::vector<unsigned char> bytes(size, 0);
    std::FILE* file = std::fopen(kRandomSource, "r");
    if (!file) {
        base::Log::error(TRACE_STARTUP, "Failed to open %s!", kRandomSource);
        return std::vector<unsigned char>();
    }
    if (size && std::fread(bytes.data(), size, 1, file) != 1) {
        base::Log::error(TRACE_STARTUP, "Failed to read %zu bytes from %s", size, kRandomSource);
        bytes.clear();
    }
    std::fclose(file);
    return bytes;
}

bool ZokApplication::initCrypto() {
    const std::vector<unsigned char> seed = randomBytes(64);
    if (seed.empty()) return false;
    const ZVErr result = crypto::OpenSSLLib::init(seed);
    if (result.ok()) return true;
    base::Log::warn(TRACE_STARTUP, "OpenSSLLib::init() failed err [%s]", result.toString().c_str());
    return false;
}

void ZokApplication::cleanupCrypto() {
    crypto::OpenSSLLib::cleanup();
}

std::shared_ptr<base::Log::ConsoleSink> ZokApplication::createConsoleSink() {
    return std::make_shared<base::Log::ConsoleSink>();
}

zeq::ZEQ* ZokApplication::createZeq() {
    return new zeq::ZEQ();
}

void ZokApplication::registerObjects() {
    start();
}

void ZokApplication::start() {
    m_zeq.load()->start();
    zoklog::Instrumentation::start();
    const uint64_t now = base::Time::monoMS();
    base::Variant data;
    data["ZOKLIB"] = kZokLibVersion;
    data["esn"] = systemValue(ESN);
    data["swversion"] = systemValue(SOFTWARE_VERSION);
    zoklog::Instrumentation::postEvent(std::make_unique<zoklog::Instrumentation::Event>(
        zoklog::Instrumentation::Event::Normal, "zoklib.start", data, zoklog::Instrumentation::Event::Single,
        now));
}

std::shared_ptr<IZokLib> ZokApplication::zokLib() {
    zeq::ZEQ* hub = m_zeq.load();
    return hub ? hub->getZokLib() : nullptr;
}

std::shared_ptr<ZokLib> ZokApplication::coreLibrary() {
    return std::dynamic_pointer_cast<ZokLib>(zokLib());
}

base::Variant ZokApplication::systemConfigList(int index) const {
    return const_cast<ZokApplication*>(this)->systemValue(static_cast<unsigned>(index));
}

base::Variant ZokApplication::systemValue(unsigned index) {
    const std::shared_ptr<ZokLib> library = coreLibrary();
    if (!library) return base::Variant();
    const std::shared_ptr<device::IDeviceLib> devices = m_deviceLib;
    const std::shared_ptr<device::ISystem> system = devices ? devices->getSystem() : nullptr;
    const std::shared_ptr<config::SystemData> data = library->getSystemData();
    switch (index) {
        case ESN:
            return system ? system->getEsn() : std::string();
        case ESN_PREFIX:
            return library->getEsnPrefix();
        case LANGUAGE:
            return system ? system->getLanguage() : std::string();
        case UI_LANGUAGES: {
            std::string joined;
            if (data)
                for (const std::string& language : data->getUILanguages())
                    joined += (joined.empty() ? "" : ",") + language;
            return joined;
        }
        case CERTIFICATION_VERSION: {
            std::ostringstream text;
            text << static_cast<uint32_t>(system ? system->getCertificationVersion() : 0);
            return text.str();
        }
        case SOFTWARE_VERSION:
            return system ? system->getSoftwareVersion() : std::string();
        case CERT_CACHE_BUDGETS: {
            const std::shared_ptr<config::SecureStore> store = data ? data->getSecureStore() : nullptr;
            base::Variant budgets;
            budgets["vcc"] = static_cast<long long>(store ? store->getBudget(4) : 0);
            budgets["cec"] = static_cast<long long>(store ? store->getBudget(5) : 0);
            return budgets;
        }
        case CERT_PERMISSIVE_WINDOW:
            return static_cast<long long>(data ? data->getCertPermissiveWindow() : 0);
        case CERT_STATUS_ENABLE:
            return data ? data->getCertStatusEnable() : false;
        case CERT_VCC_FLUSH_CACHE:
            return static_cast<long long>(data ? data->getCertVccFlushCache() : 0);
        case TEST_DRIVER_IP_ADDRESS:
            return data ? data->getTestDriverIpAddress() : std::string();
        default:
            return std::string();
    }
}

std::shared_ptr<config::SystemData> ZokApplication::systemData() {
    const std::shared_ptr<IZokLib> library = zokLib();
    return library ? library->getSystemData() : nullptr;
}

std::shared_ptr<config::SecureStore> ZokApplication::secureStore() {
    const std::shared_ptr<config::SystemData> data = systemData();
    return data ? data->getSecureStore() : nullptr;
}

std::vector<unsigned char> ZokApplication::cTicket(const std::string& account) {
    const std::shared_ptr<config::SystemData> data = systemData();
    if (!data) return std::vector<unsigned char>();
    return data->getCTicket(account.empty() ? data->getCurrentDeviceAccount() : account);
}

std::pair<std::string, std::string> ZokApplication::quorvexId() {
    const std::shared_ptr<config::SystemData> data = systemData();
    return data ? data->getQuorvexId() : std::pair<std::string, std::string>();
}

std::shared_ptr<device::NPTicket> ZokApplication::npTicket() {
    const std::shared_ptr<config::SystemData> data = systemData();
    return data ? data->getNPTicket() : nullptr;
}

std::map<std::string, std::string> ZokApplication::systemFileGroup(const std::string& name) {
    const std::shared_ptr<config::SystemData> data = systemData();
    return data ? data->getSystemFileGroup(name) : std::map<std::string, std::string>();
}

ZVErr ZokApplication::updatedTrustStore() {
    const std::shared_ptr<ZokLib> library = coreLibrary();
    return library ? library->getUpdatedTrustStore() : ZVErr(ZVErr_NotImplemented);
}

std::shared_ptr<mediacontrol::TrickplayManager> ZokApplication::trickplayManager() {
    const std::shared_ptr<ZokLib> library = coreLibrary();
    return library ? library->getTrickplayManager() : nullptr;
}

void ZokApplication::secureStoreSetIn(const std::string& context, const std::string& key,
                                      const std::string& value) {
    const std::shared_ptr<config::SecureStore> store = secureStore();
    if (!store) return;
    if (value.empty())
        store->removeItem(context, key);
    else
        store->setItem(context, key, value);
}

std::string ZokApplication::secureStoreGetIn(const std::string& context, const std::string& key) {
    const std::shared_ptr<config::SecureStore> store = secureStore();
    return store ? store->getItem(context, key) : std::string();
}

void ZokApplication::secureStoreBegin() {
    if (const std::shared_ptr<config::SecureStore> store = secureStore()) store->beginTransaction();
}

void ZokApplication::secureStoreCommit() {
    if (const std::shared_ptr<config::SecureStore> store = secureStore()) store->commitTransaction();
}

void ZokApplication::secureStoreSet(const std::string& key, const std::string& value) {
    secureStoreSetIn("s", key, value);
}

std::string ZokApplication::secureStoreGet(const std::string& key) {
    return secureStoreGetIn("s", key);
}

void ZokApplication::setComplete() {
    base::ScopedMutex lock(m_completeLock);
    m_complete = true;
}

bool ZokApplication::isComplete() {
    base::ScopedMutex lock(m_completeLock);
    return m_complete;
}

void ZokApplication::locationChanged() {
    const uint64_t now = base::Time::mono().ms();
    m_lastLocationTime.store(now);
    uint64_t unset = 0;
    m_firstLocationTime.compare_exchange_strong(unset, now);
}

base::Time ZokApplication::timeSinceStart() {
    ZokApplication* application = instance();
    return application ? since(application->m_startTime.load()) : base::Time();
}

base::Time ZokApplication::timeSinceFirstLocation() {
    ZokApplication* application = instance();
    return application ? since(application->m_firstLocationTime.load()) : base::Time();
}

base::Time ZokApplication::timeSinceLocation() {
    ZokApplication* application = instance();
    return application ? since(application->m_lastLocationTime.load()) : base::Time();
}

}  // namespace quorvex
