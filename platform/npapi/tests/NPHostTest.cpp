#include "NPHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserExtensionVariables.h"
#include "CCDebug.h"
#include "HostLog.h"
#include "IJSObjCreation.h"
#include "Page.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace npapihost {
namespace {

// A small plug-in, linked into the test, whose script object asks the host
// for what the media plug-ins rely on:
//   offThread()   a browser call from a thread of its own (answers whether
//                 the host refused it)
//   later(fn)     fn is called through NPN_PluginThreadAsyncCall, asked
//                 for from another thread (once this call has returned)
//   now(fn)       fn is called at once, inside this call; answers what
//                 the call did ("called" or "failed")
//   origin()      the document's origin
//   app()         the application's number and text, "number:text"
//   refuse()      sets an exception and fails
//   browserClass(name)  the browser's own class of that name
//   wait(ms)      holds the plug-in thread that long, as a synchronous
//                 round trip to a framework does
NPNetscapeFuncs* gBrowser = nullptr;

NPIdentifier id(const char* name) {
    return gBrowser->getstringidentifier(name);
}

bool textResult(const std::string& text, NPVariant* result) {
    char* copy = static_cast<char*>(gBrowser->memalloc(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(text.size()), *result);
    return true;
}

struct Later {
    NPP npp;
    NPObject* function;
};

void callLater(void* data) {
    Later* later = static_cast<Later*>(data);
    NPVariant result;
    if (gBrowser->invokeDefault(later->npp, later->function, nullptr, 0, &result))
        gBrowser->releasevariantvalue(&result);
    gBrowser->releaseobject(later->function);
    delete later;
}

struct Probe : NPObject {
    NPP npp;
};

NPObject* allocate(NPP npp, NPClass*) {
    Probe* probe = new Probe;
    probe->npp = npp;
    return probe;
}
void deallocate(NPObject* object) {
    delete static_cast<Probe*>(object);
}
bool hasMethod(NPObject*, NPIdentifier name) {
    for (const char* method :
         {"offThread", "later", "now", "origin", "app", "refuse", "browserClass", "wait"})
        if (name == id(method)) return true;
    return false;
}
bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    NPP npp = static_cast<Probe*>(object)->npp;
    if (name == id("offThread")) {
        NPIdentifier got = reinterpret_cast<NPIdentifier>(1);
        std::thread([&] { got = gBrowser->getstringidentifier("elsewhere"); }).join();
        BOOLEAN_TO_NPVARIANT(got == nullptr, *result);
        return true;
    }
    if (name == id("later")) {
        if (count < 1 || !NPVARIANT_IS_OBJECT(args[0])) return false;
        Later* later = new Later{npp, gBrowser->retainobject(NPVARIANT_TO_OBJECT(args[0]))};
        std::thread([later] { gBrowser->pluginthreadasynccall(later->npp, callLater, later); }).join();
        VOID_TO_NPVARIANT(*result);
        return true;
    }
    if (name == id("now")) {
        if (count < 1 || !NPVARIANT_IS_OBJECT(args[0])) return false;
        NPVariant called;
        const bool ok = gBrowser->invokeDefault(npp, NPVARIANT_TO_OBJECT(args[0]), nullptr, 0, &called);
        if (ok) gBrowser->releasevariantvalue(&called);
        return textResult(ok ? "called" : "failed", result);
    }
    if (name == id("origin")) {
        char* origin = nullptr;
        if (gBrowser->getvalue(npp, NPNVdocumentOrigin, &origin) != NPERR_NO_ERROR || !origin) return false;
        STRINGZ_TO_NPVARIANT(origin, *result);
        return true;
    }
    if (name == id("app")) {
        int32_t number = -1;
        char text[kNPNVApplicationTextSize];
        gBrowser->getvalue(npp, static_cast<NPNVariable>(NPNVApplicationNumber), &number);
        gBrowser->getvalue(npp, static_cast<NPNVariable>(NPNVApplicationText), text);
        return textResult(std::to_string(number) + ":" + text, result);
    }
    if (name == id("browserClass") && count == 1 && NPVARIANT_IS_STRING(args[0])) {
        const NPString& text = NPVARIANT_TO_STRING(args[0]);
        NPObject* constructor = OipfJavaScript::IJSObjCreation::Instance()->GetClass(
            npp, std::string(text.UTF8Characters, text.UTF8Length));
        if (!constructor) return false;
        OBJECT_TO_NPVARIANT(constructor, *result);
        return true;
    }
    if (name == id("wait") && count == 1 && NPVARIANT_IS_INT32(args[0])) {
        std::this_thread::sleep_for(std::chrono::milliseconds(NPVARIANT_TO_INT32(args[0])));
        VOID_TO_NPVARIANT(*result);
        return true;
    }
    gBrowser->setexception(object, "probe refused");
    return false;
}

NPClass gProbeClass = {NP_CLASS_STRUCT_VERSION,
                       allocate,
                       deallocate,
                       nullptr,
                       hasMethod,
                       invoke,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

struct Instance {
    NPObject* object = nullptr;
};

NPError newInstance(NPMIMEType, NPP npp, uint16_t, int16_t, char**, char**, NPSavedData*) {
    npp->pdata = new Instance;
    return NPERR_NO_ERROR;
}
NPError destroyInstance(NPP npp, NPSavedData**) {
    Instance* instance = static_cast<Instance*>(npp->pdata);
    if (instance->object) gBrowser->releaseobject(instance->object);
    delete instance;
    return NPERR_NO_ERROR;
}
NPError getValue(NPP npp, NPPVariable variable, void* value) {
    if (variable != NPPVpluginScriptableNPObject) return NPERR_GENERIC_ERROR;
    Instance* instance = static_cast<Instance*>(npp->pdata);
    if (!instance->object) instance->object = gBrowser->createobject(npp, &gProbeClass);
    *static_cast<NPObject**>(value) = gBrowser->retainobject(instance->object);
    return NPERR_NO_ERROR;
}

const char* mimeDescription() {
    return "application/x-probe::probe";
}
NPError initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
    gBrowser = browser;
    plugin->newp = newInstance;
    plugin->destroy = destroyInstance;
    plugin->getvalue = getValue;
    return NPERR_NO_ERROR;
}

class NPHostProbePage : public ::testing::Test {
protected:
    void SetUp() override {
        PluginEntries entries;
        entries.getMIMEDescription = mimeDescription;
        entries.initialize = initialize;
        host.attach(entries);
        ASSERT_EQ(NPERR_NO_ERROR, host.initialize());
    }

