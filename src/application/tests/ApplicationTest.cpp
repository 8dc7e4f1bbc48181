#include "Application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "ControlServerPeer.h"
#include "DeviceOptions.h"
#include "FPSTimer.h"
#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "IDeviceLib.h"
#include "NetworkBridge.h"
#include "PublishedApplication.h"
#include "QuitDeadline.h"
#include "Request.h"
#include "ScopedTmpdir.h"
#include "SystemBridge.h"
#include "SystemServices.h"
#include "TempDir.h"
#include "Time.h"
#include "TrelkBridge.h"
#include "WaitFor.h"
#include "WallClockStep.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace application {
namespace {

// An application whose hooks record what the system events asked of them.
class RecordingApplication : public http::HTTPApplication {
public:
    void setTrustStore(const std::string& text) override { calls.push_back("setTrustStore " + text); }
    void factoryReset() override { calls.push_back("factoryReset"); }
    void serverTimeChanged(long long seconds) override {
        calls.push_back("serverTimeChanged " + std::to_string(seconds));
    }
    void systemServicesReady() override { calls.push_back("systemServicesReady"); }
    void systemServicesConnectFailed(const std::string&) override { calls.push_back("connectFailed"); }
    void aboutToQuit() override { calls.push_back("aboutToQuit"); }
    void setUserAgentSuffix(const std::string& text) override { calls.push_back("userAgent " + text); }
    void setUiLanguage(const std::string& text) override { calls.push_back("uiLanguage " + text); }
    void evaluate(const std::string& text) override { calls.push_back("evaluate " + text); }
    void updatedLocation(const std::string& text) override { calls.push_back("updatedLocation " + text); }
    void waitingForZeq() override { calls.push_back("waitingForZeq"); }
    std::vector<std::string> calls;
};

// The crypto library is the test process's, seeded once.
class TestApplication : public RecordingApplication {
public:
    bool initCrypto() override { return true; }
};

// Registers its objects but leaves the core library unstarted.
class UnstartedApplication : public TestApplication {
public:
    void start() override { calls.push_back("start"); }
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Configuration::dataPath = folder.path();
        AppConfiguration::resourcesPath = "resources/";
        AppConfiguration::uiUrlValue.clear();
        HTTPConfiguration::port = 0;
        HTTPConfiguration::proxyPort = 0;
        std::filesystem::create_directories(folder.path() + "/resources/js");
        std::filesystem::create_directories(folder.path() + "/var");
        folder.write("resources/js/a.js", "var x = '%x%';");
        folder.write("resources/page.html", "<p>%x%</p>");
        folder.write("var/secret", "stored credentials");
        folder.write("resources/error.js", "%ERROR_CODE%");
    }
    test::TempDir folder;
};

