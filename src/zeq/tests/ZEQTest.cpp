#include "ZEQ.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "LoopbackPort.h"
#include "SecretMembers.h"
#include "TelnetConsole.h"
#include "Thread.h"
#include "Time.h"
#include "ZEQSendJob.h"
#include "ZeqTestSupport.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::HubFixture;
using test::map;
using test::RecordingConnection;
using test::Widget;

int64_t elapsedSince(int64_t start) {
    return static_cast<int64_t>(base::Time::monoMS()) - start;
}

// An object that handles requests on the posting thread and counts them.
class Immediate : public test::Plain {
public:
    Immediate() : Plain("immediate") {}
    bool handlesSynchronously(const Request&) override { return true; }
    Variant handleRequest(const Request&) override {
        ++handled;
        handledOn = std::this_thread::get_id();
        return Variant(true);
    }
    std::atomic<int> handled{0};
    std::thread::id handledOn;
};

// Records the consoles the hub starts.
class TelnetRecorder {
public:
    class Console : public TelnetConsole {
    public:
        explicit Console(TelnetRecorder& recorder) : m_recorder(recorder) {}
        void stop() override { ++m_recorder.stops; }

    private:
        TelnetRecorder& m_recorder;
    };

    TelnetRecorder() {
        TelnetConsole::setFactory([this](int port) {
            ports.push_back(port);
            return std::make_shared<Console>(*this);
        });
    }
    ~TelnetRecorder() { TelnetConsole::setFactory(TelnetConsole::Factory()); }

    std::vector<int> ports;
    std::atomic<int> stops{0};
};

TEST(ZEQTest, InstanceAndStatusFollowTheHubsLife) {
    test::HubSettings settings;
    EXPECT_EQ(nullptr, ZEQ::instance());
    {
        ZEQ hub;
        EXPECT_EQ(&hub, ZEQ::instance());
        EXPECT_EQ(ZEQ::Stopped, ZEQ::status());
        EXPECT_FALSE(hub.shutdown());
        ASSERT_TRUE(hub.init());
        EXPECT_EQ(ZEQ::Running, ZEQ::status());
        EXPECT_FALSE(hub.init());
        EXPECT_TRUE(hub.findObject("zoka"));
        EXPECT_TRUE(hub.shutdown());
        EXPECT_EQ(ZEQ::Stopped, ZEQ::status());
        EXPECT_FALSE(hub.shutdown());
        EXPECT_FALSE(hub.root());
        EXPECT_FALSE(hub.findObject("zoka"));
        // A hub that ran down starts again.
        ASSERT_TRUE(hub.init());
        EXPECT_TRUE(hub.shutdown());
    }
    EXPECT_EQ(nullptr, ZEQ::instance());
}

TEST(ZEQTest, InitRefusals) {
    struct Case {
        const char* traceAreas;
        bool dataPathMissing;
        const char* out;
        const char* err;
    } cases[] = {
        {"", true, "", ""},
        {"list", false, "Traceareas:\n", ""},
        {"ZEQ,nosucharea", false, "Traceareas:\n", "Couldn't initialize trace areas with 'ZEQ,nosucharea'\n"},
    };
    for (const Case& c : cases) {
        test::HubSettings settings;
        ZokConfiguration::traceAreas = c.traceAreas;
        if (c.dataPathMissing) base::Configuration::dataPath = settings.data.path() + "/missing";
        ZEQ hub;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(hub.init()) << c.traceAreas;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, out.find(c.out)) << out;
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(ZEQ::Stopped, ZEQ::status());
        EXPECT_FALSE(hub.root());
    }
}

TEST(ZEQTest, TraceAreaListingNamesAreasAndGroups) {
    test::HubSettings settings;
    ZokConfiguration::traceAreas = "list";
    ZEQ hub;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(hub.init());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("\n  ZEQ\n"));
    EXPECT_NE(std::string::npos, out.find("Tracearea Groups:\n"));
    EXPECT_NE(std::string::npos, out.find("\n  zeqd: EVENTCONNECTION,"));
}

TEST(ZEQTest, ValidTraceAreasAreApplied) {
    HubFixture fixture;
    ZokConfiguration::traceAreas = "zeq";
    EXPECT_TRUE(fixture.hub->init());
    EXPECT_TRUE(TRACE_ZEQ.enabled);
    EXPECT_TRUE(TRACE_EVENTCONNECTION.enabled);
    EXPECT_FALSE(TRACE_HTTP.enabled);
    base::TraceAreas::parse("").apply(base::TraceAreas::Replace);
}

