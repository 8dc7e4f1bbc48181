// The plug-in as the browser runs it: real pages with script in the
// stand-in browser, against the framework's simulated "AVObject".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostLog.h"
#include "Page.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "StageboxPage.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace stagebox {
namespace test {
namespace {

using quorvex::test::waitFor;

Command cmd(const std::string& name, const std::string& p1 = "", const std::string& p2 = "",
            const std::string& p3 = "", const std::string& p4 = "") {
    return {name, p1, p2, p3, p4};
}
Command position(const std::string& x, const std::string& y, const std::string& w, const std::string& h,
                 const std::string& handle = "0") {
    return {"SetVideoPosition", x, y, w, h, handle, "", "", "", "", ""};
}

bool logged(npapihost::NPHost& host, const std::string& line) {
    for (const std::string& entry : host.page()->result().log)
        if (entry == line) return true;
    return false;
}

// A one-second MP3 made by ffmpeg, served over HTTP by nginx.
class ServedClip {
public:
    ServedClip() {
        const std::string clip = m_dir.path() + "/clip.mp3";
        made = std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame " +
                            clip + " </dev/null")
                               .c_str()) == 0 &&
               m_nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                   {"--size", "1024", "--serve", clip});
        if (made) url = "http://127.0.0.1:" + std::to_string(m_nginx.port()) + "/clip.mp3";
    }
    bool made = false;
    std::string url;

private:
    quorvex::test::TempDir m_dir;
    quorvex::test::PeerProcess m_nginx;
};

TEST(StageboxPage, PlayingAClipRunsTheHandlerOnThePluginThreadAtEachChange) {
    ServedClip clip;
    ASSERT_TRUE(clip.made);
    StageboxBrowser browser({"avobject.polls=4,4,1"});
    ASSERT_TRUE(browser.initialized);
    npapihost::PageDescription page = StageboxBrowser::page("audio/mpeg", clip.url);
    page.appId = 7;
    page.appData = "app text";
    page.script =
        "var av = host.element('av'), runs = [];"
        "av.onPlayStateChange = function() {"
        "  runs.push(host.onPluginThread());"
        "  host.log('change ' + runs.length);"
        "  if (runs.length == 2) host.done(runs);"
        "};"
        "host.log('play ' + av.play(1));";
    const npapihost::PageResult result = browser.host.runPage(page);
    EXPECT_TRUE(result.done) << result.error;
    EXPECT_EQ("[true,true]", result.value);
    // play() answered before the start's end reached the page.
    EXPECT_EQ((std::vector<std::string>{"play 1", "change 1", "change 2"}), result.log);
    EXPECT_EQ(0, result.liveObjects);
    EXPECT_EQ(0, result.offThreadCalls);

    const std::vector<Command> expected = {
        cmd("SetAppID", "7", "app text"),
        cmd("InitVarFirst"),
        cmd("Stop", "-1"),
        cmd("SetMediaURL", clip.url, "-1", "0"),
        cmd("SetTrickPlayMode", "0"),
        cmd("AllocObjMember", "1", "0", "0", "audio/mpeg"),
        position("0", "0", "640", "360"),
        cmd("InitPlayerInterface", "0"),
        cmd("GetPlayState", "0"),
        position("0", "0", "640", "360"),
        cmd("Play", "0"),
        cmd("GetPlayState", "0"),
        cmd("GetPlayState", "0"),
        cmd("GetPlayState", "0"),
        cmd("SetSpeed", "0", "1"),
        // The clip's end moves the running object to idle once the framework
        // confirms it.
        cmd("GetPlayState", "0"),
        cmd("InitObjMemberById", "0", "1"),
    };
    EXPECT_EQ(expected, browser.sim.calls());
}

