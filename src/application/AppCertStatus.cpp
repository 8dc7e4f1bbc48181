#include "AppCertStatus.h"

#include <atomic>
#include <sstream>

#include "AppConfiguration.h"
#include "Application.h"
#include "AsyncHttpSocketClient.h"
#include "CertStatus.h"
#include "Mutex.h"
#include "SystemData.h"
#include "SystemServices.h"
#include "Variant.h"

namespace quorvex {

namespace {

using application::Application;
using application::SystemServices;
using base::ScopedMutex;

constexpr uint32_t DEFAULT_CACHE_SIZE = 8192;

base::Mutex& appLock() {
    static base::Mutex mutex(MutexRank_AppCertStatus, "AppCertStatus");
    return mutex;
}

std::shared_ptr<CertCache> g_validCache;
std::shared_ptr<CertCache> g_errorCache;
uint32_t g_validMaxAge = 2592000;
uint32_t g_errorMaxAge = 604800;
std::atomic<bool> g_switch{true};

std::shared_ptr<SystemServices> services() {
    auto* application = dynamic_cast<Application*>(ZokApplication::instance());
    return application ? application->systemServices() : nullptr;
}

// The user data tells the two caches apart.
int g_validTag;
int g_errorTag;

// The blobs live in the secure store, never in a property that the system
// services or a script could write: a forged "valid" entry would spare a
// revoked certificate its checks for a month.
std::shared_ptr<config::SystemData> systemData() {
    ZokApplication* application = ZokApplication::instance();
    const std::shared_ptr<IZokLib> library = application ? application->zokLib() : nullptr;
    return library ? library->getSystemData() : nullptr;
}

void storeCache(const std::vector<uint8_t>& bytes, void* which) {
    const auto data = systemData();
    if (!data) return;
    if (which == &g_validTag)
        data->setUiCertStatusVCC(bytes);
    else
        data->setUiCertStatusCEC(bytes);
}

std::vector<uint8_t> loadCache(void* which) {
    const auto data = systemData();
    if (!data) return {};
    return which == &g_validTag ? data->getUiCertStatusVCC() : data->getUiCertStatusCEC();
}

std::string extraCas(X509_STORE_CTX*, CertStatusContext*) {
    const auto system = services();
    return system ? system->updateTrustStore() : std::string();
}

uint32_t sizeMember(const base::Variant& sizes, const char* key) {
    bool present = false;
    const base::Variant member = sizes.mapValue(key, &present);
    if (!present) return DEFAULT_CACHE_SIZE;
    if (member.type() == base::Variant::Type::Integer) return static_cast<uint32_t>(member.integer());
    const base::Variant converted = member.convert(base::Variant::Type::Integer);
    return converted.type() == base::Variant::Type::Integer ? static_cast<uint32_t>(converted.integer())
                                                            : DEFAULT_CACHE_SIZE;
}

// Under the lock, on the first check after start or shutdown.
void createCaches() {
    uint32_t validSize = DEFAULT_CACHE_SIZE;
    uint32_t errorSize = DEFAULT_CACHE_SIZE;
    if (const auto system = services()) {
        std::istringstream text(system->property(SystemServices::CertCacheSizes));
        const base::Variant sizes = base::Variant::fromJSON(text);
        if (sizes.type() == base::Variant::Type::StringMap) {
            validSize = sizeMember(sizes, "vcc");
            errorSize = sizeMember(sizes, "cec");
        }
    }
    g_validCache = CertCache::createLongLived(&storeCache, &loadCache, validSize, &g_validTag);
    g_validCache->setMaxAge(g_validMaxAge);
    g_errorCache = CertCache::createShortLived(&storeCache, &loadCache, errorSize, &g_errorTag);
    g_errorCache->setMaxAge(g_errorMaxAge);
    net::AsyncHttpSocketClient::install();
    certStatusStart();
}

}  // namespace

int appCertStatusVerify(int preverify, X509_STORE_CTX* store, int* status, const net::MicroTime& deadline) {
    CertStatusContext context;
    {
        ScopedMutex lock(appLock());
        if (!g_validCache) createCaches();
        context.validCache = g_validCache;
        context.errorCache = g_errorCache;
    }
    context.reportEvents = 1;
    context.checkRevocation = appCertStatusIsEnabled() ? 1 : 0;
    context.extraCaProvider = &extraCas;
    context.timeoutSeconds = 60;
    context.deadline = deadline;
    context.status = 0;
    const int result = verifyCertificateStatus(preverify, store, &context);
    if (status) *status = context.status;
    return result;
}

void appCertStatusSetEnabled(bool enabled) {
    g_switch.store(enabled);
}

bool appCertStatusIsEnabled() {
    return AppConfiguration::crlOcsp && g_switch.load();
}

void appCertStatusSetMaxAgeShort(uint32_t seconds) {
    ScopedMutex lock(appLock());
    g_errorMaxAge = seconds;
    if (g_errorCache) g_errorCache->setMaxAge(seconds);
}

void appCertStatusSetMaxAgeLong(uint32_t seconds) {
    ScopedMutex lock(appLock());
    g_validMaxAge = seconds;
    if (g_validCache) g_validCache->setMaxAge(seconds);
}

void appCertStatusClearShort() {
    ScopedMutex lock(appLock());
    if (g_errorCache) g_errorCache->clear();
}

void appCertStatusShutdown() {
    ScopedMutex lock(appLock());
    if (g_validCache) {
        g_validCache->detach();
        g_validCache.reset();
    }
    if (g_errorCache) {
        g_errorCache->detach();
        g_errorCache.reset();
    }
}

std::shared_ptr<CertCache> appCertStatusValidCache() {
    ScopedMutex lock(appLock());
    return g_validCache;
}

std::shared_ptr<CertCache> appCertStatusErrorCache() {
    ScopedMutex lock(appLock());
    return g_errorCache;
}

}  // namespace quorvex