    PageResult run(const std::string& script, int scriptLimitMs = 10000) {
        PageDescription page;
        page.scriptLimitMs = scriptLimitMs;
        page.url = "http://apps.example:8080/tv/index.html?x=1";
        page.appId = 7;
        page.appData = "seven";
        page.timeoutMs = quorvex::test::kHangMs;
        PageObject object;
        object.id = "probe";
        object.type = "application/x-probe";
        page.objects.push_back(object);
        page.script = "var probe = host.element('probe');" + script;
        return host.runPage(page);
    }

    NPHost host;
};

TEST_F(NPHostProbePage, TheBrowserFunctionsThePluginsRelyOn) {
    const struct {
        const char* script;
        std::string value;
    } cases[] = {
        {"host.done(probe.origin())", "\"http://apps.example:8080\""},
        {"host.done(probe.app())", "\"7:seven\""},
        {"try { probe.refuse(); host.done('no') } catch (e) { host.done(String(e.message)) }",
         "\"probe refused\""},
        {"probe.later(function() { host.done(host.onPluginThread()) })", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const PageResult result = run(c.script);
        EXPECT_TRUE(result.done) << result.error;
        EXPECT_EQ(c.value, result.value);
        EXPECT_EQ(0, result.offThreadCalls);
        EXPECT_EQ(0, result.liveObjects);
    }
}

TEST_F(NPHostProbePage, ACallOffThePluginThreadFailsAndIsCounted) {
    const PageResult result = run("host.done(probe.offThread())");
    EXPECT_EQ("true", result.value);
    EXPECT_EQ(1, result.offThreadCalls);
    EXPECT_EQ(std::vector<std::string>{"NPN_GetStringIdentifier"}, host.offThreadFunctions());
}

TEST_F(NPHostProbePage, AScriptObjectKeptByThePageOutlivesNoUnload) {
    // The page keeps the plug-in's object in a global; the unload lets go
    // of it with the instance.
    const PageResult result = run("window.kept = probe; host.done(host.liveObjects() > 0)");
    EXPECT_EQ("true", result.value);
    EXPECT_EQ(0, result.liveObjects);
    EXPECT_EQ(0, host.liveObjects());
}

// The bound is on the objects a page holds at once: objects added, used
// and removed a batch at a time are never refused, however many were
// removed before, and the 256 held at once still are.
TEST_F(NPHostProbePage, ObjectsAddedAndRemovedOneAtATimeAreNeverRefused) {
    const PageResult result =
        run("var n = 0, refused = null;"
            "function next() {"
            "  if (n === 17000) {"
            "    var held = 1;"
            "    try { for (; held <= 256; held++) host.addObject({id: 'h' + held, type: "
            "'application/x-probe'}); }"
            "    catch (e) { refused = [held, e.message]; }"
            "    host.done(refused);"
            "    return;"
            "  }"
            "  try {"
            "    host.addObject({id: 'o' + n, type: 'application/x-probe'}).browserClass('StringCollection');"
            "    host.removeObject('o' + n++);"
            "    for (var batch = 1; batch < 100; batch++, n++) {"
            "      host.addObject({id: 'o' + n, type: 'application/x-probe'});"
            "      host.removeObject('o' + n);"
            "    }"
            "  } catch (e) { host.done(['cycle', n, e.message]); return; }"
            "  setTimeout(next, 0);"
            "}"
            "next();");
    EXPECT_EQ(result.error, "");
    // With the document's own object, the 256th added is one too many.
    EXPECT_EQ(result.value, "[256,\"the page holds 256 objects already\"]");
    EXPECT_EQ(0, result.liveObjects);
}

// A script task that never yields is stopped at the page's limit, wherever
// it runs (from the document, a timer, a plug-in's call, inside a plug-in's
// call, in what the host makes of a page's value, in a promise job the
// engine runs after the host's call returned): the page ends with that stop
// as its error, whatever the rest of the task does (a call that took the
// stop for its own failure and went on included), the page closes, and the
// next page on the same host runs as usual: no stop of the ended page
// reaches it.
TEST_F(NPHostProbePage, AScriptThatNeverYieldsIsStoppedAndEndsThePage) {
    const char* const shapes[] = {
        "for (;;) {}",
        "setTimeout(function () { for (;;) {} }, 0);",
        "probe.later(function () { for (;;) { probe.origin(); } });",
        "host.log(probe.now(function () { for (;;) {} })); host.done('went on');",
        "var o = {}; Object.defineProperty(o, 'x', {get: function () { for (;;) {} }});"
        " setTimeout(function () { try { o.x; } finally { host.done('finally ran'); } }, 0);",
        "try { for (;;) {} } catch (e) { host.done('caught'); }",
        "probe.now(function () { for (;;) {} }); for (;;) {}",
        "host.log({toString: function () { for (;;) {} }}); for (;;) {}",
        // A promise job, which the engine runs when the host's call into the
        // page returns.
        "Promise.resolve().then(function () { for (;;) {} });",
        "setTimeout(function () { Promise.resolve().then(function () { for (;;) {} }); }, 0);",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        const auto started = std::chrono::steady_clock::now();
        const PageResult result = run(shape, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.value, "");
        EXPECT_EQ(result.error, "a script ran longer than 200 ms and was stopped");
        EXPECT_EQ(0, result.liveObjects);
        const PageResult next = run("setTimeout(function () { host.done(probe.origin()); }, 0);", 200);
        EXPECT_EQ(next.error, "");
        EXPECT_EQ(next.value, "\"http://apps.example:8080\"");
    }
}

// A page stopped for its limit ends: what it had waiting (timers, the
// plug-in's calls into it) never runs, and its close finds the plug-in
// thread free. The limit counts the time a script holds the page's thread,
// waiting in a plug-in's call included: a loop of calls that wait ends as
// soon after its limit as a loop that computes (measured in the same run).
TEST_F(NPHostProbePage, APageStoppedForItsLimitEndsAndRunsNothingMore) {
    const int kLimitMs = 500;
    const char kAfter[] =
        "setTimeout(function () { host.log('a timer ran after the stop'); }, 0);"
        "probe.later(function () { host.log('a plug-in call ran after the stop'); });";
    const struct {
        const char* shape;
        const char* script;
    } shapes[] = {
        {"a loop that computes", "setTimeout(function () { for (;;) {} }, 0);"},
        {"a loop of calls that wait", "setTimeout(function () { for (;;) probe.wait(20); }, 0);"},
        {"a loop of calls that wait, caught",
         "setTimeout(function () { for (;;) { try { probe.wait(20); } "
         "catch (e) {} } }, 0);"},
    };
    std::chrono::steady_clock::duration reference{};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        PageDescription page;
        page.scriptLimitMs = kLimitMs;
        page.timeoutMs = quorvex::test::kHangMs;
        PageObject object;
        object.id = "probe";
        object.type = "application/x-probe";
        page.objects.push_back(object);
        ASSERT_TRUE(host.openPage(page, error)) << error;
        EXPECT_EQ(
            host.evaluate(std::string("var probe = host.element('probe');") + shape.script + kAfter + "1"),
            "1");
        EXPECT_TRUE(host.waitDone(quorvex::test::kHangMs));
        const auto ended = std::chrono::steady_clock::now() - started;
        const PageResult result = host.closePage();
        EXPECT_EQ(result.error, "a script ran longer than 500 ms and was stopped");
        EXPECT_FALSE(host.pluginThreadStuck());
        for (const std::string& line : result.log) ADD_FAILURE() << line;
        if (reference == std::chrono::steady_clock::duration{})
            reference = ended;
        else
            EXPECT_LT(ended, reference + std::chrono::seconds(1))
                << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count() << " ms against "
                << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count() << " ms";
    }
}

// A page that drops graphs it kept long enough to grow old, then idles:
// no allocation brings a full collection on, so only the engine's own timer
// collects them, on the page's loop, which then also runs the page's
// finalization callbacks. The collector keeps what a stale word still
// points at, so the page leaves 16 lists, each dropped from its own place
// (a stale word at their holder would keep them all), and waits for nearly
// all.
TEST_F(NPHostProbePage, GarbageAPageLeavesBeforeItIdlesIsCollectedByTheEnginesTimer) {
    const PageResult result = run(
        "var collected = 0;"
        "var registry = new FinalizationRegistry(function () { collected++; });"
        "function step(size) { var list = []; for (var i = 0; i < size; ++i) list.push({n: i, s: 'x' + i});"
        "                      return list; }"
        "var kept = []; for (var k = 0; k < 16; ++k) { kept.push(step(3000)); registry.register(kept[k], k); "
        "}"
        "var steps = 0;"
        "function grow() {"
        "  if (++steps < 40) { step(50000); setTimeout(grow, 0); return; }"
        "  for (var j = 0; j < kept.length; ++j) kept[j] = null;"
        "  (function idle() { if (collected >= 14) host.done(steps); else setTimeout(idle, 50); })();"
        "}"
        "grow();");
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.done) << "nothing collected what the page left";
    EXPECT_EQ(result.value, "40");
}

