// The script engine in a running UI application: the bridge scripts come
// from the local backend, pages from a real nginx, and a page that cannot
// be had or throws ends on the error page with its error data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "PeerProcess.h"
#include "ScriptAppFixture.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::ScopedRecordingSink;

class ScriptEngineTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        test::ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        site = servePages({{"page.js", "var pageLoaded = true; var pageLocation = zoka_platform.location();"},
                           {"other.js", "var otherLoaded = true;"},
                           {"throws.js", "var before = 1; throw new Error('page failed');"}});
        ASSERT_FALSE(site.empty());
    }

    void load(const std::string& url) {
        onUi([&] { engine().load(url); });
    }

    // The error data the error page's script was given.
    base::Variant errorPage() {
        if (!waitForScript("typeof zoka === 'object' && typeof zoka.errorPage === 'object'"))
            return base::Variant();
        return eval("zoka.errorPage");
    }

    std::string site;
};

TEST_F(ScriptEngineTest, StartRunsBothBridgeScriptsOnceAndTheBackChannelSyncsTheTree) {
    EXPECT_FALSE(onUi([&] { return engine().isStarted(); }));
    EXPECT_TRUE(eval("1 + 1").isNull()) << "a stopped engine evaluates nothing";

    onUi([&] {
        engine().load("");
        engine().start();
    });
    EXPECT_TRUE(onUi([&] { return engine().isStarted(); }));
    EXPECT_EQ("function", eval("typeof zoka.setupBackchannel").string());
    EXPECT_EQ("object", eval("typeof zoka.partner").string());
    EXPECT_TRUE(eval("zoka_platform.jscBridgeEnabled()").boolean());
    // The bridge opened the back channel; a second init in the context is
    // refused.
    EXPECT_TRUE(eval("zoka_platform.jscBridgeInit(function () {})").isNull());
    ASSERT_TRUE(waitForScript("zoka.isReady()"));
    EXPECT_EQ("object", eval("typeof zoka.system").string()) << "the hub's objects reach the tree";

    const std::set<std::string> sources = onUi([&] { return engine().sources(); });
    EXPECT_TRUE(sources.count(ScriptEngine::localScriptUrl("/js/QuorvexBridge.js")));
    EXPECT_TRUE(sources.count(ScriptEngine::localScriptUrl("/js/PartnerBridge.js")));
    EXPECT_FALSE(sources.count("ScriptEngine::start")) << "only names with a scheme";

    // Each load is a fresh context.
    EXPECT_TRUE(eval("var marker = 5; marker === 5").boolean());
    onUi([&] { engine().restart(); });
    EXPECT_EQ("undefined", eval("typeof marker").string());
    onUi([&] { engine().stop(); });
    EXPECT_FALSE(onUi([&] { return engine().isStarted(); }));
}

TEST_F(ScriptEngineTest, PageLoadsAfterTheBridgeScriptsAndBecomesTheLocation) {
    load(site + "/page.js");
    ASSERT_TRUE(waitForScript("typeof pageLoaded !== 'undefined' && pageLoaded"));
    EXPECT_EQ(site + "/page.js", eval("pageLocation").string());
    EXPECT_EQ(site + "/page.js", onUi([&] { return application.load()->currentUrl(); }));
    EXPECT_TRUE(onUi([&] { return engine().sources().count(site + "/page.js") == 1; }));
}