TEST(ZEQTest, RequestErrorsAreLoggedWithTheirTexts) {
    HubFixture fixture;
    auto widget = std::make_shared<Widget>("w");
    struct Case {
        Variant request;
        const char* log;
    } cases[] = {
        {map({{"method", "m"}}), "Invalid request: {\"method\":\"m\"}\n"},
        {Variant("zoka"), "Invalid request: \"zoka\"\n"},
        {map({{"object", ""}, {"method", "m"}}),
         "protocol error, no object value in request\nprotocol error: {\"method\":\"m\",\"object\":\"\"}\n"},
        {map({{"object", "zoka.none"}, {"method", "m"}, {"passwd", "hunter2"}}),
         "protocol error, no object called zoka.none\n"
         "protocol error: {\"method\":\"m\",\"object\":\"zoka.none\",\"passwd\":\"<hidden>\"}\n"},
        {map({{"object", "zoka.w"}, {"method", "m"}}), "w has no method called m\n"},
    };
    {
        test::ScopedRecordingSink log;
        EXPECT_EQ(Variant(false),
                  fixture.hub->processRequest(Request(map({{"object", "zoka"}, {"method", "m"}}), 1)));
        EXPECT_EQ("Invalid request. No zoka root\nprotocol error: {\"method\":\"m\",\"object\":\"zoka\"}\n",
                  log->joined(TRACE_ZEQ));
    }
    ASSERT_TRUE(fixture.hub->init());
    ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        EXPECT_EQ(Variant(false), fixture.hub->processRequest(Request(c.request, 1)));
        EXPECT_EQ(c.log, log->joined(TRACE_ZEQ)) << c.request.toString();
    }
}

TEST(ZEQTest, ANumericObjectIsLookedUpUnderItsText) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    auto widget = std::make_shared<Widget>("w");
    fixture.hub->registerObject("5", widget);
    EXPECT_EQ(Variant(true),
              fixture.hub->processRequest(Request(map({{"object", 5}, {"method", "pair"}}), 1)));
    EXPECT_EQ(std::vector<int>({Widget::Pair}), widget->calls());
}

TEST(ZEQTest, PostedRequestsWithoutARootOrTargetAreDroppedWithAMessage) {
    HubFixture fixture;
    {
        test::ScopedRecordingSink log;
        fixture.hub->postRequest(Request(map({{"object", "zoka"}, {"method", "m"}}), 1));
        EXPECT_EQ("Invalid request. No zoka root\n", log->joined(TRACE_ZEQ));
    }
    ASSERT_TRUE(fixture.hub->init());
    test::ScopedRecordingSink log;
    fixture.hub->postRequest(Request(map({{"object", "zoka.none"}, {"method", "m"}, {"pin", "1"}}), 1));
    EXPECT_EQ(
        "protocol error, no object called zoka.none\n"
        "protocol error: {\"method\":\"m\",\"object\":\"zoka.none\",\"pin\":\"<hidden>\"}\n"
        "protocol error. Can't find object. "
        "{\"method\":\"m\",\"object\":\"zoka.none\",\"pin\":\"<hidden>\"}\n",
        log->joined(TRACE_ZEQ));
    // The system objects only.
    EXPECT_EQ(10, fixture.hub->root()->childCount());
    EXPECT_EQ("", log->joined(TRACE_THREADPOOL));
}

TEST(ZEQTest, RequestsRunOnThePoolAndRepliesReachEveryAdmittingConnection) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    fixture.stripSystemObjects();
    auto widget = std::make_shared<Widget>("w");
    ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
    auto all = fixture.connect("all");
    auto elsewhere = fixture.connect("elsewhere", {"zoka.other"});
    auto excluded = fixture.connect("excluded", {}, {"zoka.w"});
    std::thread::id writer;
    all->onWrite([&](const Response&) { writer = std::this_thread::get_id(); });
    fixture.hub->postRequest(Request(map({{"object", "zoka.w"}, {"method", "echo"}, {"value", "v"}}), 1));
    all->waitForWrites(5);  // its sync holds the root and the widget
    EXPECT_NE(std::this_thread::get_id(), writer);
    EXPECT_EQ("Event zoka.w echoed v", all->lines().back());
    EXPECT_EQ(1, fixture.hub->sendResponse(Response::event("zoka.w", "direct", 1, 1)));
    EXPECT_EQ(3, fixture.hub->sendResponse(Response::event("", "global", 1, 1)));
    EXPECT_EQ(3u, elsewhere->writeCount());
    EXPECT_EQ(4u, excluded->writeCount());
}