// What a page keeps waiting is bounded: the function beyond the bound is
// refused with an error the page can catch, and a function that ran frees
// its place (a chain of timers runs on for ever).
TEST_F(NPHostProbePage, TheFunctionsAPageKeepsWaitingAreBounded) {
    const PageResult result =
        run("var n = 0, refused = null, ticks = 0;"
            "function tick() { if (++ticks < 1000) setTimeout(tick, 0); else host.done(refused); }"
            "try { for (; n <= 100000; n++) setTimeout(n == 99999 ? tick : function () {}, n < 99990 ? "
            "600000 : 0); }"
            "catch (e) { refused = [n, e.message]; }"
            "try { host.afterSas(function () {}); } catch (e) { refused.push(e.message); }");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.value,
              "[100000,\"the page has 100000 functions waiting already\","
              "\"the page has 100000 functions waiting already\"]");
}

// host.log keeps what fits its bounds, in bytes and in lines, and counts
// the rest.
TEST_F(NPHostProbePage, WhatAPageLogsIsBounded) {
    const struct {
        const char* shape;
        const char* script;
        size_t kept;
        const char* last;
    } shapes[] = {
        {"long lines",
         "var line = new Array(1 << 20).join('x');"
         "for (var i = 0; i < 40; i++) host.log(i < 3 ? 'short ' + i : line);",
         3 + 3, "host.log: 34 more lines left out (over 4194304 bytes or 10000 lines)"},
        {"empty lines", "for (var i = 0; i < 200000; i++) host.log('');", Page::kMaxLogLines,
         "host.log: 190000 more lines left out (over 4194304 bytes or 10000 lines)"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const PageResult result = run(std::string(shape.script) + "host.done(1);");
        EXPECT_EQ(result.error, "");
        ASSERT_EQ(result.log.size(), shape.kept + 1);
        EXPECT_EQ(result.log.back(), shape.last);
    }
}

// As a browser reads a document: a script before an object runs before the
// object's instance exists, one after it sees it, and a script may add
// objects later. The browser's own classes stay the ones it made, whatever
// the page's first script makes of their names.
TEST_F(NPHostProbePage, PageScriptRunsBeforeBetweenAndAfterItsObjects) {
    PageDescription page;
    page.url = "http://apps.example/tv/index.html";
    PagePart before, object, after;
    before.isScript = true;
    before.script =
        "var order = [host.element('probe')]; var original = StringCollection;"
        "StringCollection = function () {}; window.StringCollection = StringCollection;";
    object.object.id = "probe";
    object.object.type = "application/x-probe";
    after.isScript = true;
    after.script = "order.push(String(host.element('probe')) !== 'null');";
    page.body = {before, object, after};
    page.script =
        "var late = host.addObject({id: 'late', type: 'application/x-probe'});"
        "var again; try { host.addObject({id: 'late', type: 'application/x-probe'}); } catch (e) {"
        "  again = e.message; }"
        "var bad; try { host.addObject({type: 'application/x-probe'}); } catch (e) { bad = e.message; }"
        "var own = late.browserClass('StringCollection');"
        "var none; try { probe = host.element('probe'); probe.browserClass('Array'); } catch (e) {"
        "  none = 'refused'; }"
        "host.done([order[0], order[1], late !== null, host.addObject({id: 'x', type: 'text/none'}),"
        "           again, bad, own === original, own !== StringCollection, none]);";
    const PageResult result = host.runPage(page);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.value,
              "[null,true,true,null,\"an object late is there already\","
              "\"an object needs an \\\"id\\\" and a \\\"type\\\"\",true,true,\"refused\"]");
    EXPECT_EQ(0, result.liveObjects);
    EXPECT_EQ(0, result.offThreadCalls);
}