TEST_F(ScriptEngineTest, ACompletionAfterAnotherLoadIsIgnored) {
    onUi([&] {
        engine().load(site + "/page.js");
        engine().load(site + "/other.js");
    });
    ASSERT_TRUE(waitForScript("typeof otherLoaded !== 'undefined'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ("undefined", eval("typeof pageLoaded").string());
}

TEST_F(ScriptEngineTest, FailedPagesGiveTheirErrorData) {
    const struct {
        const char* name;
        std::string url;
        const char* category;
        const char* statusCode;  // as the page's literal gives it; "" for none, null: the network's own
        const char* description;
        bool criticalLog;
    } cases[] = {
        {"missing page", site + "/missing.js", "Network", "404", "HttpError", true},
        {"page throws", site + "/throws.js", "Script", "-1", "Exception was thrown while evaluating JS",
         true},
        {"HTML elsewhere", site + "/index.html", "URL", "",
         "Requesting an HTML page in a JS-only environment", false},
        {"refused port", "http://127.0.0.1:9/page.js", "Network", nullptr, "ConnectError", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRecordingSink records;
        load(c.url);
        const base::Variant data = errorPage();
        ASSERT_FALSE(data.isNull());
        EXPECT_EQ(c.category, data.mapString("category"));
        EXPECT_EQ(c.url, data.mapString("url"));
        if (c.statusCode && *c.statusCode) {
            EXPECT_EQ(c.statusCode, data.mapString("statusCode"));
        } else if (c.statusCode) {
            EXPECT_TRUE(data["statusCode"].isNull());
        }
        EXPECT_EQ(c.description, data.mapString("description"));
        bool critical = false;
        for (const base::Log::Message& record : records->records())
            if (record.type == "networkerror" && record.marked && record.level == 50 &&
                record.text.find(c.url) != std::string::npos)
                critical = true;
        EXPECT_EQ(c.criticalLog, critical);
        // The next case starts from a page without error data.
        onUi([&] { engine().load(""); });
    }
}

TEST_F(ScriptEngineTest, HtmlOnTheLocalBackendIsLeftAloneAndUpperCaseIsRequested) {
    load(ScriptEngine::localScriptUrl("/html/start.html"));
    EXPECT_FALSE(onUi([&] { return engine().isStarted(); }));

    // Not refused as HTML: requested as the page script (and missing).
    load(site + "/PAGE.HTML");
    const base::Variant data = errorPage();
    EXPECT_EQ("Network", data.mapString("category"));
    EXPECT_EQ("404", data.mapString("statusCode"));
}

TEST_F(ScriptEngineTest, EvaluationResultsAndExceptions) {
    onUi([&] { engine().load(""); });
    base::Variant exception;
    EXPECT_EQ(3.0, eval("1 + 2", &exception).real());
    EXPECT_TRUE(exception.isNull());
    EXPECT_TRUE(eval("throw 'plain'", &exception).isNull());
    EXPECT_EQ("plain", exception.string());
    eval("throw {code: 7}", &exception);
    EXPECT_EQ(7.0, exception["code"].real());
    EXPECT_TRUE(onUi([&] { return engine().evaluate(nullptr, 0, "x", nullptr).isNull(); }));
    EXPECT_TRUE(onUi([&] { return engine().evaluate("", "x").isNull(); }));
    // Texts with NUL bytes and non-ASCII characters arrive whole.
    const std::string text("'a\0b\xc3\xa9'.length", 14);
    EXPECT_EQ(4.0, onUi([&] { return engine().evaluate(text, "x"); }).real());
    EXPECT_FALSE(onUi([&] { return engine().dumpHeap(); }).empty());
}

// The guards on large allocations leave what typed arrays and buffers do
// within the budget as it was.
TEST_F(ScriptEngineTest, GuardedBuffersAndTypedArraysBehaveAsBefore) {
    onUi([&] { engine().load(""); });
    const char* const cases[] = {
        "new Float64Array(4).length === 4",
        "new Uint8Array([1, 2, 3]).join() === '1,2,3'",
        "new Int16Array(new Set([5, 6])).join() === '5,6'",
        "new Float32Array({length: 2, 0: 1.5, 1: 2.5}).join() === '1.5,2.5'",
        "new Uint8Array(new ArrayBuffer(8), 2, 4).length === 4",
        "new Uint8Array(new Int8Array([-1])).join() === '255'",
        "new BigInt64Array([1n, 2n]).join() === '1,2'",
        "new Float64Array(2) instanceof Float64Array && Float64Array.prototype.constructor === Float64Array",
        "new Float64Array(2).constructor === Float64Array && new ArrayBuffer(1).constructor === ArrayBuffer",
        "(function () { class S extends Uint8Array {} var s = new S(3); return s instanceof S && s.length "
        "=== 3; })()",
        "Uint8Array.from([1, 2]).join() === '1,2' && new Uint8Array([1, 2, 3]).subarray(1).join() === '2,3'",
        "new Uint8Array([1, 2]).map(function (x) { return x * 2; }).join() === '2,4'",
        "Float64Array.BYTES_PER_ELEMENT === 8 && Float64Array.name === 'Float64Array'",
        "(function () { var b = new ArrayBuffer(4, {maxByteLength: 8}); b.resize(8); return b.byteLength; "
        "})() === 8",
        "new ArrayBuffer(16).transfer().byteLength === 16 && new ArrayBuffer(16).transfer(4).byteLength === "
        "4",
        "(function () { try { new Float64Array(-1); } catch (e) { return e instanceof RangeError; } })()",
        "typeof WebAssembly === 'undefined'",
    };
    for (const char* expression : cases) {
        base::Variant exception;
        EXPECT_TRUE(eval(expression, &exception).boolValue()) << expression << " " << exception.toString();
    }
}

// With every descriptor taken (a peer that holds many connections), the
// process's memory figures cannot be opened: a block just past the whole
// budget is still refused. The page holds a sixteenth of the budget first:
// the budget counts from what the process held when its first page
// started, and what it gave back since (a collection's trim of the C heap)
// is room as well. No more: the race detector's shadow of what the page
// fills is resident too, four times its size, and a quarter of the budget
// took the page past the whole budget there.
TEST_F(ScriptEngineTest, ALargeBlockMeetsTheBudgetWithNoDescriptorLeft) {
    onUi([&] { engine().load(""); });
    const uint64_t budget = static_cast<uint64_t>(VelmarConfiguration::values.scriptMemoryBudget) << 20;
    const std::string ask = "(function () { var held = new Uint8Array(" + std::to_string(budget / 16) +
                            "); held.fill(1); try { new ArrayBuffer(" + std::to_string(budget + (1 << 20)) +
                            "); return 'made'; } catch (e) { return e instanceof RangeError ? 'refused' : "
                            "String(e); } })()";
    const std::string outcome = onUi([&] {
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        if (low.rlim_cur > 4096) low.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &low);
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        const base::Variant result = engine().evaluate(ask, "test://eval", nullptr);
        for (const int fd : taken) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        return result.toString();
    });
    EXPECT_EQ("refused", outcome);
}

// A page that keeps every large body its events deliver, and asks for the
// next, until its memory budget (a small one here) ends it; from its start
// it also fetches a body that a slow server sends 64 bytes at a time, 20 ms
// apart (16 MiB: it would take hours). The race detector keeps shadow memory
// for what the process touches, resident too and four times its size (one
// 16 MiB body took the runtime 256 MiB up there, past twice a 128 MiB
// budget): there the budget is five times as large, for the same bodies.
class ScriptEngineEndedPageTest : public test::ScriptAppTest {
protected:
#if defined(__SANITIZE_THREAD__)
    static constexpr int kBudgetMiB = 5 * 128;
#else
    static constexpr int kBudgetMiB = 128;
#endif

    void SetUp() override {
        options = {"--script-memory-budget", std::to_string(kBudgetMiB)};
        test::ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string pages = folder.path() + "/pages";
        ASSERT_TRUE(slowServer.startPython(quorvex::test::sourcePath("tests/peers/paced_body_peer.py"),
                                           {"--dir", pages}));
        slowLog = slowServer.readValue("log");
        site = servePages(
            {{"bodies.js",
              "var held = [];"
              "zoka.whenReady(function () {"
              "  var base = String(zoka_platform.location()).replace(/[^\\/]*$/, '');"
              "  zoka.velmar.invoke('startRequest', {url: 'http://127.0.0.1:" +
                  std::to_string(slowServer.port()) +
                  "/trickle/large.txt', id: 0});"
                  "  function ask() {"
                  "    zoka.velmar.invoke('startRequest', {url: base + 'large.txt?n=' + held.length,"
                  "                                        id: held.length + 1});"
                  "  }"
                  "  zoka.velmar.addEventListener('requestFinished', function (event) {"
                  "    if (event.data.id === 0) return;"
                  "    held.push(event.data.data);"
                  "    ask();"
                  "  });"
                  "  ask();"
                  "});"},
             {"large.txt", std::string(16 << 20, 'a')}});
        ASSERT_FALSE(site.empty());
        onUi([&] { engine().load(site + "/bodies.js"); });
        ASSERT_TRUE(waitForScript("typeof zoka === 'object' && typeof zoka.errorPage === 'object'", 60000));
    }

    int heapSize() {
        return onUi([&] { return engine().heapSize(); });
    }

    // The slow server's log: a line per request, and one when a client went
    // before the body's end.
    std::string slowServerSaid() {
        std::ifstream log(slowLog);
        return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }

    quorvex::test::PeerProcess slowServer;
    std::string slowLog;
    std::string site;
};

// What the ended page held is collected as its error page starts (on the
// UI loop's pass after it, before the task that reads the heap), though the
// events that brought it its bodies ran deeper on the same stack: the next
// timed collection is half a minute away.
TEST_F(ScriptEngineEndedPageTest, ItsBodiesAreCollectedOnceTheErrorPageIsIn) {
    EXPECT_LT(heapSize(), 16 << 20);
}

// The body still arriving for the ended page stops arriving: its transfer
// is cancelled and its connection closed, long before the transfer's own
// time-out (30 s).
TEST_F(ScriptEngineEndedPageTest, ItsTransfersStillUnderWayAreCancelled) {
    ASSERT_EQ(slowServerSaid().rfind("/trickle/large.txt ", 0), 0u) << slowServerSaid();
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] { return slowServerSaid().find("\ngone /trickle/large.txt after ") != std::string::npos; },
        10000))
        << slowServerSaid();
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