TEST_F(ApplicationTest, SystemEventsReachTheirHooks) {
    RecordingApplication app;
    const struct {
        int type;
        const char* text;
        const char* call;  // null: nothing
    } cases[] = {
        {Application::TrustStoreChanged, "PEM", "setTrustStore PEM"},
        {Application::TrustStoreChanged, "", nullptr},
        {Application::ServicesConnected, "", "systemServicesReady"},
        {Application::FactoryReset, "", "factoryReset"},
        {Application::ConnectFailed, "", "connectFailed"},
        {Application::UpdatedLocation, "https://a.test/", "updatedLocation https://a.test/"},
        {Application::UserAgentSuffixChanged, "UA", "userAgent UA"},
        {Application::UserAgentSuffixChanged, "", nullptr},
        {Application::WaitingForZeq, "", "waitingForZeq"},
        {Application::UiLanguageChanged, "fr", "uiLanguage fr"},
        {Application::ServerTimeChanged, "1800000000", "serverTimeChanged 1800000000"},
        // Refused: no digits, trailing garbage, before 2014, after 2100.
        {Application::ServerTimeChanged, "x", nullptr},
        {Application::ServerTimeChanged, "1800000000x", nullptr},
        {Application::ServerTimeChanged, "7", nullptr},
        {Application::ServerTimeChanged, "5000000000", nullptr},
        // Script text from the bridge is not run unless a debug build asks.
        {Application::Evaluate, "alert(1)", nullptr},
        {Application::AboutToQuit, "", "aboutToQuit"},
        {0, "x", nullptr},
        {17, "x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        app.calls.clear();
        app.systemEvent(c.type, c.text);
        if (c.call)
            EXPECT_EQ(std::vector<std::string>{c.call}, app.calls);
        else
            EXPECT_TRUE(app.calls.empty());
    }
    const uint64_t before = base::Time::now().ms();
    app.systemEvent(Application::ServerTimeChanged, "1800000000");
    EXPECT_NEAR(1800000000000.0, static_cast<double>(base::Time::now().ms()), 60000.0);
    base::Time::setCurrentTime(base::Time(before));
}

// The start-up registers its script objects under "zoka" before the base
// step; multi-device control is left out when the operator disables it.
TEST_F(ApplicationTest, ScriptObjectsRegisteredAtStartUp) {
    const bool saved = AppConfiguration::noTrelk;
    for (const bool noTrelk : {false, true}) {
        SCOPED_TRACE(noTrelk ? "no-trelk" : "default");
        zeq::test::HubSettings settings;
        AppConfiguration::noTrelk = noTrelk;
        UnstartedApplication application;
        ASSERT_TRUE(application.init());
        zeq::ZEQ* hub = application.zeq();
        ASSERT_NE(nullptr, hub);
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<SystemBridge>(hub->findObject("zoka.system")));
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<NetworkBridge>(hub->findObject("zoka.network")));
        const auto trelk = hub->findObject("zoka.trelk");
        EXPECT_EQ(noTrelk, trelk == nullptr);
        if (trelk) {
            EXPECT_NE(nullptr, std::dynamic_pointer_cast<zeq::TrelkBridge>(trelk));
        }
        EXPECT_EQ(std::vector<std::string>{"start"}, application.calls);
    }
    AppConfiguration::noTrelk = saved;
}

// The multi-device group follows the application's own options.
TEST_F(ApplicationTest, OptionsEndWithTheMultiDeviceGroup) {
    const base::ConfigurationOptions options = AppConfiguration::getOptions();
    ASSERT_GE(options.size(), 2u);
    EXPECT_STREQ("TRELK Options", options[options.size() - 2].help);
    EXPECT_STREQ("trelk-interface", options.back().longName);
    EXPECT_EQ("default", trelk::TrelkConfiguration::interfaceName);
}