// A plug-in whose entry point waits on something that answers late (its
// framework): the host gives up waiting, says so, and leaves the plug-in
// thread to it; what the entry point returns later lands in nothing of the
// host's calls (the sanitizer build sees a write into a gone frame).
struct LateEntry {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false, returned = false;
    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        cv.notify_all();
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
        cv.notify_all();
    }
    bool hasEntered() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    bool waitReturned() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(quorvex::test::kHangMs),
                           [this] { return returned; });
    }
};
LateEntry* gLate = nullptr;

NPError lateInitialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
    initialize(browser, plugin);
    gLate->hold();
    gLate->leave();
    return NPERR_NO_ERROR;
}
NPError lateShutdown() {
    gLate->hold();
    gLate->leave();
    return NPERR_NO_ERROR;
}

TEST(NPHostServices, AnEntryPointThatAnswersLateIsAClearErrorAndWritesIntoNothingGone) {
    const int kAnswerMs = 300;
    for (const bool inShutdown : {false, true}) {
        SCOPED_TRACE(inShutdown ? "NP_Shutdown" : "NP_Initialize");
        LateEntry late;
        gLate = &late;
        {
            NPHost host(kAnswerMs);
            PluginEntries entries;
            entries.getMIMEDescription = mimeDescription;
            entries.initialize = inShutdown ? initialize : lateInitialize;
            entries.shutdown = inShutdown ? lateShutdown : nullptr;
            host.attach(entries);
            const auto started = std::chrono::steady_clock::now();
            if (inShutdown) {
                ASSERT_EQ(host.initialize(), NPERR_NO_ERROR);
                EXPECT_EQ(host.shutdown(), NPERR_GENERIC_ERROR);
            } else {
                EXPECT_EQ(host.initialize(), NPERR_GENERIC_ERROR);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10 * kAnswerMs));
            EXPECT_TRUE(late.hasEntered());
            EXPECT_TRUE(host.pluginThreadStuck());
            // Nothing more reaches the plug-in, whose thread is still in it.
            std::string error;
            PageDescription page;
            EXPECT_FALSE(host.openPage(page, error));
            EXPECT_EQ(error, "the plug-in thread did not answer");
            EXPECT_EQ(host.mimeDescription(), "");
            // The entry point returns once the host's call is long gone.
            late.release();
            EXPECT_TRUE(late.waitReturned());
        }
        // The host went without waiting for the thread it left.
        gLate = nullptr;
    }
}

