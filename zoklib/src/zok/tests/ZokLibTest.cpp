// The core library over real stores, the Linux device system and the
// control server of tests/peers: construction, start and shutdown order,
// the start-up ping or trust-store update, the trust-store wait, the
// certificate caches, the DNS configuration and the crypto-layer failure.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "CacheTestCertificate.h"
#include "CertCache.h"
#include "DeviceAccounts.h"
#include "DeviceEvents.h"
#include "DnsManager.h"
#include "HttpLib.h"
#include "IpConnectivityManager.h"
#include "LogRecorder.h"
#include "MediaControlInternal.h"
#include "OpenSSLLib.h"
#include "PeriodicUpdateCerts.h"
#include "PeriodicWorker.h"
#include "PingRequest.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "SeededOpenSSL.h"
#include "Thread.h"
#include "TrickplayManager.h"
#include "WaitFor.h"
#include "ZEQ.h"
#include "Zelp.h"
#include "ZelpRegister.h"
#include "ZelpResponse.h"
#include "ZokLibFixture.h"

namespace quorvex {
namespace {

using test::ManualClock;
using test::parseJson;
using test::stackNames;

// The manual clock, at which a thread that looks while it is slowed stays
// two seconds: the worker's thread lingers wherever it reads the time.
struct SlowedClock {
    static std::atomic<bool>& slowed() {
        static std::atomic<bool> value{false};
        return value;
    }
    static base::Time now() {
        if (slowed()) std::this_thread::sleep_for(std::chrono::seconds(2));
        return ManualClock::now();
    }
};

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL);

// The library's step records and the device system's calls, in order.
std::vector<std::string> callLog(const test::RecordingSink& sink) {
    std::vector<std::string> calls;
    for (const std::string& text : sink.texts(TRACE_STARTUP))
        if (text.compare(0, 7, "ZokLib ") == 0 || text.compare(0, 8, "system: ") == 0) calls.push_back(text);
    return calls;
}

class ZokLibTest : public test::ZokLibFixture {
protected:
    // An account activated at the server, selected, so that the trust store
    // is asked for with its ticket.
    void activate() {
        std::string key;
        ASSERT_TRUE(library->getDeviceAccounts()->createAccount(key).ok());
        ASSERT_TRUE(library->getDeviceAccounts()->selectAccount(key).ok());
        zelp::ZelpRegister registration(library.get());
        zelp::Zelp engine(handler);
        ASSERT_EQ("OK", stackNames(registration.emailActivate("viewer1@b.test", "pw", engine)));
    }
    // Starts on the manual clock; the first trust-store run is then due
    // after runFirstUpdate.
    void startManual() {
        library->setPeriodicWorkerClock(&ManualClock::now);
        ASSERT_EQ(ZVErr_OK, library->start(handler).code());
    }
    void runFirstUpdate() {
        ManualClock::advance(PeriodicUpdateCerts::kFirstIntervalSeconds * 1000);
        library->getPeriodicWorker()->wakeup();
    }
    void stall(const std::string& name) {
        ASSERT_TRUE(parseJson(server.command(R"({"op": "inject", "name": ")" + name +
                                             R"(", "fault": {"kind": "stall"}})"))["ok"]
                        .boolValue());
    }
    void waitStalled(int count) {
        ASSERT_EQ(count, parseJson(server.command(
                             R"({"op": "wait", "stalled": )" + std::to_string(count) + R"(, "timeout": 20})",
                             30000))["stalled"]
                             .integerValue());
    }
    void release() { server.command(R"({"op": "release"})"); }
};