TEST(ZEQTest, SynchronousObjectsAreHandledOnThePostingThreadEvenWithoutPoolThreads) {
    HubFixture fixture;
    ZokConfiguration::zeqThreadPoolThreadCount = 0;
    ASSERT_TRUE(fixture.hub->init());
    auto immediate = std::make_shared<Immediate>();
    auto widget = std::make_shared<Widget>("w");
    ASSERT_TRUE(fixture.hub->addObject("zoka", immediate));
    ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
    fixture.hub->postRequest(Request(map({{"object", "zoka.immediate"}, {"method", "m"}}), 1));
    EXPECT_EQ(1, immediate->handled);
    EXPECT_EQ(std::this_thread::get_id(), immediate->handledOn);
    // Without pool threads the other requests wait until shutdown drops them.
    fixture.hub->postRequest(Request(map({{"object", "zoka.w"}, {"method", "pair"}}), 1));
    EXPECT_TRUE(fixture.hub->shutdown());
    EXPECT_TRUE(widget->calls().empty());
}

TEST(ZEQTest, SendJobDescriptionMasksSecrets) {
    Variant request = map({{"object", "zoka"}, {"method", "quit"}});
    EXPECT_EQ("Method flags: 1 {\"method\":\"quit\",\"object\":\"zoka\"}",
              ZEQSendJob(Request(request, 1), nullptr).description());
    request =
        map({{"object", "zoka.storage"}, {"property", "x"}, {"value", map({{"serverkey", "K"}, {"a", 1}})}});
    EXPECT_EQ(
        "SetProperty flags: 0 "
        "{\"object\":\"zoka.storage\",\"property\":\"x\",\"value\":{\"a\":1,\"serverkey\":"
        "\"<hidden>\"}}",
        ZEQSendJob(Request(request, 0), nullptr).description());
    SecretMembers::add("laterSecret");
    EXPECT_EQ("Invalid flags: 7 {\"LATERSECRET\":\"<hidden>\"}",
              ZEQSendJob(Request(map({{"LATERSECRET", "x"}}), 7), nullptr).description());
    // A payload stands as its size, at any depth.
    request = map(
        {{"object", "zoka.oxta"},
         {"method", "encrypt"},
         {"data", std::string(300, 'p')},
         {"list", Variant(Variant::Array{Variant(std::string(257, 'q')), Variant(std::string(256, 'r'))})}});
    EXPECT_EQ("Method flags: 1 {\"data\":\"<300 bytes>\",\"list\":[\"<257 bytes>\",\"" +
                  std::string(256, 'r') + "\"],\"method\":\"encrypt\",\"object\":\"zoka.oxta\"}",
              ZEQSendJob(Request(request, 1), nullptr).description());
}

// An object whose method holds the pool thread until released.
class Holding : public test::Plain {
public:
    Holding() : Plain("holding") {}
    Variant handleRequest(const Request&) override {
        worker = base::Thread::CurrentThread();
        entered.set_value();
        release.get_future().wait();
        return Variant(true);
    }
    std::atomic<base::Thread*> worker{nullptr};
    std::promise<void> entered;
    std::promise<void> release;
};