// The system object's trust-store refreshes as the control server counts
// them: the first runs, a second within a minute does not unless the
// caller turns throttling off; every call still publishes the trust store.
TEST_F(ApplicationTest, TrustStoreRefreshesAreThrottled) {
    const char esn[] = "ESN-APP-TS-0001";
    const char keyHex[] = "000102030405060708090a0b0c0d0e0f";
    zeq::test::HubSettings settings;
    test::TestCa ca;
    test::PeerProcess server;
    std::string caPath;
    base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
    ASSERT_TRUE(test::startControlServer(server, ca, settings.data, caPath));
    ASSERT_EQ(R"({"ok": true})",
              server.command(std::string(R"({"op": "device", "esn": ")") + esn + R"(", "kpe": ")" + keyHex +
                             R"(", "kph": ")" + keyHex + R"("})"));
    std::filesystem::create_directories(settings.data.path() + "/system");
    settings.data.writePrivate("system/provisioning",
                               std::string("esn=") + esn +
                                   "\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\n"
                                   "kph=AAECAwQFBgcICQoLDA0ODw==\n");
    ZokLibConfiguration::zelpCert = caPath;
    ZokLibConfiguration::zelpUrl = "https://127.0.0.1:" + std::to_string(server.port());
    auto fetches = [&] {
        int count = 0;
        const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].stringValue() == "apptruststore") ++count;
        return count;
    };
    {
        TestApplication application;
        ASSERT_TRUE(application.init());
        zeq::ZEQ* hub = application.zeq();
        auto connection =
            std::make_shared<zeq::test::RecordingConnection>("ui", std::set<std::string>{"zoka.system"});
        hub->addEventConnection(connection);

        const struct {
            const char* what;
            base::Variant throttle;  // null: no argument
            int newFetches;
        } calls[] = {
            {"first call", base::Variant(), 1},
            {"again within a minute", base::Variant(), 0},
            {"throttle true", base::Variant(true), 0},
            {"throttle false", base::Variant(false), 1},
            {"throttle \"false\" as text", base::Variant("false"), 1},
            {"no argument after an unthrottled one", base::Variant(), 0},
        };
        // Property updates reach the connection on the hub's threads.
        auto published = [&] {
            int count = 0;
            for (const zeq::Response& response : connection->written())
                if (response.type == zeq::MessageType::PropertiesUpdate &&
                    response.data.type() == base::Variant::Type::StringMap &&
                    response.data.map().count("trustStore"))
                    ++count;
            return count;
        };
        auto awaitPublished = [&](int before) {
            quorvex::test::waitFor([&] { return published() != before; });
            EXPECT_GT(published(), before);
        };
        int expected = -1;
        for (const auto& call : calls) {
            SCOPED_TRACE(call.what);
            base::Variant request;
            request["object"] = "zoka.system";
            request["method"] = "updateTrustStore";
            if (!call.throttle.isNull()) request["throttle"] = call.throttle;
            const int before = fetches();
            const int publishedBefore = published();
            EXPECT_TRUE(hub->processRequest(zeq::Request(request, 1)).boolean());
            if (expected < 0) {
                // The core library's own start-up refresh may still be under
                // way; the call then waits for it, so count from after.
                EXPECT_GE(fetches(), before + call.newFetches);
                expected = fetches();
            } else {
                expected += call.newFetches;
                EXPECT_EQ(expected, fetches());
            }
            awaitPublished(publishedBefore);
        }

        // The application's own client of the system object: its first
        // request and the one after an unthrottle ask for a refresh.
        ASSERT_TRUE(application.connectSystemServices());
        const std::shared_ptr<SystemServices> services = application.systemServices();
        const struct {
            const char* what;
            bool unthrottle;
            int newFetches;
        } clientCalls[] = {
            {"the client's first request", false, 1},
            {"its next request", false, 0},
            {"after an unthrottle", true, 1},
            {"and the one after that", false, 0},
        };
        for (const auto& call : clientCalls) {
            SCOPED_TRACE(call.what);
            const int publishedBefore = published();
            if (call.unthrottle) services->unthrottleNextTrustStoreUpdate();
            services->updateTrustStore();
            awaitPublished(publishedBefore);
            expected += call.newFetches;
            EXPECT_EQ(expected, fetches());
        }
    }
    ZokLibConfiguration::zelpCert.clear();
    ZokLibConfiguration::zelpUrl.clear();
}

std::atomic<uint64_t> fpsClockMs{1500000000000};
base::Time fpsClock() {
    return base::Time(fpsClockMs.load());
}

// The counter reports once more than 999 ms have passed since the period
// began: firings per second, truncated, and the period starts again.
TEST_F(ApplicationTest, FrameRateCounter) {
    base::Time::setCurrentTimeCallback(&fpsClock);
    RecordingApplication application;
    FPSTimer timer(16, &application);
    const struct {
        const char* what;
        int firings;
        uint64_t stepMs;
        int fpsBefore, fpsAfter;  // before the last firing, after it
    } periods[] = {
        {"ten in one second", 10, 100, 0, 10},         {"999 ms is not yet a period", 3, 333, 10, 10},
        {"then one more firing ends it", 1, 1, 10, 4}, {"a slow loop", 2, 700, 4, 1},
        {"62 at the timer's interval", 63, 16, 1, 62},
    };
    for (const auto& period : periods) {
        SCOPED_TRACE(period.what);
        for (int i = 0; i < period.firings; ++i) {
            if (i == period.firings - 1) {
                EXPECT_EQ(period.fpsBefore, application.fps());
            }
            fpsClockMs += period.stepMs;
            timer.timerFired();
        }
        EXPECT_EQ(period.fpsAfter, application.fps());
    }
    base::Time::setCurrentTimeCallback(nullptr);
}

TEST_F(ApplicationTest, ServerTimeParsing) {
    EXPECT_EQ(1388534400, Application::parseServerTime("1388534400"));
    EXPECT_EQ(-1, Application::parseServerTime("1388534399"));
    EXPECT_EQ(-1, Application::parseServerTime("4102444800"));
    EXPECT_EQ(-1, Application::parseServerTime(""));
    EXPECT_EQ(-1, Application::parseServerTime("-1800000000"));
}

