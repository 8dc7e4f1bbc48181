#include "ZokLib.h"

#include <cstdio>
#include <set>

#include "AsyncHttpSocketClient.h"
#include "CertCache.h"
#include "CertStatus.h"
#include "Configuration.h"
#include "DeviceAccounts.h"
#include "DnsManager.h"
#include "EncryptionType.h"
#include "HttpLib.h"
#include "HttpServiceThread.h"
#include "ICryptoFactory.h"
#include "IDeviceLib.h"
#include "Log.h"
#include "LogMsgGen.h"
#include "ManifestCache.h"
#include "MediaControlInternal.h"
#include "OpenSSLLib.h"
#include "PeriodicReseedSslEntropy.h"
#include "PeriodicUpdateCerts.h"
#include "PeriodicWorker.h"
#include "PingRequest.h"
#include "PingZelpHandler.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "SystemData.h"
#include "Thread.h"
#include "Zelp.h"
#include "ZelpLogSink.h"
#include "ZelpPlaydataPersistor.h"
#include "ZelpRegister.h"
#include "ZelpResponse.h"
#include "ZelpTracker.h"
#include "ZelpWorkerEngine.h"
#include "ZokIpConnectivityManager.h"
#include "ZokLibISystemEventForwarder.h"

namespace quorvex {

using base::Log;
using base::ScopedMutex;

namespace {

// The thread configurations whose priority the device decides, by index.
const char* const kThreadConfigs[] = {
    "ZEQ_POOL",   "MESSAGE_SENDER",      "ZELP_HEARTBEAT_SENDER", "ZELP_PLAYDATA_SENDER", nullptr,
    "ZEQ_QUIT",   "MC_SUBTITLE_MANAGER", "HTTP_DOWNLOADER",       "PERIODIC_WORKER",      "MC_EVENT",
    "MC_PUMPING", "HTTPREQUEST_MANAGER",
};

// Reads the whole file named by "zelp-cert"; false when it cannot be read.
bool readCaFile(const std::string& path, std::string& text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    ok = ok && length >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        text.resize(static_cast<size_t>(length));
        ok = std::fread(&text[0], 1, text.size(), file) == text.size();
    }
    std::fclose(file);
    return ok;
}

void storeErrorCache(const std::vector<unsigned char>& bytes, void* context) {
    if (auto data = static_cast<ZokLib*>(context)->getSystemData()) data->setCertStatusCEC(bytes);
}
std::vector<unsigned char> loadErrorCache(void* context) {
    auto data = static_cast<ZokLib*>(context)->getSystemData();
    return data ? data->getCertStatusCEC() : std::vector<unsigned char>();
}
void storeValidCache(const std::vector<unsigned char>& bytes, void* context) {
    if (auto data = static_cast<ZokLib*>(context)->getSystemData()) data->setCertStatusVCC(bytes);
}
std::vector<unsigned char> loadValidCache(void* context) {
    auto data = static_cast<ZokLib*>(context)->getSystemData();
    return data ? data->getCertStatusVCC() : std::vector<unsigned char>();
}

void step(const char* phase, int number, const char* what) {
    Log::debug(TRACE_STARTUP, "ZokLib %s %d: %s", phase, number, what);
}

}  // namespace

ZokLib::ZokLib() {
    if (!crypto::OpenSSLLib::randomInitialized.load()) {
        // Everything below needs the crypto layer; building half of it would
        // only move the failure to a later, less clear place.
        Log::error(TRACE_STARTUP, "ZokLib: the crypto library is not initialised; nothing is built");
        return;
    }
    construct();
    m_constructed = true;
}