TEST(StageboxPage, SetUpFromTheEmbeddingAttributes) {
    const char kURL[] = "http://127.0.0.1:9/a.ts";
    const struct {
        const char* name;
        std::string type;
        std::vector<std::pair<std::string, std::string>> attributes;
        std::vector<Command> commands;
    } cases[] = {
        {"audio",
         "audio/mpeg",
         {},
         {cmd("InitVarFirst"), cmd("Stop", "-1"), cmd("SetMediaURL", kURL, "-1", "0"),
          cmd("SetTrickPlayMode", "0"), cmd("AllocObjMember", "1", "0", "0", "audio/mpeg")}},
        // The DLNA flag reaches only the later URLs.
        {"transport stream with a DLNA profile",
         "video/vnd.dlna.mpeg-tts",
         {{"dlna_res_attr", "DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01"}},
         {cmd("InitVarFirst"), cmd("Stop", "-1"), cmd("SetMediaURL", kURL, "-1", "0"),
          cmd("SetTrickPlayMode", "0"), cmd("AllocObjMember", "0", "0", "0", "video/vnd.dlna.mpeg-tts")}},
        {"a type in other letter case is not registered", "Audio/MPEG", {}, {cmd("InitVarFirst")}},
    };
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        npapihost::PageDescription page = StageboxBrowser::page(c.type, kURL);
        page.objects[0].attributes = c.attributes;
        ASSERT_TRUE(browser.open(page));
        std::vector<Command> calls = browser.sim.calls();
        // Between the application's number and the window.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ("SetAppID", calls.front()[0]);
        EXPECT_EQ("SetVideoPosition", calls.back()[0]);
        EXPECT_EQ(c.commands, std::vector<Command>(calls.begin() + 1, calls.end() - 1));
        browser.sim.clear();
        browser.host.evaluate("host.element('av').data = 'http://127.0.0.1:9/b.ts'");
        const std::string flag = c.attributes.empty() ? "0" : "1";
        const std::string handle = c.commands.size() > 1 ? "0" : "-1";
        EXPECT_EQ(cmd("SetMediaURL", "http://127.0.0.1:9/b.ts", handle, flag), browser.sim.calls().at(1));
        browser.host.closePage();
        browser.sim.clear();
    }
}