// A request queued behind a busy pool goes to the object registered under
// its path when it runs, not the one found when it was posted: the pool
// reuses that lookup only while the registry is unchanged.
TEST(ZEQTest, AQueuedRequestGoesToTheObjectRegisteredWhenItRuns) {
    enum Change { None, Removed, Replaced, Unrelated };
    const struct {
        Change change;
        bool firstCalled;
        bool secondCalled;
    } cases[] = {
        {None, true, false}, {Removed, false, false}, {Replaced, false, true}, {Unrelated, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        HubFixture fixture;
        ZokConfiguration::zeqThreadPoolThreadCount = 1;
        ASSERT_TRUE(fixture.hub->init());
        auto holding = std::make_shared<Holding>();
        auto first = std::make_shared<Widget>("w");
        auto second = std::make_shared<Widget>("w");
        auto done = std::make_shared<Widget>("done");
        ASSERT_TRUE(fixture.hub->addObject("zoka", holding));
        ASSERT_TRUE(fixture.hub->addObject("zoka", first));
        ASSERT_TRUE(fixture.hub->addObject("zoka", done));
        fixture.hub->postRequest(Request(map({{"object", "zoka.holding"}, {"method", "m"}}), 1));
        holding->entered.get_future().wait();
        fixture.hub->postRequest(Request(map({{"object", "zoka.w"}, {"method", "pair"}}), 1));
        if (c.change == Removed || c.change == Replaced) {
            ASSERT_TRUE(fixture.hub->removeObject("zoka.w"));
        }
        if (c.change == Replaced) {
            ASSERT_TRUE(fixture.hub->addObject("zoka", second));
        }
        if (c.change == Unrelated) {
            ASSERT_TRUE(fixture.hub->addObject("zoka", std::make_shared<Widget>("x")));
        }
        fixture.hub->postRequest(Request(map({{"object", "zoka.done"}, {"method", "pair"}}), 1));
        test::ScopedRecordingSink log;
        holding->release.set_value();
        // One pool thread: the requests run in order.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (done->calls().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(done->calls().empty());
        EXPECT_EQ(c.firstCalled, !first->calls().empty());
        EXPECT_EQ(c.secondCalled, !second->calls().empty());
        EXPECT_EQ(c.change == Removed,
                  log->joined(TRACE_ZEQ).find("no object called zoka.w") != std::string::npos);
    }
}

// A request queued behind a busy pool when the hub begins to shut down is
// served, not dropped with the queue: the application posts its last cookie
// write as it quits, and the hub's shutdown follows at once.
TEST(ZEQTest, ARequestQueuedBeforeAShutdownIsServed) {
    HubFixture fixture;
    ZokConfiguration::zeqThreadPoolThreadCount = 1;
    ASSERT_TRUE(fixture.hub->init());
    auto holding = std::make_shared<Holding>();
    auto widget = std::make_shared<Widget>("w");
    ASSERT_TRUE(fixture.hub->addObject("zoka", holding));
    ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
    fixture.hub->postRequest(Request(map({{"object", "zoka.holding"}, {"method", "m"}}), 1));
    holding->entered.get_future().wait();
    fixture.hub->postRequest(Request(map({{"object", "zoka.w"}, {"method", "pair"}}), 1));
    // The pool's one thread is let go once the shutdown has begun.
    std::thread releaser([&] {
        while (ZEQ::status() != ZEQ::ShuttingDown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holding->release.set_value();
    });
    EXPECT_TRUE(fixture.hub->shutdown());
    releaser.join();
    EXPECT_EQ(std::vector<int>{Widget::Pair}, widget->calls());
}

// The description of a running request is built when the thread listing
// asks for the pool thread's status, and it is still masked, its payload
// shown as a size.
TEST(ZEQTest, TheThreadListingShowsARunningRequestMasked) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    auto holding = std::make_shared<Holding>();
    ASSERT_TRUE(fixture.hub->addObject("zoka", holding));
    fixture.hub->postRequest(Request(map({{"object", "zoka.holding"},
                                          {"method", "m"},
                                          {"cticket", "TICKET-SECRET"},
                                          {"data", std::string(1000, 'p')}}),
                                     1));
    holding->entered.get_future().wait();
    ASSERT_NE(nullptr, holding->worker.load());
    const std::string status = holding->worker.load()->GetStatusText();
    holding->release.set_value();
    EXPECT_EQ(
        "Method flags: 1 {\"cticket\":\"<hidden>\",\"data\":\"<1000 bytes>\",\"method\":\"m\",\"object\":"
        "\"zoka.holding\"}",
        status);
}

TEST(ZEQTest, APoolThatIsFullRefusesWithTheMaskedDescription) {
    HubFixture fixture;
    ZokConfiguration::zeqThreadPoolThreadCount = 0;
    ASSERT_TRUE(fixture.hub->init());
    ASSERT_TRUE(fixture.hub->addObject("zoka", std::make_shared<Widget>("w")));
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(fixture.hub->postRequest(Request(map({{"object", "zoka.w"}, {"method", "pair"}}), 1)));
    test::ScopedRecordingSink log;
    EXPECT_FALSE(fixture.hub->postRequest(
        Request(map({{"object", "zoka.w"}, {"method", "pair"}, {"cticket", "T"}}), 1)));
    EXPECT_EQ(
        "Too many outstanding jobs (500). Ignoring job. Method flags: 1 "
        "{\"cticket\":\"<hidden>\",\"method\":\"pair\",\"object\":\"zoka.w\"}\n",
        log->joined(TRACE_THREADPOOL));
}

TEST(ZEQTest, RequestsAfterShutdownBeganDisappearSilently) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    auto widget = std::make_shared<Widget>("w");
    ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
    // The connection's removal during shutdown is the moment to post.
    std::string during;
    class Probe : public RecordingConnection {
    public:
        Probe(ZEQ& hub, std::string& log) : RecordingConnection("probe"), m_hub(hub), m_log(log) {}
        void finish() override {
            m_log = test::loggedDuring([&] {
                m_hub.postRequest(Request(map({{"object", "zoka.w"}, {"method", "pair"}}), 1));
            });
        }

    private:
        ZEQ& m_hub;
        std::string& m_log;
    };
    fixture.hub->addEventConnection(std::make_shared<Probe>(*fixture.hub, during));
    EXPECT_TRUE(fixture.hub->shutdown());
    EXPECT_EQ("", during);
    EXPECT_TRUE(widget->calls().empty());
}