void ZokLib::construct() {
    step("construct", 3, "system data");
    m_systemData = std::make_shared<config::SystemData>(*this);
    step("construct", 4, "configuration names");
    m_systemData->addConfigName("streaming");
    m_systemData->addConfigName("networking");
    step("construct", 5, "event forwarder");
    m_forwarder = std::make_shared<ZokLibISystemEventForwarder>();

    step("construct", 6, "device system");
    m_deviceLib = device::IDeviceLib::instance();
    if (m_deviceLib) m_deviceLib->attachStores(this);
    const std::shared_ptr<device::ISystem> system = getSystem();
    if (system)
        system->init(m_forwarder);
    else
        Log::error(TRACE_STARTUP, "ZokLib: no device system");

    step("construct", 7, "thread priorities");
    for (int32_t index = 0; index < static_cast<int32_t>(sizeof(kThreadConfigs) / sizeof(kThreadConfigs[0]));
         ++index) {
        base::ThreadConfig* config =
            kThreadConfigs[index] ? base::ThreadConfig::find(kThreadConfigs[index]) : nullptr;
        if (!config || config->getPriority() == 0 || !system) continue;
        config->setPriority(static_cast<unsigned char>(system->getThreadPriority(index)));
    }

    step("construct", 8, "device accounts");
    m_deviceAccounts = std::make_shared<config::DeviceAccounts>(*this);
    step("construct", 9, "transaction tracker");
    m_tracker = std::make_shared<zelp::ZelpTracker>();
    step("construct", 10, "encryption types");
    oxta::EncryptionType::initAllowed();
    oxta::EncryptionType::current_ = oxta::EncryptionType::full();

    step("construct", 11, "certificate authorities");
    std::string caText;
    bool haveCa = true;
    if (!ZokLibConfiguration::zelpCert.empty()) {
        if (!readCaFile(ZokLibConfiguration::zelpCert, caText)) {
            Log::error(TRACE_ZELP, "Failed to open ZELP certificate file. (%s)",
                       ZokLibConfiguration::zelpCert.c_str());
            haveCa = false;
        }
    } else {
        caText = ZokLibConfiguration::builtInCaText;
    }

    step("construct", 12, "HTTP library");
    m_httpLib.reset(new net::HttpLib());
    const ZVErr httpResult = haveCa ? m_httpLib->init(caText.data(), static_cast<int32_t>(caText.size()))
                                    : m_httpLib->init(nullptr, -1);
    // Without authorities every TLS check of the control server fails; say
    // why, since nothing else will.
    if (!haveCa)
        Log::error(TRACE_SSL, "ZokLib: no CA certificates: the file named by zelp-cert cannot be read");
    else if (caText.empty())
        Log::error(TRACE_SSL, "ZokLib: no CA certificates: the built-in CA text is empty");
    else if (!httpResult.ok())
        Log::error(TRACE_SSL, "ZokLib: HttpLib::init failed (%s): CA certificates missing",
                   httpResult.toString().c_str());
    else if (!m_httpLib->getData() || m_httpLib->getData()->caCertificates.empty())
        Log::error(TRACE_SSL, "ZokLib: no CA certificates: no certificate could be read from the CA text");
    net::HttpLib::setInstance(m_httpLib.get());

    step("construct", 13, "certificate caches");
    initCertCaches();

    step("construct", 14, "connectivity settings");
    auto settings = new util::ZokIpConnectivityManager(*this);
    settings->restoreParameters();
    net::IpConnectivityManager::setInstance(settings);
    step("construct", 15, "IP configuration listener");
    m_ipConfigurationListener = std::make_shared<util::ZokIpConfigurationListener>(*this, settings);
    m_systemData->addListener(m_ipConfigurationListener);

    step("construct", 16, "DNS configuration");
    updateDnsConfiguration();
    step("construct", 17, "DNS resolver");
    net::DnsManager::init();
    step("construct", 18, "manifest cache");
    m_manifestCache = std::make_shared<mediacontrol::ManifestCache>(
        this, [this] { return getPeriodicWorker(); },
        static_cast<uint32_t>(ZokLibConfiguration::minAudioBitrate),
        static_cast<uint32_t>(ZokLibConfiguration::maxAudioBitrate));
    step("construct", 19, "trick-play manager");
    m_trickplayManager.reset();
    step("construct", 20, "TLS index");
    net::HttpServiceThread::initSslExIndex();
}