TEST(NPHostServices, DebugPrintsReachTheLog) {
    HostLog::instance().clear();
    {
        NPHost host;
        CCDebug::Print<CWCCDebug>(0, 1, "common %d", 1);
        CCDebug::Print<CWCCDebug>(2, 1, "module %s", "two");
    }
    CCDebug::Print<CWCCDebug>(0, 1, "after the host");
    EXPECT_EQ((std::vector<std::string>{"common 1", "module two"}), HostLog::instance().lines());
}

// A page's chain of zero-delay timers (each re-arming the next) leaves
// room for what the plug-in posts meanwhile: the posted task runs in its
// turn, not once the chain ends.
TEST(NPHostServices, AChainOfTimersDoesNotStarvePostedTasks) {
    std::atomic<int> ticks{0};
    std::atomic<int> ranAt{-1};
    PluginThread* on = nullptr;
    std::function<void()> tick = [&] {
        if (++ticks < 100000) on->postAfter(0, tick);
    };
    // Ends (and drops what is queued) before what its tasks use.
    PluginThread thread;
    on = &thread;
    ASSERT_TRUE(thread.call([&] {
        thread.postAfter(0, tick);
        thread.post([&] { ranAt = ticks.load(); });
    }));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return ranAt >= 0; }, 60000));
    EXPECT_LE(ranAt.load(), 2) << "the posted task waited for the chain";
}

