#include "CPlAVObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "StageboxPage.h"

namespace NSPlAVObject {
namespace {

using stagebox::test::Command;
using stagebox::test::StageboxBrowser;

const char kURL[] = "http://127.0.0.1:9/clip.mp3";

// Every knob a case may set, cleared before the next.
const char* const kKnobs[] = {"avobject.fail",
                              "avobject.reply.Play",
                              "avobject.reply.Stop",
                              "avobject.reply.GetPlayState",
                              "avobject.reply.GetVolume",
                              "avobject.reply.SetMediaURL",
                              "avobject.reply.GetSinkProtocolInfo",
                              "avobject.reply.GetSAP",
                              "avobject.polls",
                              "avobject.delay.Pause",
                              "avobject.delay.Play",
                              "avobject.delay.GetPlayState",
                              "avobject.start_ms",
                              "avobject.hang_after",
                              "avobject.read_first"};

class CPlAVObjectPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(browser.initialized);
        // No ffprobe for these URLs: the media is ten minutes long.
        browser.sim.set("avobject.duration_ms", "600000");
    }

    // A fresh page whose media object "av" holds kURL, with the set-up's
    // commands forgotten.
    void openFresh(const std::string& type = "video/mpeg") {
        browser.host.closePage();
        for (const char* knob : kKnobs) browser.sim.set(knob, "");
        browser.sim.releaseAll();
        ASSERT_TRUE(browser.open(StageboxBrowser::page(type, kURL)));
        browser.sim.clear();
    }

    int run(const std::function<int(CPlAVObject&)>& what) { return browser.run(what); }

    StageboxBrowser browser;
};

Command speed(const std::string& value) {
    return {"SetSpeed", "0", value, "", ""};
}
Command cmd(const std::string& name, const std::string& p1 = "", const std::string& p2 = "",
            const std::string& p3 = "", const std::string& p4 = "") {
    return {name, p1, p2, p3, p4};
}
Command position(const std::string& x, const std::string& y, const std::string& w, const std::string& h) {
    return {"SetVideoPosition", x, y, w, h, "0", "", "", "", "", ""};
}

struct Step {
    std::function<int(CPlAVObject&)> action;
    int result;
    std::vector<Command> commands;
    int control;
};

std::function<int(CPlAVObject&)> play(int s) {
    return [s](CPlAVObject& o) { return o.Play(nullptr, s); };
}
std::function<int(CPlAVObject&)> seek(int ms) {
    return [ms](CPlAVObject& o) { return o.Seek(nullptr, ms); };
}
int stop(CPlAVObject& o) {
    return o.Stop(nullptr);
}

const int IDLE = CPlAVObject::CONTROL_IDLE;
const int RUNNING = CPlAVObject::CONTROL_RUNNING;
const int PAUSED = CPlAVObject::CONTROL_PAUSED;