TEST(ZEQTest, ConnectionsAddedBeforeInitGetNoSync) {
    HubFixture fixture;
    auto early = fixture.connect("early");
    EXPECT_EQ(0u, early->writeCount());
    ASSERT_TRUE(fixture.hub->init());
    fixture.stripSystemObjects();
    fixture.hub->sendResponse(Response::event("", "queued", 1, 1));
    EXPECT_EQ(0u, early->writeCount());
    // Another connection's sync reaches every connection: the early one
    // takes it as its own and then delivers what it queued.
    auto late = fixture.connect("late");
    // Before start the root has no library: its properties read as null.
    const std::vector<std::string> sync = {
        "ObjectSyncStart  ObjectSyncStart null",
        "ObjectSync zoka  {\"debug\":null,\"options\":null,\"started\":null,\"zelpUrl\":null}",
        "ObjectSyncComplete  ObjectSyncComplete null"};
    EXPECT_EQ(sync, late->lines());
    EXPECT_EQ(std::vector<std::string>({sync[0], sync[1], sync[2], "Event  queued 1"}), early->lines());
}

TEST(ZEQTest, ARefusingConnectionIsRemovedAndFinishedOnce) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    auto good = fixture.connect("good");
    auto bad = fixture.connect("bad");
    bad->failFrom(2);
    EXPECT_EQ(1, fixture.hub->sendResponse(Response::event("", "e", 1, 1)));
    EXPECT_EQ(1, bad->finishCount());
    EXPECT_EQ(1, fixture.hub->sendResponse(Response::event("", "e", 2, 2)));
    fixture.hub->removeEventConnection(bad);
    EXPECT_EQ(1, bad->finishCount());
    fixture.hub->removeEventConnection(good);
    EXPECT_EQ(1, good->finishCount());
    EXPECT_EQ(0, fixture.hub->sendResponse(Response::event("", "e", 3, 3)));
}

TEST(ZEQTest, AddAndRemoveObjects) {
    HubFixture fixture;
    auto widget = std::make_shared<Widget>("w");
    EXPECT_FALSE(fixture.hub->addObject("zoka", widget));
    EXPECT_FALSE(fixture.hub->removeObject("zoka.w"));
    ASSERT_TRUE(fixture.hub->init());
    EXPECT_FALSE(fixture.hub->addObject("zoka.none", widget));
    EXPECT_FALSE(fixture.hub->addObject(std::shared_ptr<ZvObject>(), widget));
    EXPECT_EQ("", widget->path());
    EXPECT_TRUE(fixture.hub->addObject(fixture.hub->root(), widget));
    EXPECT_EQ(widget, fixture.hub->findObject("zoka.w"));
    EXPECT_EQ(fixture.hub.get(), widget->hub());
    EXPECT_FALSE(fixture.hub->removeObject("zoka.none"));
    EXPECT_TRUE(fixture.hub->removeObject("zoka.w"));
    EXPECT_FALSE(fixture.hub->findObject("zoka.w"));
    EXPECT_FALSE(widget->parent());
}