TEST(StageboxPage, ScriptInterface) {
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    const struct {
        const char* script;
        std::string value;  // JSON, or "!" when it throws
        std::vector<Command> commands;
    } cases[] = {
        {"av.play()", "1", {cmd("SetSpeed", "0", "0")}},
        {"av.play(2.9)", "1", {cmd("SetSpeed", "0", "2")}},
        {"av.play('fast')", "1", {cmd("SetSpeed", "0", "0")}},
        {"av.GetPluginInfo()", "!", {}},
        {"av.GetPluginInfo(0, 1)", "!", {}},
        {"av.GetPluginInfo(0)", "\"AVOBJECT-0009\\n\"", {}},
        {"av.GetPluginInfo(-1.5)", "\"AVOBJECT-0009\\n\"", {}},
        {"av.GetPluginInfo('x')", "\"\"", {}},
        {"av.setFullScreen(0.4)", "1", {}},
        {"av.setFullScreen(true)", "1", {}},
        {"av.setFullScreen(1)", "1", {position("0", "0", "1920", "1080")}},
        {"av.setFullScreen(1); av.fullScreen", "1", {position("0", "0", "1920", "1080")}},
        {"av.onPlayStateChange", "!", {}},
        {"av.playState = 3", "!", {}},
        {"av.nosuch()", "!", {}},
        {"av.data = 5; 1", "1", {}},
        {"av.data = 'file:///etc/passwd'; 1", "1", {}},
        {"av.data", "\"http://127.0.0.1:9/a.ts\"", {cmd("GetData", "0")}},
        {"av.onFullScreenChange = null; 1", "1", {}},
        {"av.getTransportStateVariables()", "\"\"", {}},
        {"av.getSinkProtocolInfo()",
         "\"http-get:*:audio/mpeg:*,http-get:*:video/mpeg:*\"",
         {cmd("GetSinkProtocolInfo", "0")}},
        {"av.datatype", "\"\"", {}},
        {"[av.width, av.height, av.nrTracks, av.currentTrackIndex]", "[320,180,0,0]", {}},
        {"av.setVolume(100)", "1", {cmd("SetVolume", "100", "0")}},
        {"av.setVolume(101)", "0", {}},
        {"av.persist = true; av.persist", "1", {cmd("SetPersist", "0", "1")}},
        {"av.GetStreamLanguageInfo(2)", "1", {cmd("GetSAPLan", "0", "2")}},
        {"av.setPrerollBufferSize(1, 2)", "!", {}},
        {"av.setPrerollBufferSize(1)", "0", {}},
        {"av.next() + av.previous()", "0", {}},
        {"av.speed", "1", {cmd("GetSpeed", "0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
        browser.host.evaluate("var av = host.element('av')");
        browser.sim.clear();
        const std::string value = browser.host.evaluate(c.script);
        if (c.value == "!")
            EXPECT_EQ('!', value.empty() ? ' ' : value[0]) << value;
        else
            EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.commands, browser.sim.calls());
        const npapihost::PageResult result = browser.host.closePage();
        EXPECT_EQ(0, result.liveObjects);
        browser.sim.clear();
    }
}

// A page's calls at will cost each place of the log a handful of lines an
// interval: 100,000 property sets and calls with a refused argument, and
// 4,000 full-screen switches whose handler (script text or a function)
// throws a kilobyte each time.
TEST(StageboxPage, APagesCallsAtWillWriteAHandfulOfLines) {
    const char kThrows[] = "throw new Error(new Array(1024).join('x'))";
    const struct {
        const char* shape;
        std::string script;
        const char* value;
    } shapes[] = {
        {"property sets and refused arguments",
         "var av = host.element('av'), i = 0;"
         "for (; i < 100000; i++) { av.width = i; av.GetPluginInfo('x'); }"
         "host.done(i);",
         "100000"},
        {"a handler of script text that throws",
         std::string("var av = host.element('av'), i = 0; av.onFullScreenChange = \"") + kThrows +
             "\"; for (; i < 2000; i++) { av.setFullScreen(1); av.setFullScreen(0); } host.done(i);",
         "2000"},
        {"a handler function that throws",
         std::string("var av = host.element('av'), i = 0; av.onFullScreenChange = function () { ") + kThrows +
             " }; for (; i < 2000; i++) { av.setFullScreen(1); av.setFullScreen(0); } host.done(i);",
         "2000"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        StageboxBrowser browser;
        ASSERT_TRUE(browser.initialized);
        npapihost::PageDescription page = StageboxBrowser::page("video/mpeg");
        page.timeoutMs = quorvex::test::kHangMs;
        page.scriptLimitMs = quorvex::test::kHangMs;
        page.script = shape.script;
        npapihost::HostLog::instance().clear();
        const npapihost::PageResult result = browser.host.runPage(page);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.value, shape.value);
        const std::vector<std::string> lines = npapihost::HostLog::instance().lines();
        std::string first;
        for (size_t i = 0; i < lines.size() && i < 10; ++i) first += lines[i].substr(0, 200) + "\n";
        EXPECT_LT(lines.size(), 200u) << first;
    }
}

TEST(StageboxPage, EachMediaObjectGetsItsOwnEvents) {
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts", {"one", "two"})));
    // One handler is script text run in the window, the other a function
    // that reads its own player's state; text wins over a function set later.
    browser.host.evaluate(
        "var one = host.element('one'), two = host.element('two');"
        "one.onPlayStateChange = \"host.log('one ' + host.onPluginThread())\";"
        "one.onPlayStateChange = function() { host.log('function of one'); };"
        "two.onPlayStateChange = function() { host.log('two ' + two.playState); };");
    ASSERT_TRUE(browser.sim.raise(0, 3));
    ASSERT_TRUE(waitFor([&] { return logged(browser.host, "one true"); }, 10000));
    ASSERT_TRUE(browser.sim.raise(1, 4));
    ASSERT_TRUE(waitFor([&] { return logged(browser.host, "two 4"); }, 10000));
    // An error event asks the framework for its error.
    browser.sim.clear();
    ASSERT_TRUE(browser.sim.raise(1, 6));
    ASSERT_TRUE(waitFor([&] { return browser.host.page()->result().log.size() == 3; }, 10000));
    ASSERT_TRUE(waitFor([&] { return !browser.sim.calls().empty(); }, 10000));
    EXPECT_EQ(cmd("GetPlayState", "1"), browser.sim.calls().at(0));
    ASSERT_TRUE(waitFor([&] { return browser.sim.calls().size() == 2; }, 10000));
    EXPECT_EQ(cmd("GetError", "1"), browser.sim.calls().at(1));
    EXPECT_EQ((std::vector<std::string>{"one true", "two 4", "two 6"}), browser.host.page()->result().log);
    EXPECT_EQ(0, browser.host.offThreadCalls());
    const npapihost::PageResult result = browser.host.closePage();
    EXPECT_EQ(0, result.liveObjects);
}

TEST(StageboxPage, APersistentObjectRemovedFromThePageKeepsItsFrameworkObject) {
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(
        browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts", {"av", "other"})));
    browser.host.evaluate(
        "var av = host.element('av'), other = host.element('other');"
        "av.persist = true;"
        "av.onPlayStateChange = function() { host.log('av'); };"
        "other.onPlayStateChange = function() { host.log('other'); };");
    browser.sim.clear();
    browser.host.evaluate("host.removeObject('av')");
    ASSERT_TRUE(waitFor([&] { return !browser.hasInstance("av"); }, 10000));
    EXPECT_EQ(std::vector<Command>{}, browser.sim.calls());
    ASSERT_TRUE(browser.sim.raise(1, 1));
    ASSERT_TRUE(waitFor([&] { return logged(browser.host, "other"); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"other"}, browser.host.page()->result().log);
    const npapihost::PageResult result = browser.host.closePage();
    EXPECT_EQ(0, result.liveObjects);
    // The other's playing is confirmed before it runs.
    EXPECT_EQ((std::vector<Command>{cmd("GetPlayState", "1"), cmd("InitObjMemberById", "1", "0")}),
              browser.sim.calls());
}

TEST(StageboxPage, AFloodOfEventsWaitsBoundedAndIsLoggedOnce) {
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
    browser.host.evaluate(
        "var av = host.element('av');"
        "av.onPlayStateChange = function() { host.log('change'); };");
    npapihost::HostLog::instance().clear();
    NSPlAVObject::CPlAVObject* media = nullptr;
    browser.run([&](NSPlAVObject::CPlAVObject& object) {
        media = &object;
        return 0;
    });
    ASSERT_NE(nullptr, media);
    // The plug-in thread is held while the framework sends 100 changes.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    browser.host.thread().post([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    });
    const size_t bound = NSPlAVObject::CPlAVObject::kMaxPendingEvents;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(browser.sim.raise(0, 3 + i % 2));
    const auto dropNotes = [] {
        int count = 0;
        for (const std::string& line : npapihost::HostLog::instance().lines())
            if (line.find("events dropped") != std::string::npos) ++count;
        return count;
    };
    // Every event has reached the object: the first 64 wait, the rest are
    // dropped.
    EXPECT_TRUE(waitFor([&] { return media->droppedEvents() == 100 - bound; }, 10000));
    EXPECT_EQ(1, dropNotes());
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(waitFor([&] { return browser.host.page()->result().log.size() == bound; }, 10000));
    // Every waiting change ran the handler; none of the dropped ones did.
    browser.host.evaluate("1");
    EXPECT_EQ(bound, browser.host.page()->result().log.size());
    EXPECT_EQ(1, dropNotes());
    EXPECT_EQ(0, browser.host.closePage().liveObjects);
}

TEST(StageboxPage, AFrameworkThatGoesAwayDuringAStartEndsItInTheErrorState) {
    StageboxBrowser browser({"avobject.duration_ms=1000", "avobject.polls=4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
    EXPECT_EQ("1", browser.host.evaluate("var av = host.element('av');"
                                         "av.onPlayStateChange = function() { host.log('change'); };"
                                         "av.play(1)"));
    const auto stopped = std::chrono::steady_clock::now();
    browser.sim.stop();
    // One play-state change to the error state, long before the start's
    // 150 polls would be over, and the object is idle again.
    ASSERT_TRUE(waitFor([&] { return !browser.host.page()->result().log.empty(); }, 10000));
    EXPECT_LT(quorvex::test::msSince(stopped), 5000);
    EXPECT_EQ(std::vector<std::string>{"change"}, browser.host.page()->result().log);
    EXPECT_EQ(NSPlAVObject::CPlAVObject::CONTROL_IDLE, browser.controlState());
    // The page reads the error state, not a state made of no answer.
    EXPECT_EQ("[6,3]", browser.host.evaluate("[av.playState, av.error]"));
    EXPECT_EQ(std::vector<std::string>{"change"}, browser.host.page()->result().log);
    EXPECT_EQ(0, browser.host.closePage().liveObjects);
}

// A framework that is gone or does not answer: every command fails, the
// object is in its error state at once, and the page hears it once. The
// plug-in thread waits no longer than one call's time-out for it.
TEST(StageboxPage, AFrameworkThatDoesNotAnswerIsAnErrorNeverASuccess) {
    const struct {
        const char* name;
        bool hung;
    } cases[] = {{"killed", false}, {"stopped", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageboxBrowser browser({"avobject.duration_ms=1000"});
        ASSERT_TRUE(browser.initialized);
        ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
        browser.host.evaluate(
            "var av = host.element('av');"
            "av.onPlayStateChange = function() { host.log('change ' + av.playState + ' ' + "
            "host.onPluginThread()); };"
            "av.onFullScreenChange = function() { host.log('full screen'); };");
        if (c.hung)
            ASSERT_TRUE(browser.sim.pause());
        else
            browser.sim.stop();
        const auto start = std::chrono::steady_clock::now();
        // No video moved: no full screen, and no full-screen change.
        EXPECT_EQ("[0,0,0,0,6,3]", browser.host.evaluate("[av.setFullScreen(1), av.fullScreen, av.play(1),"
                                                         " av.stop(), av.playState, av.error]"));
        EXPECT_LT(quorvex::test::msSince(start), 4500) << "the link's time-out is 3 s";
        ASSERT_TRUE(waitFor([&] { return !browser.host.page()->result().log.empty(); }, 10000));
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ("[0,0,0,0,0,6]",
                  browser.host.evaluate("[av.play(1), av.stop(), av.play(0), av.setFullScreen(1),"
                                        " av.fullScreen, av.playState]"));
        EXPECT_LT(quorvex::test::msSince(again), 500) << "a link that failed fails at once";
        EXPECT_EQ(std::vector<std::string>{"change 6 true"}, browser.host.page()->result().log);
        EXPECT_EQ(NSPlAVObject::CPlAVObject::CONTROL_IDLE, browser.controlState());
        if (c.hung) browser.sim.resume();
        EXPECT_EQ(0, browser.host.closePage().liveObjects);
    }
}

// The order a framework stopped by SIGSTOP gives when the stop takes hold
// only after its running threads answered the start's commands: "Play" is
// taken, then nothing more is answered. play() tells what the framework
// answered (it took the start); the stop that follows goes unanswered, and
// the object ends in its error state, with one change for the page.
TEST(StageboxPage, AFrameworkThatHangsRightAfterTakingPlayEndsTheStartInTheErrorState) {
    StageboxBrowser browser({"avobject.duration_ms=1000", "avobject.polls=4", "avobject.hang_after=Play"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
    browser.host.evaluate(
        "var av = host.element('av');"
        "av.onPlayStateChange = function() { host.log('change ' + av.playState + ' ' + "
        "host.onPluginThread()); };");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("[1,0,6,3]", browser.host.evaluate("[av.play(1), av.stop(), av.playState, av.error]"));
    EXPECT_LT(quorvex::test::msSince(start), 4500) << "the link's time-out is 3 s";
    ASSERT_TRUE(waitFor([&] { return !browser.host.page()->result().log.empty(); }, 10000));
    EXPECT_EQ("[0,0,0,6]", browser.host.evaluate("[av.play(1), av.stop(), av.play(0), av.playState]"));
    EXPECT_EQ(std::vector<std::string>{"change 6 true"}, browser.host.page()->result().log);
    EXPECT_EQ(NSPlAVObject::CPlAVObject::CONTROL_IDLE, browser.controlState());
    const std::vector<std::string> names = browser.sim.names();
    EXPECT_EQ((std::vector<std::string>{"Play", "Stop"}),
              std::vector<std::string>(std::find(names.begin(), names.end(), "Play"), names.end()));
    EXPECT_EQ(0, browser.host.closePage().liveObjects);
}

// A framework event that reached the link before the framework was found
// lost (here: the framework's player plays, and its answer to the start's
// first command comes after the link's time-out) reaches the object after
// the loss. It is older than the loss and does not bring the object back:
// the error state stands, the page hears one change and reads the error.
TEST(StageboxPage, AnEventFromBeforeTheFrameworkWasLostDoesNotBringItBack) {
    StageboxBrowser browser({"avobject.duration_ms=600000", "avobject.delay.InitPlayerInterface=4000"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
    browser.host.evaluate(
        "var av = host.element('av');"
        "av.onPlayStateChange = function() { host.log('change ' + av.playState + ' ' + "
        "host.onPluginThread()); };");
    ASSERT_TRUE(browser.sim.hold());
    ASSERT_TRUE(browser.sim.raise(0, 1));
    browser.sim.clear();
    std::string played;
    std::thread page([&] { played = browser.host.evaluate("[av.play(1), av.playState, av.error]"); });
    // The start's first command waits for its answer (4 s, past the link's
    // 3 s); meanwhile the event goes out.
    ASSERT_TRUE(waitFor([&] { return !browser.sim.calls().empty(); }, 10000));
    ASSERT_TRUE(browser.sim.releaseAll());
    ASSERT_TRUE(waitFor([&] { return browser.sim.held() == 0; }, 10000));
    page.join();
    EXPECT_EQ("[0,6,3]", played);
    const auto given = std::chrono::steady_clock::now();
    // The event was queued for the plug-in thread before the loss was, so
    // it has been handled once the page heard of the loss.
    ASSERT_TRUE(waitFor([&] { return !browser.host.page()->result().log.empty(); }, 10000));
    EXPECT_EQ("[6,3]", browser.host.evaluate("[av.playState, av.error]"));
    EXPECT_EQ(std::vector<std::string>{"change 6 true"}, browser.host.page()->result().log);
    EXPECT_EQ(NSPlAVObject::CPlAVObject::CONTROL_IDLE, browser.controlState());
    EXPECT_EQ(NSPlAVObject::AVOBJECT_STATE_ERROR, browser.lastPlayState());
    // The answer the framework gives after the caller gave up changes
    // nothing either.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::max<int64_t>(0, 1500 - quorvex::test::msSince(given))));
    EXPECT_EQ("[6,3,0]", browser.host.evaluate("[av.playState, av.error, av.play(1)]"));
    EXPECT_EQ(std::vector<std::string>{"change 6 true"}, browser.host.page()->result().log);
    EXPECT_EQ(0, browser.host.closePage().liveObjects);
}

// A URL as long as the object takes reads back whole.
TEST(StageboxPage, AMediaURLReadsBackWholeUpToItsLimit) {
    StageboxBrowser browser({"avobject.duration_ms=1000"});
    ASSERT_TRUE(browser.initialized);
    ASSERT_TRUE(browser.open(StageboxBrowser::page("video/mpeg", "http://127.0.0.1:9/a.ts")));
    browser.host.evaluate("var av = host.element('av')");
    for (const size_t length : {1024u, 2047u, 2048u}) {
        const std::string url = "http://127.0.0.1:9/" + std::string(length - 19, 'u');
        EXPECT_EQ(
            "[true," + std::to_string(length) + "]",
            browser.host.evaluate("av.data = '" + url + "'; [av.data == '" + url + "', av.data.length]"))
            << length;
    }
    EXPECT_EQ(0, browser.host.closePage().liveObjects);
}

// A page whose play-state handler loops reading the play position (each a
// round trip to the framework) is stopped at its limit, whatever the time
// it spends waiting: it ends within its limit, a second and twice a page
// that ends at once (measured in the same run; the stopped page's close
// waits on the framework as well, which loaded cores slow as much), far
// short of the page's own time-out, the events that follow run no
// handler, and the close finds the plug-in thread free, so the host shuts
// its plug-in down. The limit holds every script of the page, its start
// (which waits on the framework too) included: it is at least the whole
// run of the page that ends at once (its host's start and close with it),
// so that a loaded machine's start fits in it and only the looping handler
// reaches it. ZV_LONG_TESTS=1 runs it 100 times with a limit of at least
// 2 s.
TEST(StageboxProgram, AHandlerStoppedForItsLimitEndsThePageAndTheHostClosesThePlugin) {
    const bool longRun = std::getenv("ZV_LONG_TESTS") && std::string(std::getenv("ZV_LONG_TESTS")) == "1";
    const int runs = longRun ? 100 : 5, leastLimitMs = longRun ? 2000 : 500;
    quorvex::test::TempDir dir;
    auto runPage = [&](const std::string& handler, int limitMs, std::string& report,
                       std::vector<std::string>& names) {
        AVObjectSimulator sim({"avobject.polls=1"});
        EXPECT_TRUE(sim.started);
        const std::string pagePath = dir.path() + "/page.json", reportPath = dir.path() + "/report.json";
        std::ofstream(pagePath) << "{\"url\": \"http://apps.example/tv/index.html\", \"timeoutMs\": 30000,"
                                   " \"scriptLimitMs\": "
                                << limitMs
                                << ", \"objects\": [{\"id\": \"av\", \"type\": \"audio/mpeg\","
                                   " \"data\": \"http://127.0.0.1:9/clip.mp3\"}],"
                                   " \"script\": \"var av = host.element('av');"
                                   " av.onPlayStateChange = function() { "
                                << handler << " }; av.play(1);\"}";
        const auto started = std::chrono::steady_clock::now();
        const quorvex::test::CommandResult run = quorvex::test::runCommand(
            {"timeout", "120", quorvex::test::programPath("nphost"), "--plugin",
             quorvex::test::programPath("libstagebox"), "--page", pagePath, "--report", reportPath, "--log",
             dir.path() + "/log.txt", "--qox-socket", sim.socketPath()});
        const auto took = std::chrono::steady_clock::now() - started;
        std::ostringstream text;
        text << std::ifstream(reportPath).rdbuf();
        report = text.str();
        names = sim.names();
        EXPECT_NE(run.exitCode, 124) << "nphost did not end";
        return took;
    };
    std::string report;
    std::vector<std::string> names;
    const auto reference = runPage("host.done(1);", quorvex::test::kHangMs, report, names);
    ASSERT_NE(report.find("\"done\": true"), std::string::npos) << report;
    const int limitMs =
        std::max<int>(leastLimitMs, std::chrono::duration_cast<std::chrono::milliseconds>(reference).count());
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const auto took = runPage("host.log('handler'); for (;;) av.playPosition;", limitMs, report, names);
        EXPECT_LT(took, 2 * reference + std::chrono::milliseconds(limitMs) + std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms against "
            << std::chrono::duration_cast<std::chrono::milliseconds>(reference).count() << " ms";
        EXPECT_NE(report.find("\"error\": \"a script ran longer than " + std::to_string(limitMs) +
                              " ms and was stopped\""),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("\"log\": [\"handler\"]"), std::string::npos) << "one handler ran: " << report;
        ASSERT_FALSE(names.empty());
        EXPECT_EQ("InitObjMemberById", names.back()) << "the host did not shut the plug-in down";
    }
}

// A framework that takes each media object's first command and never
// answers it: each of the page's eleven objects waits for it (the link's
// time-out) while the page opens, longer than the host waits for the open.
// The host ends by itself with that as the page's error, and no page that
// is gone is used.
TEST(StageboxProgram, AFrameworkThatNeverAnswersMakesAnOpenThatTakesTooLongAClearError) {
    AVObjectSimulator sim({"avobject.delay.SetAppID=600000"});
    ASSERT_TRUE(sim.started);
    quorvex::test::TempDir dir;
    std::string objects;
    for (int i = 0; i < 11; ++i)
        objects += std::string(i ? ", " : "") + "{\"id\": \"av" + std::to_string(i) +
                   "\", \"type\": \"audio/mpeg\", \"data\": \"http://127.0.0.1:9/a.mp3\"}";
    const std::string pagePath = dir.write(
        "page.json", "{\"url\": \"http://apps.example/tv/index.html\", \"timeoutMs\": 60000, \"objects\": [" +
                         objects + "], \"script\": \"host.done(1);\"}");
    const quorvex::test::CommandResult run = quorvex::test::runCommand(
        {"timeout", "120", quorvex::test::programPath("nphost"), "--plugin",
         quorvex::test::programPath("libstagebox"), "--page", pagePath, "--report",
         dir.path() + "/report.json", "--log", dir.path() + "/log.txt", "--qox-socket", sim.socketPath()});
    EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 2000);
    EXPECT_NE(dir.read("report.json").find("\"error\": \"the plug-in thread did not answer\""),
              std::string::npos)
        << dir.read("report.json");
}

TEST(StageboxProgram, TheBrowserLoadsTheLibraryAndPlaysAPage) {
    ServedClip clip;
    ASSERT_TRUE(clip.made);
    AVObjectSimulator sim({"avobject.polls=4,1"});
    ASSERT_TRUE(sim.started);
    quorvex::test::TempDir dir;
    const std::string pagePath = dir.path() + "/page.json", reportPath = dir.path() + "/report.json";
    std::ofstream(pagePath) << "{\"url\": \"http://apps.example/tv/index.html\", \"timeoutMs\": 20000,"
                               " \"objects\": [{\"id\": \"av\", \"type\": \"audio/mpeg\", \"data\": \""
                            << clip.url
                            << "\", \"rect\": [0, 0, 320, 180]}],"
                               " \"script\": \"var av = host.element('av'), n = 0;"
                               " av.onPlayStateChange = function() { if (++n == 2) host.done(av.playTime); };"
                               " av.play(1);\"}";
    const quorvex::test::CommandResult run = quorvex::test::runCommand(
        {"timeout", "60", quorvex::test::programPath("nphost"), "--plugin",
         quorvex::test::programPath("libstagebox"), "--page", pagePath, "--report", reportPath, "--log",
         dir.path() + "/log.txt", "--qox-socket", sim.socketPath()});
    std::ostringstream report;
    report << std::ifstream(reportPath).rdbuf();
    EXPECT_EQ(0, run.exitCode) << report.str();
    // The clip's length, as ffprobe read it in the framework.
    EXPECT_NE(std::string::npos, report.str().find("\"value\": \"10")) << report.str();
    const std::vector<std::string> names = sim.names();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "SetSpeed"));
    EXPECT_EQ("InitObjMemberById", names.back());

    // The library shows the browser its four entry points and nothing else.
    const quorvex::test::CommandResult symbols =
        quorvex::test::runCommand({"nm", "-D", "--defined-only", quorvex::test::programPath("libstagebox")});
    std::istringstream lines(symbols.output);
    std::vector<std::string> functions;
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        if (kind == "T") functions.push_back(name);
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(
        (std::vector<std::string>{"NP_GetMIMEDescription", "NP_GetValue", "NP_Initialize", "NP_Shutdown"}),
        functions);
}

}  // namespace
}  // namespace test
}  // namespace stagebox