TEST_F(ApplicationTest, LocalUrlsAreServedFromTheResourcesOnly) {
    RecordingApplication app;
    const struct {
        std::string url;
        std::string data;      // expected content; empty: none
        std::string redirect;  // expected url afterwards, when not the same
    } cases[] = {
        // Query values are written as text of the page's language.
        {"http://localcontrol.zoka/js/a.js?x=1", "var x = '1';", ""},
        {"http://localcontrol.zoka/js/a.js?x=%27%3Balert(1)%2F%2F",
         "var x = '\\x27\\x3balert\\x281\\x29\\x2f\\x2f';", ""},
        {"http://localcontrol.zoka/page.html?x=%3Cscript%3E", "<p>&#60;script&#62;</p>", ""},
        // Decoded once: "%2541" is the text "%41", not "A".
        {"http://localcontrol.zoka/page.html?x=%2541", "<p>&#37;41</p>", ""},
        {"http://localcontrol.zoka/img/../js/a.js?x=2", "var x = '2';", ""},
        {"http://localcontrol.zoka/../var/secret?x=1", "", ""},
        {"http://localcontrol.zoka/%2e%2e/var/secret?x=1", "", ""},
        {"http://localcontrol.zoka/js/a.js", "", "file://" + folder.path() + "/resources/js/a.js"},
        {"http://localcontrol.zoka/../var/secret", "", ""},
        {"http://other.test/js/a.js?x=1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string url = c.url;
        base::DataBuffer data;
        EXPECT_TRUE(app.handleLocalUrl(nullptr, url, data));
        EXPECT_EQ(c.data, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
        EXPECT_EQ(c.redirect.empty() ? c.url : c.redirect, url);
    }
    std::string boot = "http://localcontrol.zoka/uiboot?x=1";
    base::DataBuffer data;
    app.handleLocalUrl(nullptr, boot, data);
    EXPECT_EQ(AppConfiguration::uiUrl(true), boot);
}

TEST_F(ApplicationTest, ResourcesLoadWithVariables) {
    RecordingApplication app;
    base::Variant variables;
    variables["ERROR_CODE"] = 1;
    const base::DataBuffer page = app.loadResource("error.js", variables);
    EXPECT_EQ("1", std::string(reinterpret_cast<const char*>(page.data()), page.size()));
    EXPECT_TRUE(app.loadResource("file:///etc/passwd", base::Variant()).empty());
    EXPECT_FALSE(app.loadResource(folder.path() + "/var/secret", base::Variant()).empty());
    EXPECT_TRUE(app.loadResource("missing.js", base::Variant()).empty());
    EXPECT_EQ("image/jpeg", app.mimeType("http://a.test/x/y.jpg?q=1"));
    EXPECT_EQ("", app.mimeType(""));
}

TEST_F(ApplicationTest, LibrariesWithoutServicesAreRefused) {
    RecordingApplication app;
    base::Variant nested;
    nested[size_t(0)] = "a";
    EXPECT_TRUE(app.addLibraries({}));
    EXPECT_TRUE(app.addLibraries({nested}));
    EXPECT_FALSE(app.addLibraries({nested, base::Variant("x")}));
    EXPECT_FALSE(app.sendKey("UP"));
}

TEST_F(ApplicationTest, LockFollowsTheApplicationsLife) {
    EXPECT_FALSE(Application::lock());
    {
        test::PublishedApplication<RecordingApplication> app;
        ASSERT_TRUE(Application::lock());
        Application::unlock();
        EXPECT_EQ(&app, ZokApplication::instance());
        EXPECT_GE(ZokApplication::timeSinceLocation().ms(), 0u);
        EXPECT_TRUE(app.systemValue(0).isNull());
    }
    EXPECT_FALSE(Application::lock());
    EXPECT_EQ(nullptr, ZokApplication::instance());
    EXPECT_EQ(0u, ZokApplication::timeSinceStart().ms());
}

// The device options of the runtime's command line (or of ZV_FLAGS) reach
// the capability record of the device system it starts with; a line of the
// provisioning file keeps the value it names, and without either the
// defaults hold: no video skip back, seamless switch on.
// Another thread (a signal's quit, the log's collector, a network tool)
// reaches the application only once its start-up began, never while its
// constructors still run: until then it finds none.
class HeldApplication : public TestApplication {
public:
    HeldApplication(std::atomic<bool>& building, std::atomic<bool>& release) {
        building.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(ApplicationTest, AnApplicationUnderConstructionIsReachedByNoOtherThread) {
    std::atomic<bool> building{false}, release{false};
    std::unique_ptr<HeldApplication> application;
    std::thread start([&] { application = std::make_unique<HeldApplication>(building, release); });
    ASSERT_TRUE(test::waitFor([&] { return building.load(); }));
    EXPECT_EQ(nullptr, IZokApplication::instance());
    EXPECT_EQ(nullptr, ZokApplication::instance());
    release.store(true);
    start.join();
    EXPECT_EQ(nullptr, ZokApplication::instance()) << "built, but its start-up has not begun";
    ASSERT_TRUE(application->init());
    EXPECT_EQ(application.get(), ZokApplication::instance());
    application.reset();
    EXPECT_EQ(nullptr, ZokApplication::instance());
}

TEST_F(ApplicationTest, DeviceOptionsReachTheCapabilityRecord) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* flags;         // ZV_FLAGS, null for none
        const char* provisioning;  // null for no file
        bool skipBack, seamless, pointer;
    };
    const Case cases[] = {
        {"defaults", {}, nullptr, nullptr, false, true, false},
        {"options",
         {"--dpi-support-videoskipback", "--dpi-has-pointer", "--dpi-support-videoseamlessswitch=false"},
         nullptr,
         nullptr,
         true,
         false,
         true},
        {"ZV_FLAGS", {}, "--dpi-support-videoskipback", nullptr, true, true, false},
        {"file without capability lines",
         {"--dpi-support-videoskipback"},
         nullptr,
         "esn=APP-0001\n",
         true,
         true,
         false},
        {"file lines win",
         {"--dpi-support-videoskipback", "--dpi-support-videoseamlessswitch=false"},
         nullptr,
         "supportVideoSkipBack=false\nhasPointer=true\n",
         false,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeq::test::HubSettings settings;
        if (c.provisioning) {
            std::filesystem::create_directories(settings.data.path() + "/system");
            settings.data.writePrivate("system/provisioning", c.provisioning);
        }
        if (c.flags) setenv("ZV_FLAGS", c.flags, 1);
        device::DeviceOptions::release();
        std::vector<std::string> words = {"empZOKA40"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        std::vector<const char*> argv;
        for (const std::string& word : words) argv.push_back(word.c_str());
        const bool parsed = HTTPConfiguration::init(static_cast<int>(argv.size()), argv.data(),
                                                    HTTPConfiguration::getOptions());
        unsetenv("ZV_FLAGS");
        ASSERT_TRUE(parsed);
        UnstartedApplication application;
        ASSERT_TRUE(application.init());
        const device::ISystem::Capability capability =
            device::IDeviceLib::instance()->getSystem()->getCapability();
        EXPECT_EQ(c.skipBack, capability.supportVideoSkipBack);
        EXPECT_EQ(c.seamless, capability.supportVideoSeamlessSwitch);
        EXPECT_EQ(c.pointer, capability.hasPointer);
        EXPECT_FALSE(capability.support3DVideoSkipBack);
        EXPECT_TRUE(capability.supportDrmPlaybackTransition);
        EXPECT_EQ(131072, capability.tcpReceiveBufferSize);
    }
    device::DeviceOptions::release();
}

// The system services' wait for the hub is timed on the monotonic clock: a
// wall clock stepped ahead (a time server's first answer) or back while it
// waits neither ends it before the hub is there nor stretches it past its
// 10 s when the hub never comes.
TEST_F(ApplicationTest, TheWaitForTheHubIsNotTimedByTheWallClock) {
    // A hub that comes with the third repetition of the wait, after the
    // wall clock has stepped at the second; or none at all.
    class LateHubApplication : public UnstartedApplication {
    public:
        explicit LateHubApplication(long long stepSeconds) : m_stepSeconds(stepSeconds) {}
        bool hasZeq() override { return true; }
        void waitingForZeq() override {
            if (++repetitions == 2) clock.step(m_stepSeconds);
        }
        std::atomic<int> repetitions{0};
        test::WallClockStep clock;

    private:
        const long long m_stepSeconds;
    };
    const struct {
        const char* what;
        long long stepSeconds;
        bool hubComes;
    } cases[] = {
        {"an hour ahead, the hub comes", 3600, true},
        {"half a minute back, no hub", -30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zeq::test::HubSettings settings;
        test::PublishedApplication<LateHubApplication> application(c.stepSeconds);
        std::atomic<bool> waited{false};
        std::thread starter;
        if (c.hubComes) {
            starter = std::thread([&application, &waited] {
                if (test::waitFor([&] { return application.repetitions.load() >= 3 || waited.load(); }) &&
                    !waited.load())
                    application.init();
            });
        }
        SystemServices services;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(c.hubComes, services.openEventConnection());
        const int64_t took = test::msSince(begun);
        waited.store(true);
        if (starter.joinable()) starter.join();
        services.closeEventConnection();
        // 10 s and one repetition at most, on any clock.
        EXPECT_LE(took, static_cast<int64_t>(SystemServices::kHubWaitMs) + 1000);
        if (!c.hubComes) {
            EXPECT_GE(took, static_cast<int64_t>(SystemServices::kHubWaitMs));
        }
    }
}

// A hub that comes just before the wait's 10 s are up, after its last
// repetition but one has found none, is taken: the last repetition is at the
// deadline, not a whole step after it.
TEST_F(ApplicationTest, AHubThatComesJustBeforeTheDeadlineIsTaken) {
    // The first repetition lasts until 300 ms before the deadline (less than
    // one step of the wait); the hub starts to come 20 ms after it.
    class LastMomentApplication : public UnstartedApplication {
    public:
        // Published by itself, not wrapped: its destructor joins the thread
        // that starts it before any part of the object goes.
        explicit LastMomentApplication(std::chrono::steady_clock::time_point deadline)
            : m_deadline(deadline) {
            publish();
        }
        ~LastMomentApplication() override {
            if (m_starter.joinable()) m_starter.join();
        }
        bool hasZeq() override { return true; }
        void waitingForZeq() override {
            if (++m_repetitions != 1) return;
            std::this_thread::sleep_until(m_deadline - std::chrono::milliseconds(300));
            m_starter = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                init();
            });
        }

    private:
        const std::chrono::steady_clock::time_point m_deadline;
        std::atomic<int> m_repetitions{0};
        std::thread m_starter;
    };
    zeq::test::HubSettings settings;
    const auto begun = std::chrono::steady_clock::now();
    LastMomentApplication application(begun + std::chrono::milliseconds(SystemServices::kHubWaitMs));
    SystemServices services;
    EXPECT_TRUE(services.openEventConnection());
    EXPECT_LE(test::msSince(begun), static_cast<int64_t>(SystemServices::kHubWaitMs) + 1000);
    services.closeEventConnection();
}

// A quit whose application outlives the deadline after the hub has stopped
// (its core library released): the process ends at the deadline with its
// own status, and the last flush reaches nothing that went with the library.
TEST_F(ApplicationTest, AQuitPastItsDeadlineAfterTheHubStoppedEndsWithItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto quitThenOverrun = [] {
        zeq::test::HubSettings settings;
        TestApplication application;
        if (!application.init() || !application.zeq()->getZokLib()) _exit(2);
        application.quit();
        application.zeq()->waitForStop();
        // What the deadline's guard does when the application's own end
        // does not come in time.
        zeq::QuitDeadline::expire("the end of the application");
    };
    // The child ends with _exit, past every destructor: what it makes
    // (this fixture's folder, the hub's) goes in one that this process,
    // which outlives it, removes.
    const test::TempDir childFiles;
    const test::ScopedTmpdir inChildFiles(childFiles.path());
    EXPECT_EXIT(quitThenOverrun(), ::testing::ExitedWithCode(zeq::QuitDeadline::kExitStatus),
                "Quit: the end of the application did not return within");
}

}  // namespace
}  // namespace application
}  // namespace quorvex