ZokLib::~ZokLib() {
    if (m_ipConfigurationListener) {
        step("destroy", 1, "IP configuration listener");
        if (m_systemData) m_systemData->removeListener(m_ipConfigurationListener);
        m_ipConfigurationListener.reset();
    }
    step("destroy", 2, "trick-play manager");
    m_trickplayManager.reset();
    if (m_manifestCache) {
        step("destroy", 3, "manifest cache");
        // A library destroyed without a shutdown has not stopped it yet.
        m_manifestCache->stopThread();
        m_manifestCache->waitForThread();
        m_manifestCache.reset();
    }
    if (m_constructed) {
        step("destroy", 4, "DNS resolver");
        net::DnsManager::shutdown();
        step("destroy", 5, "connectivity settings");
        if (auto settings =
                dynamic_cast<util::ZokIpConnectivityManager*>(net::IpConnectivityManager::instance()))
            settings->persistParameters();
        net::IpConnectivityManager::destroyInstance();
    }
    if (m_httpLib) {
        step("destroy", 6, "HTTP library");
        if (net::HttpLib::instance() == m_httpLib.get()) net::HttpLib::setInstance(nullptr);
        m_httpLib.reset();
    }
    if (m_constructed) {
        step("destroy", 7, "encryption types");
        oxta::EncryptionType::resetAllowed();
    }
    if (const std::shared_ptr<device::ISystem> system =
            m_constructed && !m_systemShutDown ? getSystem() : nullptr) {
        step("destroy", 8, "device system");
        system->shutdown();
    }
    if (m_deviceAccounts) {
        step("destroy", 9, "device accounts");
        m_deviceAccounts.reset();
    }
    step("destroy", 10, "system data and event forwarder");
    if (m_deviceLib) m_deviceLib->attachStores(nullptr);
    m_systemData.reset();
    m_forwarder.reset();
}

ZVErr ZokLib::start(const std::shared_ptr<zelp::IZelpHandler>& handler) {
    if (!handler) return ZVErr_BadParameter;
    if (!m_constructed) return ZVErr_Uninitialized;

    step("start", 2, "network listener");
    m_networkListener = std::make_shared<NetworkListener>(shared_from_this());
    addSystemEventListener(m_networkListener);
    step("start", 3, "handler");
    m_handler = handler;

    step("start", 4, "certificate caches to the HTTP library");
    std::shared_ptr<CertCache> cache;
    {
        ScopedMutex lock(m_certStatusMutex);
        cache = m_validCertCache;
    }
    m_httpLib->setValidCertCache(cache);
    {
        ScopedMutex lock(m_certStatusMutex);
        cache = m_errorCertCache;
    }
    m_httpLib->setErrorCertCache(cache);
    step("start", 5, "peer verification");
    m_httpLib->setSslPeerVerification(m_systemData->getSslPeerVerification() ? 1 : 0);

    step("start", 6, "log upload sink");
    const auto logSink = std::make_shared<zelp::ZelpLogSink>(this, this);
    exchange(m_logSink, logSink);
    Log::addSink(logSink, true);
    m_systemData->addListener(logSink);
    step("start", 7, "start-up record");
    zoklog::logStartup(getSystem());

    step("start", 8, "periodic worker");
    zelp::ZelpWorkerEngine::install();
    const auto worker = std::make_shared<util::PeriodicWorker>(handler, m_workerClock);
    exchange(m_periodicWorker, worker);
    step("start", 9, "worker to the log sink");
    logSink->setPeriodicWorker(worker);
    step("start", 10, "registration service");
    const auto registration = std::make_shared<zelp::ZelpRegister>(this);
    exchange(m_register, registration);
    registration->startPeriodicAuthRenew(worker);

    const std::shared_ptr<device::ISystem> system = getSystem();
    if (system && system->getCapability().trustStoreBudgetsEnabled()) {
        step("start", 11, "trust-store update");
        updateTrustStore();
    } else {
        step("start", 11, "ping");
        pingServer();
    }

    step("start", 12, "entropy reseeding");
    m_reseedEntropy = std::make_shared<PeriodicReseedSslEntropy>(this);
    worker->addAction(m_reseedEntropy);
    step("start", 13, "play-data persistor");
    exchange(m_playdataPersistor, std::make_shared<zelp::ZelpPlaydataPersistor>(handler, worker));
    return ZVErr_OK;
}