TEST(ZEQTest, QuitWithoutConnectionsStopsAtOnce) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    const int64_t start = static_cast<int64_t>(base::Time::monoMS());
    fixture.hub->quit();
    fixture.hub->waitForStop();
    EXPECT_LT(elapsedSince(start), 1500);
    EXPECT_FALSE(fixture.hub->root());
}

TEST(ZEQTest, RemovingTheLastQuitPendingConnectionStopsAtOnce) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    fixture.stripSystemObjects();
    auto first = fixture.connect("first");
    auto second = fixture.connect("second");
    const int64_t start = static_cast<int64_t>(base::Time::monoMS());
    fixture.hub->quit();
    EXPECT_EQ("Event  aboutToQuit null", first->lines().back());
    EXPECT_EQ("Event  aboutToQuit null", second->lines().back());
    fixture.hub->quit();  // changes nothing while a quit waits
    EXPECT_EQ(4u, first->writeCount());
    // A connection added after the quit is no acknowledgement.
    auto third = fixture.connect("third");
    fixture.hub->removeEventConnection(third);
    fixture.hub->removeEventConnection(first);
    EXPECT_EQ(ZEQ::Running, ZEQ::status());
    fixture.hub->removeEventConnection(second);
    fixture.hub->waitForStop();
    EXPECT_LT(elapsedSince(start), 1500);
}

TEST(ZEQTest, QuitStopsAfterTwoSecondsWithoutAcknowledgement) {
    HubFixture fixture;
    // Added before init, so never synchronised: "aboutToQuit" waits in its
    // queue like any other event.
    auto unsynced = fixture.connect("unsynced");
    ASSERT_TRUE(fixture.hub->init());
    const int64_t start = static_cast<int64_t>(base::Time::monoMS());
    fixture.hub->quit();
    EXPECT_EQ(0u, unsynced->writeCount());
    fixture.hub->waitForStop();
    EXPECT_GE(elapsedSince(start), 1990);
    EXPECT_EQ(1, unsynced->finishCount());
}

TEST(ZEQTest, QuitBeforeInitAnnouncesButStartsNoQuitThread) {
    HubFixture fixture;
    auto connection = fixture.connect("early");
    ASSERT_TRUE(connection->send(Response::objectSyncComplete()));
    fixture.hub->quit();
    EXPECT_EQ("Event  aboutToQuit null", connection->lines().back());
    ASSERT_TRUE(fixture.hub->init());
    fixture.hub->quit();  // still waiting for the first quit's connections
    EXPECT_EQ(2u, connection->writeCount());
    EXPECT_EQ(ZEQ::Running, ZEQ::status());
    // The early connection's removal ends that quit: the hub now runs, so
    // it stops at once.
    fixture.hub->removeEventConnection(connection);
    fixture.hub->waitForStop();
}

TEST(ZEQTest, DeletingTheHubWaitsForItsQuitThread) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    auto connection = fixture.connect("ui");
    const int64_t start = static_cast<int64_t>(base::Time::monoMS());
    fixture.hub->quit();
    // The application shuts down and deletes the hub while the quit thread
    // still waits; that thread's own shutdown then finds the hub stopped.
    EXPECT_TRUE(fixture.hub->shutdown());
    EXPECT_EQ(1, connection->finishCount());
    fixture.hub.reset();
    EXPECT_GE(elapsedSince(start), 1990);
    EXPECT_EQ(nullptr, ZEQ::instance());
    EXPECT_EQ(ZEQ::Stopped, ZEQ::status());
}