TEST_F(ZokLibTest, StartAndShutdownRunTheirStepsInOrder) {
    test::ScopedRecordingSink log;
    build();
    startManual();
    library->stop();
    library.reset();

    std::vector<std::string> expected;
    const char* const construction[] = {"3: system data", "4: configuration names", "5: event forwarder",
                                        "6: device system"};
    for (const char* step : construction) expected.push_back(std::string("ZokLib construct ") + step);
    expected.push_back("system: init");
    const char* const rest[] = {"7: thread priorities",
                                "8: device accounts",
                                "9: transaction tracker",
                                "10: encryption types",
                                "11: certificate authorities",
                                "12: HTTP library",
                                "13: certificate caches",
                                "14: connectivity settings",
                                "15: IP configuration listener",
                                "16: DNS configuration",
                                "17: DNS resolver",
                                "18: manifest cache",
                                "19: trick-play manager",
                                "20: TLS index"};
    for (const char* step : rest) expected.push_back(std::string("ZokLib construct ") + step);
    const char* const start[] = {"2: network listener",
                                 "3: handler",
                                 "4: certificate caches to the HTTP library",
                                 "5: peer verification",
                                 "6: log upload sink",
                                 "7: start-up record",
                                 "8: periodic worker",
                                 "9: worker to the log sink",
                                 "10: registration service",
                                 "11: trust-store update",
                                 "12: entropy reseeding",
                                 "13: play-data persistor"};
    for (const char* step : start) expected.push_back(std::string("ZokLib start ") + step);
    const char* const shutdown[] = {
        "1: server time",           "2: DNS statistics",       "3: log upload sink",
        "4: play-data sender stop", "5: manifest cache stop",  "6: periodic worker stop",
        "7: play-data sender wait", "8: periodic worker wait", "9: unselect account",
        "10: abort transactions",   "11: certificate caches",  "12: registration service",
        "13: device system"};
    for (const char* step : shutdown) expected.push_back(std::string("ZokLib shutdown ") + step);
    // The device system's threads end with the shutdown, before anything
    // is released: the destructor has no system to stop.
    expected.push_back("system: shutdown");
    const char* const destruction[] = {
        "1: IP configuration listener", "2: trick-play manager", "3: manifest cache",  "4: DNS resolver",
        "5: connectivity settings",     "6: HTTP library",       "7: encryption types"};
    for (const char* step : destruction) expected.push_back(std::string("ZokLib destroy ") + step);
    expected.push_back("ZokLib destroy 9: device accounts");
    expected.push_back("ZokLib destroy 10: system data and event forwarder");
    EXPECT_EQ(expected, callLog(*log));
    EXPECT_EQ(nullptr, net::HttpLib::instance());
    EXPECT_EQ(nullptr, net::IpConnectivityManager::instance());
}

// The device system's event threads are the library's from construction to
// its stop: an event reaches the library's listeners before, and once the
// hub's quit has stopped the library the system takes none (its event
// socket is closed), so no thread of the system is left to release the
// library's last holder on itself and run on past the process's exit.
TEST_F(ZokLibTest, StopEndsTheDeviceSystemsEventThreads) {
    build();
    startManual();
    const auto events = std::make_shared<test::CountingListener>();
    library->addSystemEventListener(events);
    const std::string socket = deviceLib->linuxSystem->eventSocketPath();
    ASSERT_TRUE(test::injectDeviceEvents(socket, "network\n"));
    ASSERT_TRUE(test::waitFor([&] { return events->counts[7] >= 1; }));

    library->stop();
    EXPECT_FALSE(test::injectDeviceEvents(socket, "network\n"));
    library.reset();
    EXPECT_EQ(1, events->counts[7].load());
}

// The holder starts empty; a manager a test tool installs is the one media
// control is given.
TEST_F(ZokLibTest, AnInstalledTrickplayManagerReachesMediaControl) {
    build();
    EXPECT_EQ(nullptr, library->getTrickplayManager());
    EXPECT_EQ(nullptr, library->mediaControlCore().trickplay);
    auto manager = std::make_shared<mediacontrol::TrickplayManager>();
    library->installTrickplayManager(manager);
    EXPECT_EQ(manager, library->getTrickplayManager());
    EXPECT_EQ(manager, library->mediaControlCore().trickplay);
}

TEST_F(ZokLibTest, StartRefusesAnEmptyHandlerAndChangesNothing) {
    build();
    EXPECT_EQ(ZVErr_BadParameter, library->start(nullptr).code());
    EXPECT_EQ(nullptr, library->getPeriodicWorker());
    EXPECT_EQ(nullptr, library->getLogSink());
    EXPECT_EQ(nullptr, library->getRegister());
    // Shutdown before start skips what start would have built.
    EXPECT_EQ(ZVErr_OK, library->stop().code());
    EXPECT_NE(nullptr, library->getManifestCache());
}