ZVErr ZokLib::stop() {
    if (m_systemData) {
        step("shutdown", 1, "server time");
        m_systemData->saveServerTime();
    }
    if (m_constructed) {
        step("shutdown", 2, "DNS statistics");
        net::DnsManager::logStatistics();
    }
    if (const std::shared_ptr<zelp::ZelpLogSink> logSink = exchange(m_logSink, {})) {
        step("shutdown", 3, "log upload sink");
        logSink->setPeriodicWorker(nullptr);
        if (m_systemData) m_systemData->removeListener(logSink);
        Log::removeSink(logSink);
    }
    // Signalled first, waited for and released after.
    const std::shared_ptr<zelp::ZelpPlaydataPersistor> persistor = shared(m_playdataPersistor);
    if (persistor) {
        step("shutdown", 4, "play-data sender stop");
        persistor->beginStop();
    }
    if (m_manifestCache) {
        step("shutdown", 5, "manifest cache stop");
        m_manifestCache->stopThread();
    }
    const std::shared_ptr<util::PeriodicWorker> worker = getPeriodicWorker();
    if (worker) {
        step("shutdown", 6, "periodic worker stop");
        worker->beginStop();
    }
    if (persistor) {
        step("shutdown", 7, "play-data sender wait");
        persistor->stop();
        exchange(m_playdataPersistor, {});
    }
    if (worker) {
        step("shutdown", 8, "periodic worker wait");
        worker->stop();
        exchange(m_periodicWorker, {});
    }
    if (m_deviceAccounts) {
        step("shutdown", 9, "unselect account");
        m_deviceAccounts->unselectAccount();
    }
    if (const std::shared_ptr<zelp::ZelpTracker> tracker = getTracker()) {
        step("shutdown", 10, "abort transactions");
        tracker->abortAll();
        exchange(m_tracker, {});
    }
    step("shutdown", 11, "certificate caches");
    shutdownCertCaches();
    step("shutdown", 12, "registration service");
    exchange(m_register, {});
    if (const std::shared_ptr<device::ISystem> system =
            m_constructed && !m_systemShutDown ? getSystem() : nullptr) {
        step("shutdown", 13, "device system");
        system->shutdown();
        m_systemShutDown = true;
    }
    return ZVErr_OK;
}

void ZokLib::initCertCaches() {
    if (!m_systemData) return;
    config::SecureStore::Transaction transaction(m_systemData->getSecureStore());
    const std::shared_ptr<config::SecureStore> store = m_systemData->getSecureStore();
    // A pair being replaced shares its store keys with the new pair. Emptying
    // it would store an empty blob over the entries the new pair is about to
    // hold, so it is detached instead: its last store keeps its own entries,
    // which the new pair then loads, and it never stores again.
    std::shared_ptr<CertCache> replacedErrors;
    std::shared_ptr<CertCache> replacedValid;
    {
        ScopedMutex lock(m_certStatusMutex);
        replacedErrors = m_errorCertCache;
        replacedValid = m_validCertCache;
    }
    if (replacedErrors) replacedErrors->detach();
    if (replacedValid) replacedValid->detach();
    std::shared_ptr<CertCache> errors =
        CertCache::createShortLived(storeErrorCache, loadErrorCache, store->getBudget(3), this);
    std::shared_ptr<CertCache> valid =
        CertCache::createLongLived(storeValidCache, loadValidCache, store->getBudget(2), this);
    {
        ScopedMutex lock(m_certStatusMutex);
        m_errorCertCache = errors;
        m_validCertCache = valid;
    }
    net::AsyncHttpSocketClient::install();
    certStatusStart();
}

void ZokLib::shutdownCertCaches() {
    certStatusStop();
    ScopedMutex lock(m_certStatusMutex);
    if (m_errorCertCache) {
        m_errorCertCache->detach();
        m_errorCertCache.reset();
    }
    if (m_validCertCache) {
        m_validCertCache->detach();
        m_validCertCache.reset();
    }
}

void ZokLib::clearErrorCache() {
    ScopedMutex lock(m_certStatusMutex);
    if (m_errorCertCache) m_errorCertCache->clear();
}

std::shared_ptr<CertCache> ZokLib::getValidCertCache() {
    ScopedMutex lock(m_certStatusMutex);
    return m_validCertCache;
}

std::shared_ptr<CertCache> ZokLib::getErrorCertCache() {
    ScopedMutex lock(m_certStatusMutex);
    return m_errorCertCache;
}