TEST_F(CPlAVObjectPage, PlayControlFollowsTheCommandTable) {
    const struct {
        const char* name;
        bool running;  // start from a running player
        std::vector<std::pair<std::string, std::string>> knobs;
        std::vector<Step> steps;
    } cases[] = {
        {"idle, a speed other than 1 only sets the speed", false, {}, {{play(2), 1, {speed("2")}, IDLE}}},
        {"idle, a refused Play ends the start",
         false,
         {{"avobject.reply.Play", "I1"}},
         {{play(1),
           0,
           {cmd("InitPlayerInterface", "0"), cmd("GetPlayState", "0"), position("0", "0", "640", "360"),
            cmd("Play", "0")},
           IDLE}}},
        {"idle, an error reply to Play ends the start",
         false,
         {{"avobject.fail", "Play"}},
         {{play(1),
           0,
           {cmd("InitPlayerInterface", "0"), cmd("GetPlayState", "0"), position("0", "0", "640", "360"),
            cmd("Play", "0")},
           IDLE}}},
        {"idle, an error reply to InitPlayerInterface sends nothing more",
         false,
         {{"avobject.fail", "InitPlayerInterface"}},
         {{play(1), 0, {cmd("InitPlayerInterface", "0")}, IDLE}}},
        {"idle seek: start offset, then the speed",
         false,
         {},
         {{seek(2500),
           1,
           {cmd("InitPlayerInterface", "0"), cmd("SetStartOffset", "0", "2"), speed("0")},
           IDLE},
          {seek(-1500),
           1,
           {cmd("InitPlayerInterface", "0"), cmd("SetStartOffset", "0", "-1"), speed("0")},
           IDLE}}},
        {"idle seek refused by an error reply",
         false,
         {{"avobject.fail", "InitPlayerInterface"}},
         {{seek(2500), 0, {cmd("InitPlayerInterface", "0"), cmd("SetStartOffset", "0", "2")}, IDLE}}},
        {"running, the speed in force: nothing to do",
         true,
         {},
         {{play(1), 0, {cmd("GetSpeed", "0")}, RUNNING}}},
        {"running at 2, pause, resume at 2 without trick play",
         true,
         {},
         {{play(2), 1, {cmd("GetSpeed", "0"), cmd("TrickPlay", "0", "2"), speed("2")}, RUNNING},
          {play(0), 1, {cmd("GetSpeed", "0"), cmd("Pause", "0"), speed("0")}, PAUSED},
          {play(0), 0, {}, PAUSED},
          {play(2), 1, {cmd("Resume", "0"), speed("2")}, RUNNING}}},
        {"running, reverse at normal speed is no trick mode",
         true,
         {},
         {{play(-1), 1, {cmd("GetSpeed", "0"), cmd("TrickPlay", "0", "-1"), speed("-1")}, RUNNING},
          {play(0), 1, {cmd("GetSpeed", "0"), cmd("Pause", "0"), speed("0")}, PAUSED},
          {play(1), 1, {cmd("Resume", "0"), speed("1")}, RUNNING}}},
        {"paused in trick mode, a new speed resumes and trick-plays as decimal",
         true,
         {},
         {{play(-2), 1, {cmd("GetSpeed", "0"), cmd("TrickPlay", "0", "-2"), speed("-2")}, RUNNING},
          {play(0), 1, {cmd("GetSpeed", "0"), cmd("Pause", "0"), speed("0")}, PAUSED},
          {play(1), 1, {cmd("Resume", "0"), cmd("TrickPlay", "0", "1"), speed("1")}, RUNNING}}},
        {"running seek in seconds, with the last play's speed",
         true,
         {},
         {{seek(10000), 1, {cmd("Seek", "0", "10"), speed("1")}, RUNNING}}},
        {"a stop the framework refuses keeps the state",
         true,
         {{"avobject.reply.Stop", "I1"}},
         {{stop, 0, {cmd("Stop", "0")}, RUNNING}}},
        {"a stop answered with an error is refused too",
         true,
         {{"avobject.fail", "Stop"}},
         {{stop, 0, {cmd("Stop", "0")}, RUNNING}}},
        {"an accepted stop ends in idle", true, {}, {{stop, 1, {cmd("Stop", "0")}, IDLE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFresh();
        if (c.running) {
            ASSERT_TRUE(browser.startRunning());
            browser.sim.clear();
        }
        for (const auto& knob : c.knobs) browser.sim.set(knob.first, knob.second);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            EXPECT_EQ(step.result, run(step.action));
            EXPECT_EQ(step.commands, browser.sim.calls());
            EXPECT_EQ(step.control, browser.controlState());
            browser.sim.clear();
        }
    }
}

TEST_F(CPlAVObjectPage, StartReturnsAtOnceAndPollsOffThePluginThread) {
    openFresh();
    browser.sim.set("avobject.polls", "4,4,1");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(1, run(play(1)));
    EXPECT_LT(quorvex::test::msSince(started), 140);
    EXPECT_EQ(CPlAVObject::CONTROL_STARTING, browser.controlState());
    ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.controlState() == RUNNING; }, 10000));
    const std::vector<Command> expected = {cmd("InitPlayerInterface", "0"),  cmd("GetPlayState", "0"),
                                           position("0", "0", "640", "360"), cmd("Play", "0"),
                                           cmd("GetPlayState", "0"),         cmd("GetPlayState", "0"),
                                           cmd("GetPlayState", "0"),         speed("1")};
    EXPECT_EQ(expected, browser.sim.calls());
    EXPECT_EQ(1, run([](CPlAVObject& o) { return o.GetNrTracks(nullptr); }));
}