TEST_F(ZokLibTest, WithoutTheCryptoLayerNothingIsBuiltAndNothingAborts) {
    test::ScopedRecordingSink log;
    crypto::OpenSSLLib::randomInitialized = false;
    build();
    crypto::OpenSSLLib::randomInitialized = true;
    EXPECT_NE(std::string::npos, log->joined(TRACE_STARTUP).find("crypto library is not initialised"));
    EXPECT_EQ(nullptr, library->getSystemData());
    EXPECT_EQ(nullptr, library->getHttpLib());
    EXPECT_EQ(ZVErr_Uninitialized, library->start(handler).code());
    EXPECT_EQ(ZVErr_OK, library->stop().code());
    library.reset();
    EXPECT_EQ(0, deviceLib->system->stores());
}

// With the trust store disabled, start pings; the server decrypted and
// verified it (it answers 401 otherwise and logs no transaction).
TEST_F(ZokLibTest, StartPingsWhenTheTrustStoreIsOff) {
    deviceLib->system->trustStoreOff = true;
    build();
    ASSERT_EQ(ZVErr_OK, library->start(handler).code());
    const std::vector<base::Variant> pings = exchanges("ping");
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ("PSK", pings[0]["auth"].stringValue());
    EXPECT_TRUE(pings[0]["verified"].boolValue());
    EXPECT_TRUE(exchanges("apptruststore").empty());
    library->stop();
}

TEST_F(ZokLibTest, StartFetchesTheTrustStoreIntoTheStore) {
    build();
    activate();
    startManual();
    EXPECT_TRUE(exchanges("ping").empty());
    runFirstUpdate();
    test::ScopedRecordingSink log;
    EXPECT_EQ("OK", stackNames(library->getUpdatedTrustStore()));
    const std::vector<base::Variant> fetched = exchanges("apptruststore");
    ASSERT_EQ(1u, fetched.size());
    EXPECT_EQ("CTicket", fetched[0]["auth"].stringValue());
    EXPECT_TRUE(fetched[0]["verified"].boolValue());
    const std::string sent = fetched[0]["apptruststore"]["sent"].stringValue();
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(sent, library->getSystemData()->readAppTrustStore());
    EXPECT_FALSE(
        library->getSystemData()->getSecureStore()->getGlobal(config::GlobalKey_AppTrustStore).empty());
    library->stop();
}

TEST_F(ZokLibTest, HeldAnswerGivesNoReplyAfterTheShortenedWait) {
    build();
    activate();
    library->setTrustStoreWaitMs(300);
    startManual();
    stall("apptruststore");
    runFirstUpdate();
    waitStalled(1);
    test::ScopedRecordingSink log;
    EXPECT_EQ(ZVErr_NoReply, library->getUpdatedTrustStore().code());
    EXPECT_EQ("getUpdatedTrustStore called 0\n", log->joined(TRACE_SSL));
    release();
    library->stop();
}

TEST_F(ZokLibTest, WaitersDuringARunGetThatRunsResultOnceReleased) {
    build();
    activate();
    startManual();
    stall("apptruststore");
    runFirstUpdate();
    waitStalled(1);
    test::ScopedRecordingSink log;
    ZVErr first, second;
    const auto begun = std::chrono::steady_clock::now();
    std::thread a([&] { first = library->getUpdatedTrustStore(); });
    std::thread b([&] { second = library->getUpdatedTrustStore(); });
    // Each holds the wait mutex from its record until it waits, so the
    // result cannot arrive unseen.
    ASSERT_TRUE(log->waitForText("getUpdatedTrustStore called 0", 2));
    release();
    a.join();
    b.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
    EXPECT_EQ("OK", stackNames(first));
    EXPECT_EQ("OK", stackNames(second));
    EXPECT_EQ(1u, exchanges("apptruststore").size());
    library->stop();
}