// The file a log is copied to stops at its bound and says how many lines
// it did not take; the log in memory goes on.
// A log file of the host's own is never full: the full one becomes FILE.1
// and a new one takes every later line, errors among them.
TEST(NPHostServices, AFullLogFileGoesOnInANewOne) {
    HostLog::instance().clear();
    quorvex::test::TempDir folder;
    const std::string path = folder.path() + "/log.txt";
    ASSERT_TRUE(HostLog::instance().mirrorTo(path));
    const std::string line(HostLog::kMaxLineBytes - 1, 'x');
    const size_t lines = 2 * HostLog::kMaxMirrorBytes / HostLog::kMaxLineBytes + 100;
    for (size_t i = 0; i < lines; ++i) HostLog::instance().write(line);
    HostLog::instance().write("an error after two files' worth");
    HostLog::instance().mirrorTo(nullptr);
    const std::string previous = folder.read("log.txt.1"), last = folder.read("log.txt");
    EXPECT_LE(previous.size(), HostLog::kMaxMirrorBytes + 200);
    EXPECT_LE(last.size(), HostLog::kMaxMirrorBytes + 200);
    EXPECT_EQ(last.substr(0, last.find('\n')), "the earlier lines are in " + path + ".1");
    const size_t closing = previous.rfind('\n', previous.size() - 2) + 1;
    EXPECT_EQ(previous.substr(closing), "log file full at " + std::to_string(closing) +
                                            " bytes: the lines after this go to a new " + path +
                                            ", and this file is " + path + ".1\n");
    EXPECT_NE(last.find("an error after two files' worth\n"), std::string::npos);
    HostLog::instance().clear();
}