TEST_F(CPlAVObjectPage, AStartEndsWithinAPollOfTheFrameworksPlaying) {
    openFresh();
    browser.sim.set("avobject.start_ms", "200");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(1, run(play(1)));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.controlState() == RUNNING; }, 10000));
    // 200 ms to playing, then the next poll; a framework that sat on its
    // start for a second of its own would show here.
    EXPECT_LT(quorvex::test::msSince(started), 200 + 2 * CPlAVObject::kStartPollMs + 200);
}

TEST_F(CPlAVObjectPage, AStartThatEndsInErrorReportsTheErrorState) {
    openFresh();
    // The framework was in error: it is reset before playing, and stays in
    // error at the first poll.
    browser.sim.set("avobject.reply.GetPlayState", "I6");
    EXPECT_EQ(1, run(play(1)));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.controlState() == IDLE; }, 10000));
    const std::vector<Command> expected = {
        cmd("InitPlayerInterface", "0"),  cmd("GetPlayState", "0"), cmd("SetPlayState", "0", "0"),
        position("0", "0", "640", "360"), cmd("Play", "0"),         cmd("GetPlayState", "0")};
    EXPECT_EQ(expected, browser.sim.calls());
    EXPECT_EQ(6, run([](CPlAVObject& o) { return o.GetPlayState(nullptr); }));
}

// A framework that answers late, but within the link's time-out, is no
// error: the start waits for its answer and goes on.
TEST_F(CPlAVObjectPage, AStartWhoseFrameworkAnswersLateWithinTheTimeOutGoesOn) {
    openFresh();
    browser.sim.set("avobject.delay.Play", "1000");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(1, run(play(1)));
    EXPECT_GE(quorvex::test::msSince(started), 1000);
    ASSERT_TRUE(quorvex::test::waitFor(
        [&] { return browser.controlState() == RUNNING && browser.lastPlayState() == 1; }, 10000));
    browser.sim.set("avobject.delay.Play", "");
    EXPECT_EQ(1, run([](CPlAVObject& o) { return o.GetPlayState(nullptr); }));
    EXPECT_EQ(0, run([](CPlAVObject& o) { return o.GetError(nullptr); }));
}

// The framework's "playing" may reach the page before the start's next
// poll sees it. What the page is told and what the object takes agree: from
// the handler of that change on, the object runs, so a page that seeks to
// its resume point (or pauses) on the first play has it done.
TEST_F(CPlAVObjectPage, ThePageActsOnTheFrameworksPlayingBeforeTheStartsNextPoll) {
    const struct {
        const char* name;
        const char* action;
        Command sent;
        int control;
    } cases[] = {
        {"a seek to the resume point", "av.seek(30000)", cmd("Seek", "0", "30"), RUNNING},
        {"a pause", "av.play(0)", cmd("Pause", "0"), PAUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFresh();
        browser.sim.set("avobject.start_ms", "0");
        browser.host.evaluate(std::string("var av = host.element('av'), answers = [];"
                                          "av.onPlayStateChange = function () { answers.push(") +
                              c.action + "); };");
        EXPECT_EQ(1, run(play(1)));
        // The start's polls are answered late: the framework's own
        // "playing" reaches the object first.
        browser.sim.set("avobject.delay.GetPlayState", "1000");
        ASSERT_TRUE(
            quorvex::test::waitFor([&] { return browser.host.evaluate("answers.length") != "0"; }, 10000));
        EXPECT_EQ("1", browser.host.evaluate("answers[0]"));
        const std::vector<Command> calls = browser.sim.calls();
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), c.sent) != calls.end()) << "no " << c.sent[0];
        EXPECT_EQ(c.control, browser.controlState());
    }
}