TEST(ZEQTest, ASecondShutdownWaitsForTheFirst) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    std::promise<void> entered;
    std::promise<void> release;
    class Blocking : public RecordingConnection {
    public:
        Blocking(std::promise<void>& entered, std::shared_future<void> release)
            : RecordingConnection("blocking"), m_entered(entered), m_release(release) {}
        void finish() override {
            m_entered.set_value();
            m_release.wait();
        }

    private:
        std::promise<void>& m_entered;
        std::shared_future<void> m_release;
    };
    fixture.hub->addEventConnection(std::make_shared<Blocking>(entered, release.get_future().share()));
    auto first = std::async(std::launch::async, [&] { return fixture.hub->shutdown(); });
    entered.get_future().wait();
    EXPECT_EQ(ZEQ::ShuttingDown, ZEQ::status());
    auto second = std::async(std::launch::async, [&] { return fixture.hub->shutdown(); });
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(ZEQTest, TheTelnetConsoleStartsOnlyWhenTheOperatorAllowsIt) {
    struct Case {
        bool disabled;
        int port;
        const char* address;
        std::vector<int> started;
    } cases[] = {
        {true, 9536, "10.0.0.2", {}},
        {false, 0, "10.0.0.2", {}},
        {false, 9600, "", {9600}},
        {false, 9600, "10.0.0.2", {9600}},
    };
    for (const Case& c : cases) {
        TelnetRecorder telnet;
        HubFixture fixture;
        base::Configuration::telnetDisabled = c.disabled;
        base::Configuration::telnetPort = c.port;
        fixture.hub.reset(new ZEQ);
        ASSERT_TRUE(fixture.hub->init());
        fixture.hub->startTelnetServer(c.address);
        EXPECT_EQ(c.started, telnet.ports) << c.disabled << " " << c.port;
        EXPECT_TRUE(fixture.hub->shutdown());
        EXPECT_EQ(static_cast<int>(c.started.size()), telnet.stops.load());
    }
}

TEST(ZEQTest, AServerSentAddressStartsTheConsoleOnlyOnceAndNeverWhenDisabled) {
    for (bool disabled : {true, false}) {
        TelnetRecorder telnet;
        HubFixture fixture;
        base::Configuration::telnetDisabled = true;
        base::Configuration::telnetPort = 9700;
        fixture.hub.reset(new ZEQ);
        ASSERT_TRUE(fixture.hub->init());
        base::Configuration::telnetDisabled = disabled;
        fixture.hub->startTelnetServer("");
        fixture.hub->startTelnetServer("10.0.0.2");
        fixture.hub->startTelnetServer("10.0.0.3");
        EXPECT_EQ(disabled ? std::vector<int>() : std::vector<int>({9700}), telnet.ports);
    }
}

// Several threads post requests, add and remove connections, move objects
// and send responses at once; the run ends with a quit.
using quorvex::test::unusedLoopbackPort;

// Polls until a connection to the port succeeds or fails, as wanted (false
// once the hang bound has passed).
bool waitUntilConnectable(uint16_t port, bool wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
    do {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        if (connected == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Without a test's factory the hub runs the real telnet server, which ends
// with the hub.
TEST(ZEQTest, TheDefaultConsoleIsTheTelnetServer) {
    HubFixture fixture;
    const uint16_t port = unusedLoopbackPort();
    ASSERT_NE(0, port);
    base::Configuration::telnetDisabled = false;
    base::Configuration::telnetPort = port;
    fixture.hub.reset(new ZEQ);
    ASSERT_TRUE(fixture.hub->init());
    EXPECT_TRUE(waitUntilConnectable(port, true));
    EXPECT_TRUE(fixture.hub->shutdown());
    fixture.hub.reset();
    EXPECT_TRUE(waitUntilConnectable(port, false));
}

TEST(ZEQTest, ConcurrentTrafficEndsInAQuit) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    std::vector<std::shared_ptr<Widget>> widgets;
    for (int i = 0; i < 4; ++i) {
        widgets.push_back(std::make_shared<Widget>("w" + std::to_string(i)));
        ASSERT_TRUE(hub.addObject("zoka", widgets.back()));
    }
    auto holder = std::make_shared<test::Plain>("holder");
    ASSERT_TRUE(hub.addObject("zoka", holder));
    auto steady = fixture.connect("steady");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                hub.postRequest(Request(map({{"object", "zoka.w" + std::to_string(i % 4)},
                                             {"method", "echo"},
                                             {"value", t * 100000 + i}}),
                                        1));
                if (i % 50 == 49) std::this_thread::yield();
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop) {
            auto connection = std::make_shared<RecordingConnection>("churn");
            hub.addEventConnection(connection);
            hub.sendResponse(Response::event("zoka.holder", "churn", 1, 1));
            hub.removeEventConnection(connection);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            widgets[i % 4]->setParent(i % 2 ? std::static_pointer_cast<ZvObject>(holder) : hub.root());
            widgets[(i + 1) % 4]->path();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) widgets[i % 4]->sendPropertyUpdate({0, 1, 2});
    });
    steady->waitForWrites(2000);
    hub.quit();
    hub.removeEventConnection(steady);
    hub.waitForStop();
    stop = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(hub.root());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