// Once a run's result is out, the run counts as finished: a request its
// waiter makes right then starts a run of its own, rather than waiting on
// the ending one for a result it will not give.
TEST_F(ZokLibTest, ARunHasFinishedOnceItsResultIsOut) {
    build();
    activate();
    library->setPeriodicWorkerClock(&SlowedClock::now);
    ASSERT_EQ(ZVErr_OK, library->start(handler).code());
    stall("apptruststore");
    runFirstUpdate();
    waitStalled(1);
    test::ScopedRecordingSink log;
    ZVErr first(ZVErr_Bad);
    bool finishedThen = false;
    std::thread a([&] {
        first = library->getUpdatedTrustStore();
        finishedThen = library->getTrustStoreUpdate()->finished();
    });
    ASSERT_TRUE(log->waitForText("getUpdatedTrustStore called 0"));
    // The run is in its request; from its answer on it lingers wherever it
    // reads the clock.
    SlowedClock::slowed() = true;
    release();
    a.join();
    SlowedClock::slowed() = false;
    EXPECT_EQ("OK", stackNames(first));
    EXPECT_TRUE(finishedThen);

    std::thread b([&] { EXPECT_EQ("OK", stackNames(library->getUpdatedTrustStore())); });
    EXPECT_TRUE(log->waitForText("getUpdatedTrustStore called 1", 1, 10000)) << log->joined(TRACE_SSL);
    runFirstUpdate();
    b.join();
    EXPECT_EQ(2u, exchanges("apptruststore").size());
    library->stop();
}

// A finished update is replaced by a new one on the next request; the
// replaced action leaves the worker instead of repeating beside it.
TEST_F(ZokLibTest, ReplacedTrustStoreActionsLeaveTheWorker) {
    build();
    activate();
    startManual();
    std::vector<std::shared_ptr<PeriodicUpdateCerts>> actions;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            test::ScopedRecordingSink log;
            std::thread caller([&] { EXPECT_EQ("OK", stackNames(library->getUpdatedTrustStore())); });
            ASSERT_TRUE(log->waitForText("getUpdatedTrustStore called 1"));
            runFirstUpdate();
            caller.join();
        } else {
            runFirstUpdate();
            EXPECT_EQ("OK", stackNames(library->getUpdatedTrustStore()));
        }
        actions.push_back(library->getTrustStoreUpdate());
    }
    EXPECT_EQ(nullptr, actions[0]->worker());
    EXPECT_EQ(nullptr, actions[1]->worker());
    EXPECT_EQ(library->getPeriodicWorker(), actions[2]->worker());
    library->stop();
}

TEST_F(ZokLibTest, SameResultDeliveredTwiceStillWakesWaiters) {
    build();
    library->setTrustStoreResult(ZVErr(ZVErr_OK));
    test::ScopedRecordingSink log;
    ZVErr seen(ZVErr_Bad);
    // No worker: the update cannot run, only a delivery ends the wait.
    std::thread waiter([&] { seen = library->getUpdatedTrustStore(); });
    ASSERT_TRUE(log->waitForText("getUpdatedTrustStore called 1"));
    library->setTrustStoreResult(ZVErr(ZVErr_NoReply));
    waiter.join();
    EXPECT_EQ(ZVErr_NoReply, seen.code());
}