// A framework that answers each poll late (inside the link's time-out),
// with the state it read on arrival: its "playing" comes while a poll is
// under way whose answer cannot tell. The page's thread waits for at most
// one answer, and the start still ends in playing.
TEST_F(CPlAVObjectPage, ASlowFrameworksPlayingDuringAStartHoldsThePageForOneAnswerAtMost) {
    openFresh();
    browser.sim.set("avobject.start_ms", "200");
    browser.sim.set("avobject.delay.GetPlayState", "2500");
    browser.sim.set("avobject.read_first", "1");
    // The page's timers show how long its thread was held.
    browser.host.evaluate(
        "var gap = 0, last = Date.now(), ticking = true;"
        "(function tick() { var now = Date.now(); gap = Math.max(gap, now - last); last = now;"
        "  if (ticking) setTimeout(tick, 20); })(); 1");
    EXPECT_EQ(1, run(play(1)));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.controlState() == RUNNING; }, 30000));
    const std::string gap = browser.host.evaluate("ticking = false; gap");
    EXPECT_LT(std::stoi(gap), 3000 + 700) << "ms the page's thread was held";
}

TEST_F(CPlAVObjectPage, StopDuringTheStartEndsThePolling) {
    openFresh();
    browser.sim.set("avobject.polls", "4,4,4,4,4,4,4,4,4,4,4,4");
    EXPECT_EQ(1, run(play(1)));
    EXPECT_EQ(1, run(stop));
    EXPECT_EQ(IDLE, browser.controlState());
    browser.sim.clear();
    // Longer than a poll interval: no poll and no speed comes after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CPlAVObject::kStartPollMs));
    EXPECT_EQ(std::vector<Command>{}, browser.sim.calls());
}

TEST_F(CPlAVObjectPage, FrameworkEventsMoveTheControlState) {
    const struct {
        const char* name;
        int from;  // idle, running or paused
        std::vector<int> events;
        int control;
        int handlerRuns;
    } cases[] = {
        {"1, 1, 5 after set-up: two changes, ending idle", IDLE, {1, 1, 5}, IDLE, 2},
        {"connecting and buffering leave a running player running", RUNNING, {3, 4}, RUNNING, 2},
        {"stopped ends a running player", RUNNING, {0}, IDLE, 1},
        {"finished ends a paused player", PAUSED, {5}, IDLE, 1},
        {"playing resumes a paused player", PAUSED, {1}, RUNNING, 1},
        {"an error ends a running player", RUNNING, {6}, IDLE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFresh();
        if (c.from != IDLE) {
            ASSERT_TRUE(browser.startRunning());
        }
        if (c.from == PAUSED) {
            run(play(0));
            ASSERT_EQ(PAUSED, browser.controlState());
        }
        // The framework's own events of the set-up have reached the object.
        const int settled = c.from == IDLE ? 0 : c.from == RUNNING ? 1 : 2;
        ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.lastPlayState() == settled; }, 10000));
        browser.host.evaluate(
            "var runs = 0; host.element('av').onPlayStateChange = function() { ++runs; host.log('run') };");
        for (int event : c.events) ASSERT_TRUE(browser.sim.raise(0, event));
        ASSERT_TRUE(
            quorvex::test::waitFor([&] { return browser.lastPlayState() == c.events.back(); }, 10000));
        // The last event may repeat an earlier state; the others are in.
        browser.host.evaluate("1");
        EXPECT_EQ(std::to_string(c.handlerRuns), browser.host.evaluate("runs"));
        EXPECT_EQ(c.control, browser.controlState());
    }
}