// The log's file when it can no longer be rotated: here its folder made
// read-only mid-run, for the host's user (the test's writer takes another
// user's file rights: root's would pass over the folder's). The failure is
// said once on standard error however many lines follow, every line stays
// in memory, and once the folder can be written again the log goes on in a
// new file whose first line counts what it could not write.
TEST(NPHostServices, ALogFileThatCannotBeRotatedIsSaidOnceAndGoesOnWhenItCan) {
    const uid_t kOther = 65534;
    HostLog::instance().clear();
    quorvex::test::TempDir folder;
    const std::string path = folder.path() + "/log.txt";
    ASSERT_EQ(chown(folder.path().c_str(), kOther, kOther), 0);
    const std::string line(HostLog::kMaxLineBytes - 1, 'x');
    // Lines that fill the file to its bound: the next one rotates it.
    const size_t fill = HostLog::kMaxMirrorBytes / HostLog::kMaxLineBytes;
    size_t written = 0, lost = 0;
    bool rotated = false;
    testing::internal::CaptureStderr();
    std::thread writer([&] {
        // File rights of this thread alone.
        syscall(SYS_setfsuid, kOther);
        ASSERT_TRUE(HostLog::instance().mirrorTo(path));
        for (size_t i = 0; i < fill; ++i) HostLog::instance().write(line);
        ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
        for (; lost < 2000; ++lost) HostLog::instance().write("while read-only " + std::to_string(lost));
        ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
        rotated = quorvex::test::waitFor([&] {
            HostLog::instance().write("after " + std::to_string(written++));
            return access((path + ".1").c_str(), F_OK) == 0;
        });
        HostLog::instance().mirrorTo(nullptr);
    });
    writer.join();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rotated) << said;
    // The lines before the one that went to the new file were not written.
    const size_t notWritten = lost + written - 1;
    EXPECT_EQ(said, "nphost: the log file " + path + " stops: cannot move the full file to " + path +
                        ".1: Permission denied; its lines are kept in memory and counted until it can be "
                        "written again\n");
    const std::string last = folder.read("log.txt");
    EXPECT_EQ(last, "the earlier lines are in " + path + ".1 (and " + std::to_string(notWritten) +
                        " lines were not written: cannot move the full file to " + path +
                        ".1: Permission denied)\nafter " + std::to_string(written - 1) + "\n");
    const std::vector<std::string> kept = HostLog::instance().lines();
    EXPECT_EQ(kept.back(), "after " + std::to_string(written - 1));
    EXPECT_NE(std::find(kept.begin(), kept.end(), "while read-only 1999"), kept.end());
    HostLog::instance().clear();
}