void ZokLib::updateDnsConfiguration() {
    net::IpConnectivityManager* settings = net::IpConnectivityManager::instance();
    if (!settings) return;
    net::DnsManager::Config config;
    config.reset();
    config.parallelLookups = settings->getDnsParallelLookupFlag();
    config.lookupTimeout = net::MicroTime(static_cast<int64_t>(settings->getDnsLookupTimeout()) * 1000);
    config.lookupRetries = settings->getDnsLookupRetryCount();
    config.cacheEntryLimit = settings->getDnsCacheEntryLimit();
    config.cacheTimeout = net::MicroTime(static_cast<int64_t>(settings->getDnsCacheTimeout()) * 1000);
    config.minimumTtl = net::MicroTime(static_cast<int64_t>(settings->getDnsMinimumTtl()) * 1000);
    config.servers = settings->getDnsServers();
    config.fallbackServers = settings->getDnsFallbackServers();
    config.fallbackDelay = net::MicroTime(static_cast<int64_t>(settings->getDnsFallbackDelay()) * 1000);
    config.logLookups = settings->getDnsLogLookupsFlag();
    config.prefetchHosts = settings->getDnsPrefetchHosts();
    config.consecutiveFailuresLimit = settings->getDnsConsecutiveFailuresLimit();

    if (config.servers.empty())
        if (const std::shared_ptr<device::ISystem> system = getSystem())
            config.servers = system->getDnsServers();

    if (config.prefetchHosts.empty()) {
        std::string joined = base::Configuration::cachedDnsDomains + ";";
        if (m_systemData)
            joined += m_systemData->getSecureStore()->getGlobal(config::GlobalKey_DomainNameCache);
        std::set<std::string> seen;
        std::string::size_type begin = 0;
        while (begin <= joined.size()) {
            std::string::size_type end = joined.find(';', begin);
            if (end == std::string::npos) end = joined.size();
            const std::string piece = joined.substr(begin, end - begin);
            if (!piece.empty() && seen.insert(piece).second) config.prefetchHosts.push_back(piece);
            begin = end + 1;
        }
    }
    net::DnsManager::configure(config);
}

void ZokLib::addSystemEventListener(const std::weak_ptr<device::ISystem::EventDispatcher>& listener) {
    if (m_forwarder) m_forwarder->addListener(listener);
}

std::shared_ptr<device::IDeviceLib> ZokLib::deviceLib() {
    return m_deviceLib ? m_deviceLib : device::IDeviceLib::instance();
}

std::shared_ptr<device::ISystem> ZokLib::getSystem() {
    const std::shared_ptr<device::IDeviceLib> lib = deviceLib();
    return lib ? lib->getSystem() : nullptr;
}

std::shared_ptr<crypto::ICryptoFactory> ZokLib::getCryptoFactory() {
    const std::shared_ptr<device::IDeviceLib> lib = deviceLib();
    return lib ? lib->getCryptoFactory() : nullptr;
}

std::shared_ptr<mediacontrol::IManifestCache> ZokLib::getManifestCache() {
    return m_manifestCache;
}

void ZokLib::updateRegistered() {
    if (m_deviceAccounts) m_deviceAccounts->updateRegistered();
}

std::shared_ptr<zelp::IRegister> ZokLib::getRegister() {
    return shared(m_register);
}

mediacontrol::MediaControlCore ZokLib::mediaControlCore() {
    mediacontrol::MediaControlCore core;
    core.lib = this;
    core.player = &m_streamingPlayer;
    core.trickplay = m_trickplayManager;
    core.videoBitrateRanges = parseVideoBitrateRanges();
    return core;
}

std::shared_ptr<zelp::IPlaydataPersistor> ZokLib::getPlaydataPersistor() {
    return shared(m_playdataPersistor);
}

void ZokLib::clearCredentials(bool all, const std::string& accountKey) {
    if (!m_systemData) return;
    const std::string account = accountKey.empty() ? m_systemData->getCurrentDeviceAccount() : accountKey;
    config::SecureStore::Transaction transaction(m_systemData->getSecureStore());
    m_systemData->setCTicket(std::vector<unsigned char>(), config::SystemData::TextPair(), 0, account);
    if (const std::shared_ptr<crypto::ICryptoFactory> factory = getCryptoFactory()) {
        factory->clearAccountKeys(account);
        if (all) factory->clearTransientKeys();
    }
    m_systemData->setMTicket(std::vector<unsigned char>(), 0);
    m_systemData->setStreamDownloadSpeed(std::string());
    m_systemData->setQuorvexId(config::SystemData::TextPair());
    if (m_manifestCache) m_manifestCache->clear();
}