// The framework's events may reach the object after the answer to a later
// command (held in the simulator and let go late): such an event is older
// than the command and must not undo it, while the framework's own later
// changes still move the control state.
TEST_F(CPlAVObjectPage, ALateEventFromBeforeACommandDoesNotUndoIt) {
    const auto settles = [&](int state) {
        return quorvex::test::waitFor([&] { return browser.lastPlayState() == state; }, 10000);
    };
    const auto waiting = [&](int count) {
        return quorvex::test::waitFor([&] { return browser.sim.held() == count; }, 10000);
    };
    const auto pauses = [&] { return run(play(0)); };

    {
        SCOPED_TRACE("the start's playing, after a pause");
        openFresh();
        ASSERT_TRUE(browser.sim.hold());
        ASSERT_TRUE(browser.startRunning(true));
        EXPECT_EQ(1, pauses());
        ASSERT_EQ(PAUSED, browser.controlState());
        // Playing (of the start's poll), then paused (of the pause).
        ASSERT_TRUE(waiting(2));
        ASSERT_TRUE(browser.sim.release(1));
        ASSERT_TRUE(settles(1));
        EXPECT_EQ(PAUSED, browser.controlState());
        ASSERT_TRUE(browser.sim.releaseAll());
        ASSERT_TRUE(settles(2));
        EXPECT_EQ(PAUSED, browser.controlState());
        // The pause holds: play(0) has nothing to do, play(1) resumes.
        browser.sim.clear();
        EXPECT_EQ(0, pauses());
        EXPECT_EQ(std::vector<Command>{}, browser.sim.calls());
        EXPECT_EQ(1, run(play(1)));
        EXPECT_EQ((std::vector<Command>{cmd("Resume", "0"), speed("1")}), browser.sim.calls());
        EXPECT_EQ(RUNNING, browser.controlState());
    }
    {
        SCOPED_TRACE("the start's playing, reaching the object before the pause's answer");
        openFresh();
        ASSERT_TRUE(browser.sim.hold());
        ASSERT_TRUE(browser.startRunning(true));
        ASSERT_TRUE(waiting(1));
        browser.sim.set("avobject.delay.Pause", "300");
        browser.sim.clear();
        int paused = -1;
        std::thread pausing([&] { paused = pauses(); });
        // The pause has reached the framework, its answer is on its way.
        ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.sim.calls().size() == 2; }, 10000));
        ASSERT_TRUE(browser.sim.release(1));
        pausing.join();
        EXPECT_EQ(1, paused);
        ASSERT_TRUE(settles(1));
        EXPECT_EQ(PAUSED, browser.controlState());
        browser.sim.set("avobject.delay.Pause", "");
        ASSERT_TRUE(browser.sim.releaseAll());
        ASSERT_TRUE(settles(2));
        EXPECT_EQ(PAUSED, browser.controlState());
    }
    {
        SCOPED_TRACE("the start's playing, after a stop");
        openFresh();
        ASSERT_TRUE(browser.sim.hold());
        ASSERT_TRUE(browser.startRunning(true));
        EXPECT_EQ(1, run(stop));
        ASSERT_TRUE(waiting(2));
        ASSERT_TRUE(browser.sim.release(1));
        ASSERT_TRUE(settles(1));
        EXPECT_EQ(IDLE, browser.controlState());
        ASSERT_TRUE(browser.sim.releaseAll());
        ASSERT_TRUE(settles(0));
        EXPECT_EQ(IDLE, browser.controlState());
    }
    {
        SCOPED_TRACE("the stop's stopped, after the next start");
        openFresh();
        ASSERT_TRUE(browser.startRunning());
        ASSERT_TRUE(browser.sim.hold());
        EXPECT_EQ(1, run(stop));
        ASSERT_TRUE(browser.startRunning(true));
        // Stopped, then the new start's playing.
        ASSERT_TRUE(waiting(2));
        ASSERT_TRUE(browser.sim.release(1));
        ASSERT_TRUE(settles(0));
        EXPECT_EQ(RUNNING, browser.controlState());
        ASSERT_TRUE(browser.sim.releaseAll());
        ASSERT_TRUE(settles(1));
        EXPECT_EQ(RUNNING, browser.controlState());
    }
    {
        SCOPED_TRACE("the stop's stopped, while the next start polls");
        openFresh();
        ASSERT_TRUE(browser.startRunning());
        ASSERT_TRUE(browser.sim.hold());
        EXPECT_EQ(1, run(stop));
        ASSERT_TRUE(waiting(1));
        browser.sim.set("avobject.polls", "4,4,4,4,4,4,1");
        EXPECT_EQ(1, run(play(1)));
        ASSERT_TRUE(browser.sim.release(1));
        ASSERT_TRUE(settles(0));
        // The start goes on to its own end.
        EXPECT_EQ(CPlAVObject::CONTROL_STARTING, browser.controlState());
        ASSERT_TRUE(quorvex::test::waitFor([&] { return browser.controlState() == RUNNING; }, 10000));
        ASSERT_TRUE(browser.sim.releaseAll());
        ASSERT_TRUE(settles(1));
        EXPECT_EQ(RUNNING, browser.controlState());
    }
}