// Without CA certificates (an unreadable "zelp-cert", a file without
// certificates, or the built-in text while the deployment has not supplied
// it) an error names the cause, and
// the ping is refused as untrusted: it never reaches the server.
TEST_F(ZokLibTest, WithoutCaTheControlServerIsNotTrusted) {
    const struct {
        std::string zelpCert;
        const base::TraceArea* area;
        std::string logged;
    } cases[] = {
        {folder.path() + "/missing.pem", &TRACE_ZELP,
         "Failed to open ZELP certificate file. (" + folder.path() + "/missing.pem)"},
        {folder.path() + "/missing.pem", &TRACE_SSL, "no CA certificates: the file named by zelp-cert"},
        {"", &TRACE_SSL, "no CA certificates: the built-in CA text is empty"},
        {folder.write("not-a-certificate.pem", "no certificate here\n"), &TRACE_SSL,
         "no CA certificates: no certificate could be read from the CA text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        library.reset();
        ZokLibConfiguration::zelpCert = c.zelpCert;
        test::ScopedRecordingSink log;
        build();
        EXPECT_NE(std::string::npos, log->joined(*c.area).find(c.logged));
        zelp::Zelp engine(handler);
        std::shared_ptr<zelp::ZelpResponse> response;
        EXPECT_FALSE(zelp::PingRequest::send(response, engine, std::string(), false).ok());
        EXPECT_TRUE(exchanges("ping").empty());
    }
}

using test::CacheTestCertificate;

// Re-creating the caches (a second start, the factory reset's shutdown and
// init) keeps what they hold: the stored blobs still decode to the entries
// and the new caches hold them. Emptying the replaced pair would store an
// empty blob under the keys the new pair has just loaded from.
TEST_F(ZokLibTest, CertCachesSurviveReplacement) {
    build();
    const CacheTestCertificate good(1);
    const CacheTestCertificate bad(2);
    ASSERT_TRUE(library->getValidCertCache() && library->getErrorCertCache());
    EXPECT_EQ(2592000u, library->getValidCertCache()->maxAge());  // the valid cache
    EXPECT_EQ(1209600u, library->getErrorCertCache()->maxAge());  // the error cache
    library->getValidCertCache()->put(good.entry());
    library->getErrorCertCache()->put(bad.entry());

    const auto expectHeld = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::shared_ptr<CertCache> valid = library->getValidCertCache();
        const std::shared_ptr<CertCache> errors = library->getErrorCertCache();
        ASSERT_TRUE(valid && errors);
        EXPECT_TRUE(valid->contains(good.key()));
        EXPECT_EQ(1u, valid->size());
        EXPECT_TRUE(errors->contains(bad.key()));
        EXPECT_EQ(1u, errors->size());
        const auto decoded = [](const std::vector<unsigned char>& blob, uint32_t tag,
                                const std::string& key) {
            std::vector<uint8_t> bytes(blob.begin(), blob.end());
            struct Source {
                static void store(const std::vector<uint8_t>&, void*) {}
                static std::vector<uint8_t> load(void* data) {
                    return *static_cast<std::vector<uint8_t>*>(data);
                }
            };
            const std::shared_ptr<CertCache> reader =
                CertCache::create(CertCacheParams(Source::store, Source::load, &bytes).setFormatTag(tag));
            return reader->size() == 1 && reader->contains(key);
        };
        EXPECT_TRUE(
            decoded(library->getSystemData()->getCertStatusVCC(), CertCache::VALID_CACHE_TAG, good.key()));
        EXPECT_TRUE(
            decoded(library->getSystemData()->getCertStatusCEC(), CertCache::ERROR_CACHE_TAG, bad.key()));
    };

    const std::shared_ptr<CertCache> firstValid = library->getValidCertCache();
    library->initCertCaches();
    EXPECT_NE(firstValid, library->getValidCertCache());
    expectHeld("init twice");
    library->initCertCaches();
    expectHeld("init three times");

    // The replaced cache is detached: what reaches it later is not stored.
    firstValid->clear();
    expectHeld("after the replaced cache was emptied");

    library->shutdownCertCaches();
    EXPECT_EQ(nullptr, library->getValidCertCache());
    EXPECT_EQ(nullptr, library->getErrorCertCache());
    library->clearErrorCache();  // nothing to clear
    library->initCertCaches();
    expectHeld("shutdown, then init");
}

// The DNS configuration the library applies, read back from the manager.
TEST_F(ZokLibTest, DnsConfigurationSources) {
    struct Case {
        const char* name;
        std::vector<std::string> configuredServers;
        std::string optionDomains;
        std::string storedDomains;
        std::vector<std::string> configuredPrefetch;
        std::vector<std::string> servers;
        std::vector<std::string> prefetch;
    };
    const Case cases[] = {
        {"device servers when none set", {}, "", "", {}, {"192.0.2.53"}, {}},
        {"configured servers as they are",
         {"198.51.100.1", "198.51.100.2:5353"},
         "",
         "",
         {},
         {"198.51.100.1", "198.51.100.2:5353"},
         {}},
        {"stored cache, empties and repeats dropped", {}, "", "a;b;;a", {}, {"192.0.2.53"}, {"a", "b"}},
        {"option first, then the store", {}, "x;a", "a;b", {}, {"192.0.2.53"}, {"x", "a", "b"}},
        {"configured prefetch list used as is", {}, "x", "a", {"p", "p"}, {"192.0.2.53"}, {"p", "p"}},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::IpConnectivityManager* settings = net::IpConnectivityManager::instance();
        ASSERT_NE(nullptr, settings);
        settings->setDnsServers(c.configuredServers);
        settings->setDnsPrefetchHosts(c.configuredPrefetch);
        base::Configuration::cachedDnsDomains = c.optionDomains;
        library->getSystemData()->getSecureStore()->setGlobal(config::GlobalKey_DomainNameCache,
                                                              c.storedDomains);
        library->updateDnsConfiguration();
        net::DnsManager::Config applied;
        net::DnsManager::getConfig(applied);
        EXPECT_EQ(c.servers, applied.servers);
        EXPECT_EQ(c.prefetch, applied.prefetchHosts);
    }
    base::Configuration::cachedDnsDomains.clear();
}