std::string ZokLib::getEsnPrefix() {
    const std::shared_ptr<device::ISystem> system = getSystem();
    const std::string esn = system ? system->getEsn() : std::string();
    if (esn.compare(0, 4, "SDK-") == 0) return "SDK-";
    return esn.substr(0, 10);
}

IZokLib::Factory ZokLib::factory() {
    return [](const HandlerMaker& makeHandler) -> std::shared_ptr<IZokLib> {
        auto library = std::make_shared<ZokLib>();
        if (const std::shared_ptr<config::SystemData> data = library->getSystemData()) {
            if (!ZokLibConfiguration::zelpUrl.empty()) data->setZelpUrl(ZokLibConfiguration::zelpUrl);
            data->setSslPeerVerification(ZokLibConfiguration::sslPeerVerification);
        }
        const ZVErr started = library->start(makeHandler ? makeHandler(library.get()) : nullptr);
        if (!started.ok()) Log::error(TRACE_STARTUP, "ZokLib: start failed (%s)", started.toString().c_str());
        return library;
    };
}

std::shared_ptr<PeriodicUpdateCerts> ZokLib::getTrustStoreUpdate() {
    ScopedMutex lock(m_updateTrustStoreMutex);
    return m_trustStoreUpdate;
}

bool ZokLib::updateTrustStore() {
    // The result belongs to the wait mutex, which always comes first: a
    // waiter holds it while it starts an update.
    ScopedMutex waitLock(m_waitForTrustStoreMutex);
    ScopedMutex lock(m_updateTrustStoreMutex);
    if (m_trustStoreUpdate && !m_trustStoreUpdate->finished()) return false;
    if (m_trustStoreResult != ZVErr(ZVErr_NoReply)) m_trustStoreResult = ZVErr(ZVErr_NoReply);
    const std::shared_ptr<PeriodicUpdateCerts> replaced = m_trustStoreUpdate;
    m_trustStoreUpdate = std::make_shared<PeriodicUpdateCerts>(this);
    if (const std::shared_ptr<util::PeriodicWorker> worker = getPeriodicWorker()) {
        // A finished action would go on repeating every four hours beside
        // the new one: only the newest stays on the worker.
        if (replaced) worker->removeAction(replaced);
        worker->addAction(m_trustStoreUpdate);
    }
    return true;
}

ZVErr ZokLib::getUpdatedTrustStore() {
    ScopedMutex lock(m_waitForTrustStoreMutex);
    const uint64_t deliveries = m_trustStoreDeliveries;
    const bool started = updateTrustStore();
    Log::info(TRACE_SSL, "getUpdatedTrustStore called %d", started ? 1 : 0);
    // One result ends the wait; a spurious wake does not.
    const base::Deadline deadline{base::Time(m_trustStoreWaitMs)};
    while (m_trustStoreDeliveries == deliveries) {
        if (!m_trustStoreCondition.waitUntil(&m_waitForTrustStoreMutex, deadline).ok()) break;
    }
    return m_trustStoreResult;
}

void ZokLib::setTrustStoreResult(const ZVErr& result) {
    ScopedMutex lock(m_waitForTrustStoreMutex);
    const ZVErrorStack& held = m_trustStoreResult.stack();
    const ZVErrorStack& given = result.stack();
    bool differ = held.size() != given.size() || (held.empty() && m_trustStoreResult.code() != result.code());
    for (size_t i = 0; !differ && i < held.size(); ++i) differ = held[i] != given[i];
    if (differ) m_trustStoreResult = result;
    ++m_trustStoreDeliveries;
    m_trustStoreCondition.broadcast();
}

void ZokLib::pingServer() {
    const std::string account = m_deviceAccounts ? m_deviceAccounts->findValidAccount(true) : std::string();
    auto handler = std::make_shared<PingZelpHandler>(this);
    zelp::Zelp engine(handler, 0);
    std::shared_ptr<zelp::ZelpResponse> response;
    zelp::PingRequest::send(response, engine, account, false);
}

}  // namespace quorvex