TEST_F(CPlAVObjectPage, QueriesAndSetters) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> knobs;
        std::function<int(CPlAVObject&)> action;
        int result;
        std::vector<Command> commands;
    } cases[] = {
        {"volume: the low 8 bits",
         {{"avobject.reply.GetVolume", "I300"}},
         [](CPlAVObject& o) { return o.GetVolume(nullptr); },
         44,
         {cmd("GetVolume", "0")}},
        {"volume: an error reply is 0",
         {{"avobject.fail", "GetVolume"}},
         [](CPlAVObject& o) { return o.GetVolume(nullptr); },
         0,
         {cmd("GetVolume", "0")}},
        {"set volume: value before handle",
         {},
         [](CPlAVObject& o) { return o.SetVolume(nullptr, 100); },
         1,
         {cmd("SetVolume", "100", "0")}},
        {"set volume above 100", {}, [](CPlAVObject& o) { return o.SetVolume(nullptr, 101); }, 0, {}},
        {"set volume below 0", {}, [](CPlAVObject& o) { return o.SetVolume(nullptr, -1); }, 0, {}},
        {"persist refused is still kept",
         {{"avobject.fail", "SetPersist"}},
         [](CPlAVObject& o) { return o.SetPersist(nullptr, true) * 10 + o.GetPersist(nullptr); },
         1,
         {cmd("SetPersist", "0", "1")}},
        {"display rectangle doubled and recorded",
         {},
         [](CPlAVObject& o) { return o.setDisplayRect(10, 20, 300, 200) * 1000 + o.getWidth(nullptr); },
         1300,
         {position("20", "40", "600", "400")}},
        {"full screen places the video on the whole screen",
         {},
         [](CPlAVObject& o) { return o.SetFullScreen(nullptr, true) * 1000 + o.getWidth(nullptr); },
         1960,
         {position("0", "0", "1920", "1080")}},
        {"full screen twice sends nothing the second time",
         {},
         [](CPlAVObject& o) {
             o.SetFullScreen(nullptr, true);
             return o.SetFullScreen(nullptr, true);
         },
         1,
         {position("0", "0", "1920", "1080")}},
        {"leaving full screen returns to the window",
         {},
         [](CPlAVObject& o) {
             o.setDisplayRect(10, 20, 300, 200);
             o.SetFullScreen(nullptr, true);
             o.setDisplayRect(1, 1, 1, 1);
             return o.SetFullScreen(nullptr, false) * 1000 + o.getHeight(nullptr);
         },
         1200,
         {position("20", "40", "600", "400"), position("0", "0", "1920", "1080"),
          position("2", "2", "2", "2"), position("20", "40", "600", "400")}},
        {"accepted URL: stop, URL, trick mode off",
         {},
         [](CPlAVObject& o) { return o.SetMediaURL(nullptr, "https://media.example/a.ts"); },
         1,
         {cmd("Stop", "0"), cmd("SetMediaURL", "https://media.example/a.ts", "0", "0"),
          cmd("SetTrickPlayMode", "0")}},
        {"refused URL: no trick mode",
         {{"avobject.reply.SetMediaURL", "I0"}},
         [](CPlAVObject& o) { return o.SetMediaURL(nullptr, "dvb://1.2.3"); },
         0,
         {cmd("Stop", "0"), cmd("SetMediaURL", "dvb://1.2.3", "0", "0")}},
        {"a file URL never reaches the player",
         {},
         [](CPlAVObject& o) { return o.SetMediaURL(nullptr, "file:///etc/passwd"); },
         0,
         {}},
        {"a URL longer than 2048 bytes never reaches the player",
         {},
         [](CPlAVObject& o) {
             return o.SetMediaURL(nullptr, ("http://a/" + std::string(2040, 'x')).c_str());
         },
         0,
         {}},
        {"a URL with a line break never reaches the player",
         {},
         [](CPlAVObject& o) { return o.SetMediaURL(nullptr, "http://a/\nb"); },
         0,
         {}},
        {"stream count is the framework's",
         {{"avobject.reply.GetSAP", "I3"}},
         [](CPlAVObject& o) { return o.GetSAP(nullptr); },
         3,
         {cmd("GetSAP", "0")}},
        {"stream count without an answer",
         {{"avobject.fail", "GetSAP"}},
         [](CPlAVObject& o) { return o.GetSAP(nullptr); },
         -1,
         {cmd("GetSAP", "0")}},
        {"the current track index is always 1 once set",
         {},
         [](CPlAVObject& o) {
             o.SetCurTrackId(nullptr, 5);
             return o.GetCurTrackId(nullptr);
         },
         1,
         {}},
        {"play time",
         {},
         [](CPlAVObject& o) { return static_cast<int>(o.GetPlayTime(nullptr)); },
         600000,
         {cmd("GetTotalPlayTime", "0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openFresh();
        for (const auto& knob : c.knobs) browser.sim.set(knob.first, knob.second);
        EXPECT_EQ(c.result, run(c.action));
        EXPECT_EQ(c.commands, browser.sim.calls());
    }
}

TEST_F(CPlAVObjectPage, FullScreenIsForVideoOnly) {
    openFresh("audio/mpeg");
    EXPECT_EQ(0, run([](CPlAVObject& o) { return o.SetFullScreen(nullptr, true); }));
    EXPECT_EQ(0, run([](CPlAVObject& o) { return o.isFullScreen(nullptr); }));
    EXPECT_EQ(std::vector<Command>{}, browser.sim.calls());
}

TEST(CPlAVObjectStatics, TypesAttributesAndInformation) {
    EXPECT_EQ(AVOBJECT_TYPE_VIDEO, CPlAVObject::CheckPluginType("video/mpeg"));
    EXPECT_EQ(AVOBJECT_TYPE_VIDEO, CPlAVObject::CheckPluginType("video/vnd.dlna.mpeg-tts"));
    EXPECT_EQ(AVOBJECT_TYPE_AUDIO, CPlAVObject::CheckPluginType("audio/mpeg"));
    EXPECT_EQ(AVOBJECT_TYPE_NONE, CPlAVObject::CheckPluginType("Audio/MPEG"));
    EXPECT_EQ(AVOBJECT_TYPE_NONE, CPlAVObject::CheckPluginType(nullptr));

    char n0[] = "type", n1[] = "data", n2[] = "type", v0[] = "audio/mpeg", v1[] = "u", v2[] = "second";
    char* argn[] = {n0, n1, n2};
    char* argv[] = {v0, v1, v2};
    char* value = CPlAVObject::getParamAttr("type", 3, argn, argv);
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("audio/mpeg", value);
    std::free(value);
    EXPECT_EQ(nullptr, CPlAVObject::getParamAttr("Type", 3, argn, argv));
    EXPECT_EQ(nullptr, CPlAVObject::getParamAttr("type", 0, argn, argv));

    EXPECT_EQ(1, CPlAVObject::isFullSize(0, 0, 1920, 1080));
    EXPECT_EQ(0, CPlAVObject::isFullSize(0, 0, 960, 540));

    unsigned long time = 7;
    EXPECT_TRUE(CPlAVObject::GetUnsignedLong("I42", &time));
    EXPECT_EQ(42u, time);
    EXPECT_TRUE(CPlAVObject::GetUnsignedLong("I-5", &time));
    EXPECT_EQ(0u, time);
    EXPECT_FALSE(CPlAVObject::GetUnsignedLong("A42", &time));
    EXPECT_EQ(0u, time);

    for (const char* url : {"http://a/b", "HTTPS://a/b", "dvb://1.2.3"})
        EXPECT_TRUE(CPlAVObject::IsAcceptedMediaURL(url)) << url;
    for (const char* url : {"", "file:///x", "httpx://a", "javascript:alert(1)", "/local/path", "dvbx://1"})
        EXPECT_FALSE(CPlAVObject::IsAcceptedMediaURL(url)) << url;
    EXPECT_TRUE(CPlAVObject::IsAcceptedMediaURL(("http://a/" + std::string(2048 - 9, 'x')).c_str()));
    EXPECT_FALSE(CPlAVObject::IsAcceptedMediaURL(("http://a/" + std::string(2049 - 9, 'x')).c_str()));
}

}  // namespace
}  // namespace NSPlAVObject