// Only configurations with a priority of their own ask the device, and take
// its answer, zero included.
TEST_F(ZokLibTest, ThreadPrioritiesComeFromTheDevice) {
    const char* const names[] = {
        "ZEQ_POOL", "MESSAGE_SENDER",      "ZELP_HEARTBEAT_SENDER", "ZELP_PLAYDATA_SENDER",
        "ZEQ_QUIT", "MC_SUBTITLE_MANAGER", "HTTP_DOWNLOADER",       "PERIODIC_WORKER",
        "MC_EVENT", "MC_PUMPING",          "HTTPREQUEST_MANAGER"};
    std::map<std::string, unsigned char> saved;
    for (const char* name : names)
        if (base::ThreadConfig* config = base::ThreadConfig::find(name)) {
            saved[name] = config->getPriority();
            config->setPriority(0);
        }
    base::ThreadConfig* worker = base::ThreadConfig::find("PERIODIC_WORKER");
    base::ThreadConfig* downloader = base::ThreadConfig::find("HTTP_DOWNLOADER");
    ASSERT_TRUE(worker && downloader);

    build();
    EXPECT_TRUE(deviceLib->system->asked().empty());

    library.reset();
    makeDeviceLib();
    worker->setPriority(3);
    downloader->setPriority(4);
    deviceLib->system->priorityAnswer = 0;
    build();
    EXPECT_EQ((std::vector<int32_t>{7, 8}), deviceLib->system->asked());
    EXPECT_EQ(0, worker->getPriority());
    EXPECT_EQ(0, downloader->getPriority());
    for (const auto& entry : saved) base::ThreadConfig::find(entry.first)->setPriority(entry.second);
}

TEST_F(ZokLibTest, EsnPrefix) {
    const struct {
        const char* esn;
        const char* prefix;
    } cases[] = {{"SDK-0123456789ABC", "SDK-"}, {"ABCDEFGHIJKLMN", "ABCDEFGHIJ"}, {"ABC", "ABC"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.esn);
        library.reset();
        makeDeviceLib(std::string("esn=") + c.esn + "\n");
        build();
        EXPECT_EQ(c.prefix, library->getEsnPrefix());
    }
}

TEST_F(ZokLibTest, ClearCredentialsEmptiesTheAccountInOneWrite) {
    build();
    activate();
    config::SystemData& data = *library->getSystemData();
    const std::string account = data.getCurrentDeviceAccount();
    ASSERT_FALSE(data.getCTicket(account).empty());
    const int before = deviceLib->system->stores();
    library->clearCredentials(false, std::string());
    EXPECT_EQ(before + 1, deviceLib->system->stores());
    EXPECT_TRUE(data.getCTicket(account).empty());
    EXPECT_TRUE(library->getDeviceAccounts()->findValidAccount(true).empty());
}

// The root script object builds the library through the factory when the
// hub starts, and the hub's shutdown stops it.
TEST_F(ZokLibTest, TheHubBuildsStartsAndShutsDownTheLibrary) {
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
    ZokLibConfiguration::zelpUrl = url;
    IZokLib::setFactory(ZokLib::factory());
    base::Configuration::logFile.clear();
    base::Configuration::telnetDisabled = true;
    auto hub = std::make_unique<zeq::ZEQ>();
    ASSERT_TRUE(hub->init());
    hub->start();
    const std::shared_ptr<ZokLib> started = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib());
    ASSERT_NE(nullptr, started);
    EXPECT_EQ(url, started->getSystemData()->getZelpUrl());
    EXPECT_NE(nullptr, started->getPeriodicWorker());
    EXPECT_TRUE(hub->shutdown());
    EXPECT_EQ(nullptr, started->getPeriodicWorker());
    hub.reset();
    IZokLib::setFactory(IZokLib::Factory());
    ZokLibConfiguration::zelpUrl.clear();
}

}  // namespace
}  // namespace quorvex