// A stream that takes nothing (a full disk): said once, the lines counted.
TEST(NPHostServices, ALogStreamThatCannotBeWrittenIsSaidOnceAndItsLostLinesCounted) {
    HostLog::instance().clear();
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    testing::internal::CaptureStderr();
    HostLog::instance().mirrorTo(full);
    for (int i = 0; i < 500; ++i) HostLog::instance().write("line " + std::to_string(i));
    HostLog::instance().mirrorTo(nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    std::fclose(full);
    EXPECT_EQ(
        said,
        "nphost: the log stream stops: cannot write to it: No space left on device; its lines are kept in "
        "memory and counted until it can be written again\n"
        "nphost: 500 log lines were not written to the log stream: cannot write to it: No space left on "
        "device\n");
    EXPECT_EQ(HostLog::instance().lines().size(), 500u);
    HostLog::instance().clear();
}

TEST(NPHostServices, TheLogStreamIsBounded) {
    HostLog::instance().clear();
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    HostLog::instance().mirrorTo(file);
    const std::string line(HostLog::kMaxLineBytes - 1, 'x');
    const size_t lines = HostLog::kMaxMirrorBytes / HostLog::kMaxLineBytes + 100;
    for (size_t i = 0; i < lines; ++i) HostLog::instance().write(line);
    HostLog::instance().write("last");
    HostLog::instance().mirrorTo(nullptr);
    EXPECT_EQ(HostLog::instance().lines().back(), "last");
    const long size = std::ftell(file);
    EXPECT_LE(size, static_cast<long>(HostLog::kMaxMirrorBytes + 200));
    std::rewind(file);
    std::string text(static_cast<size_t>(size), '\0');
    ASSERT_EQ(std::fread(&text[0], 1, text.size(), file), text.size());
    std::fclose(file);
    const size_t lastLine = text.rfind('\n', text.size() - 2);
    EXPECT_EQ(text.substr(lastLine + 1),
              "log file full at 16777216 bytes: 101 later lines kept in memory only\n");
    HostLog::instance().clear();
}

// A freed handle comes back only after kQuarantine others were freed, with
// a serial of its own: the old instance's serial names nothing any more.
TEST(NPHostServices, InstanceHandlesAreBoundedAndAFreedOneComesBackLate) {
    const size_t live = 4, size = live + InstanceHandles::kQuarantine;
    InstanceHandles handles(live);
    std::vector<NPP> taken;
    for (size_t i = 0; i < size; ++i) taken.push_back(handles.take());
    EXPECT_EQ(handles.take(), nullptr) << "every handle is live";
    const uint64_t first = handles.serialOf(taken[0]);
    EXPECT_GT(first, 0u);
    handles.release(taken[0]);
    EXPECT_EQ(handles.serialOf(taken[0]), 0u);
    EXPECT_EQ(handles.take(), taken[0]) << "the only free handle";
    EXPECT_NE(handles.serialOf(taken[0]), first);
    for (size_t i = 0; i < size; ++i) handles.release(taken[i]);
    // All free: the quarantine is full, so the one freed longest ago comes
    // back first, and never one freed since.
    EXPECT_EQ(handles.take(), taken[0]);
    EXPECT_EQ(handles.take(), taken[1]);
    int unknown = 0;
    EXPECT_EQ(handles.serialOf(reinterpret_cast<NPP>(&unknown)), 0u);
    EXPECT_EQ(handles.serialOf(nullptr), 0u);
}

TEST(NPHostServices, MimeDescriptionsAndOrigins) {
    const std::vector<MimeType> types = parseMimeDescription("a/b:x,y:First;c/d::;e/f");
    ASSERT_EQ(3u, types.size());
    EXPECT_EQ("a/b", types[0].type);
    EXPECT_EQ("x,y", types[0].extensions);
    EXPECT_EQ("First", types[0].description);
    EXPECT_EQ("c/d", types[1].type);
    EXPECT_EQ("e/f", types[2].type);

    const struct {
        const char* url;
        const char* origin;
    } origins[] = {
        {"http://apps.example/tv/index.html", "http://apps.example"},
        {"https://a.example:8443/", "https://a.example:8443"},
        {"http://a.example", "http://a.example"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : origins) EXPECT_EQ(c.origin, originOf(c.url)) << c.url;
}

TEST(NPHostServices, PageDescriptionsAreChecked) {
    PageDescription page;
    std::string error;
    ASSERT_TRUE(PageDescription::parse(
        "{\"url\": \"http://x/\", \"trusted\": true, \"objects\": [{\"id\": \"a\", \"type\": \"t/u\", "
        "\"data\": \"d\", \"attributes\": [[\"k\", \"v\"]], \"rect\": [1, 2, 3, 4]}], \"script\": \"s\"}",
        page, error))
        << error;
    EXPECT_TRUE(page.trusted);
    ASSERT_EQ(1u, page.objects.size());
    EXPECT_EQ("d", page.objects[0].data);
    EXPECT_EQ(3, page.objects[0].width);
    ASSERT_TRUE(
        PageDescription::parse("{\"url\": \"http://x/\", \"body\": [{\"script\": \"a\"}, "
                               "{\"id\": \"b\", \"type\": \"t/u\"}, {\"script\": \"c\"}]}",
                               page, error))
        << error;
    ASSERT_EQ(3u, page.body.size());
    EXPECT_TRUE(page.body[0].isScript);
    EXPECT_EQ("a", page.body[0].script);
    EXPECT_FALSE(page.body[1].isScript);
    EXPECT_EQ("b", page.body[1].object.id);
    EXPECT_EQ("c", page.body[2].script);
    for (const std::string& bad :
         {std::string("not json"), std::string("[1]"), std::string("{\"objects\": 5}"),
          std::string("{\"url\": \"u\", \"body\": [{\"script\": 1}]}"),
          std::string("{\"url\": \"u\", \"body\": [{\"id\": \"no type\"}]}"),
          "{\"url\": \"" + std::string(PageDescription::kMaxBytes, 'x') + "\"}"}) {
        error.clear();
        EXPECT_FALSE(PageDescription::parse(bad, page, error)) << bad.substr(0, 40);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace npapihost
