// The debugger object in a running UI application: a debugging client on a
// hub connection of its own drives the engine's debugger against a real page
// served by nginx, and gets the object's property updates and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DebuggerBridge.h"
#include "DebuggerEvent.h"
#include "KeyEvent.h"
#include "LogRecorder.h"
#include "mainobject/MainObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

constexpr const char* kDebugger = "zoka.velmar.debugger";

// Line numbers matter: the tests stop at them.
const char* const kPage =
    "var hits = 0;\n"                     // 1
    "var ticks = 0;\n"                    // 2
    "function onKey(code) {\n"            // 3
    "    var local = code * 2;\n"         // 4
    "    hits = hits + local;\n"          // 5
    "    return hits;\n"                  // 6
    "}\n"                                 // 7
    "function describe(value, text) {\n"  // 8
    "    return {text: text, type: typeof value, value: value};\n"
    "}\n"
    "var pageReady = true;\n"         // 11
    "function fails() {\n"            // 12
    "    throw new Error('boom');\n"  // 13
    "}\n"                             // 14
    "function outer() {\n"            // 15
    "    var r = onKey(1);\n"         // 16
    "    return r + 1;\n"             // 17
    "}\n";

class DebuggerBridgeTest : public MainObjectTest {
protected:
    void SetUp() override {
        MainObjectTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string site = servePages({{"debug.js", kPage}});
        ASSERT_FALSE(site.empty());
        page = site + "/debug.js";
        debugger = onUi([&] { return bridge->debugger(); });
        ASSERT_TRUE(debugger);
    }

    void TearDown() override {
        debugger.reset();
        MainObjectTest::TearDown();
    }

    // A request of the debugging client: its own connection asks, from a
    // thread of its own, as a client of the hub does.
    void client(const std::string& method, Variant arguments = Variant(Variant::StringMap())) {
        arguments["object"] = kDebugger;
        arguments["method"] = method;
        application.load()->zeq()->postRequest(zeq::Request(arguments, 0, recorder));
    }
    // The same request made by the page's own script.
    void fromPage(const std::string& method, Variant arguments = Variant(Variant::StringMap())) {
        arguments["object"] = kDebugger;
        arguments["method"] = method;
        post(arguments);
    }

    // The debugger object's messages of a type (and name) since from.
    std::vector<Variant> messages(zeq::MessageType type, const std::string& name, size_t from) const {
        std::vector<Variant> found;
        for (const zeq::Response& response : since(from))
            if (response.type == type && response.object == kDebugger &&
                (name.empty() || response.name == name))
                found.push_back(response.data);
        return found;
    }
    // Waits for the first debugger event of that name since from.
    Variant answer(const std::string& name, size_t from, int timeoutMs = quorvex::test::kHangMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<Variant> found = messages(zeq::MessageType::Event, name, from);
            if (!found.empty()) return found.front();
            pause(5);
        }
        return Variant();
    }
    // Waits for a property update of the debugger that carries the property
    // with that value since from.
    bool waitForUpdate(const std::string& property, const Variant& value, size_t from,
                       int timeoutMs = quorvex::test::kHangMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (const Variant& update : messages(zeq::MessageType::PropertiesUpdate, "", from))
                if (update.map().count(property) && update[property] == value) return true;
            pause(5);
        }
        return false;
    }
    // The latest value of a property among the updates since from.
    Variant latest(const std::string& property, size_t from) const {
        Variant value;
        for (const Variant& update : messages(zeq::MessageType::PropertiesUpdate, "", from))
            if (update.map().count(property)) value = update[property];
        return value;
    }

    void enableDebug() {
        const size_t from = recorder->writeCount();
        client("enableDebug");
        ASSERT_EQ(Variant("2013.2.64"), answer("EnableDebugResponse", from));
    }
    // Debugging on, then the page (its scripts then carry the hooks) with a
    // listener for keys.
    void loadPage() {
        enableDebug();
        onUi([&] { engine().load(page); });
        ASSERT_TRUE(
            waitForScript("typeof pageReady !== 'undefined' && zoka.isReady() && "
                          "typeof zoka.velmar === 'object'"));
        eval(
            "zoka.velmar.addEventListener('inputEvent', function (e) { onKey(3); });"
            "zoka.velmar._debugObject = describe;");
    }
    void addBreakpoint(int line, const std::string& condition = std::string()) {
        const size_t from = recorder->writeCount();
        Variant arguments;
        arguments["url"] = page;
        arguments["line"] = line;
        if (!condition.empty()) arguments["condition"] = condition;
        client("addBreakpoint", arguments);
        quorvex::test::waitFor([&] { return !latest("breakpoints", from).isNull(); });
    }
    // The client continues and waits for the running state.
    void continueScript() {
        const size_t from = recorder->writeCount();
        client("continueFromBreakpoint");
        ASSERT_TRUE(waitForUpdate("state", Variant("running"), from));
    }
    Variant evaluateOnCallFrame(int frame, const std::string& expression) {
        const size_t from = recorder->writeCount();
        Variant arguments;
        arguments["frame"] = frame;
        arguments["expression"] = expression;
        client("evaluateOnCallFrame", arguments);
        return answer("EvaluateOnCallFrame", from);
    }
    // The Method replies of the debugger that reported a missing argument.
    std::vector<std::string> missingArguments(const std::string& method, size_t from) const {
        std::vector<std::string> names;
        for (const Variant& data : messages(zeq::MessageType::Method, method, from))
            names.push_back(data.string());
        return names;
    }
    size_t timerEvents(size_t from) const { return events("timer", from).size(); }

    std::string page;
    std::shared_ptr<DebuggerBridge> debugger;
};

TEST_F(DebuggerBridgeTest, AClientStopsThePageStepsReadsAndContinues) {
    loadPage();
    size_t from = recorder->writeCount();
    addBreakpoint(4);
    const Variant breakpoints = latest("breakpoints", from);
    ASSERT_EQ(1u, breakpoints.size());
    EXPECT_EQ(page, breakpoints[size_t(0)]["url"].string());
    EXPECT_EQ(4, breakpoints[size_t(0)]["line"].integer());
    EXPECT_FALSE(breakpoints[size_t(0)].map().count("condition")) << "no condition was given";

    // A repeating script timer: it must not fire while the page is held.
    call("startTimer", Variant(Variant::StringMap{{"id", 9}, {"interval", 10}, {"singleShot", false}}));
    ASSERT_TRUE(waitForEvents("timer", 2, from));

    from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    const Variant stack = latest("stack", from);
    ASSERT_GE(stack.size(), 2u) << stack.toString();
    EXPECT_EQ(page, stack[size_t(0)]["url"].string());
    EXPECT_EQ("onKey", stack[size_t(0)]["function"].string());
    EXPECT_EQ(4, stack[size_t(0)]["line"].integer());
    EXPECT_EQ(1, latest("frame", from).integer());
    const Variant identifiers = latest("identifiers", from);
    EXPECT_EQ(3, identifiers["code"].integerValue()) << identifiers.toString();
    EXPECT_TRUE(identifiers.map().count("local")) << identifiers.toString();

    // A local read in the stopped frame; a throw is reported, not raised.
    Variant reply = evaluateOnCallFrame(1, "code * 10");
    EXPECT_EQ(30, reply["result"]["result"].integerValue()) << reply.toString();
    EXPECT_FALSE(reply["result"]["wasThrown"].boolean());
    EXPECT_EQ(1, reply["ident"]["frame"].integer());
    reply = evaluateOnCallFrame(1, "undefinedName.member");
    EXPECT_TRUE(reply["result"]["wasThrown"].boolean()) << reply.toString();
    EXPECT_FALSE(reply["error"].isNull());

    // Held: no timer fires and the page gets no bridge messages.
    const size_t held = recorder->writeCount();
    const Variant hitsHeld = eval("hits");
    pause(250);
    EXPECT_EQ(0u, timerEvents(held)) << "a script timer fired while the page was stopped";
    EXPECT_EQ(hitsHeld, eval("hits"));

    // Step over the statement of line 4: local is set.
    from = recorder->writeCount();
    client("stepOver");
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    ASSERT_EQ(Variant("stopped"), latest("state", from));
    EXPECT_EQ(5, latest("stack", from)[size_t(0)]["line"].integer());
    EXPECT_EQ(6, evaluateOnCallFrame(1, "local")["result"]["result"].integerValue());

    continueScript();
    EXPECT_TRUE(waitForScript("hits === 6"));
    const size_t resumed = recorder->writeCount();
    EXPECT_TRUE(waitForEvents("timer", 2, resumed)) << "the timer did not run again after the stop";
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));
}

TEST_F(DebuggerBridgeTest, MessagesForTheHeldPageWaitForTheContinue) {
    loadPage();
    addBreakpoint(4);
    size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    // A second key while held must not run the page's listener (it would
    // enter onKey again beneath the stop).
    pressKey();
    pause(250);
    EXPECT_EQ(1, onUi([&] { return engine().pauseDepth(); }));
    EXPECT_EQ(0, eval("hits").integerValue());

    from = recorder->writeCount();
    continueScript();
    // The held key arrives now and stops at the breakpoint in its turn.
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    continueScript();
    EXPECT_TRUE(waitForScript("hits === 12"));
}

TEST_F(DebuggerBridgeTest, AnExceptionStopsUnlessIgnored) {
    loadPage();
    eval(
        "var caught = 0; zoka.velmar.addEventListener('inputEvent', function () {"
        " try { fails(); } catch (e) { caught++; } });");
    quorvex::test::ScopedRecordingSink log;
    size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("exception"), from));
    EXPECT_EQ(13, latest("stack", from)[size_t(0)]["line"].integer()) << latest("stack", from).toString();
    EXPECT_TRUE(log->waitForText("Got exception at " + page + " 13", 1, 5000)) << log->lines();
    continueScript();
    EXPECT_TRUE(waitForScript("caught === 1"));

    client("ignoreExceptions", Variant(Variant::StringMap{{"ignore", 1}}));
    // The setting reaches the engine through the UI loop: wait for it.
    auto ignoring = [&] {
        return onUi([&] {
            const bool previous = engine().ignoreExceptions(false);
            engine().ignoreExceptions(previous);
            return previous;
        });
    };
    quorvex::test::waitFor([&] { return ignoring(); });
    from = recorder->writeCount();
    pressKey();
    EXPECT_TRUE(waitForScript("caught === 2"));
    EXPECT_TRUE(latest("state", from).isNull()) << "an ignored exception stopped the page";
}

TEST_F(DebuggerBridgeTest, StepIntoAndFinishFollowTheCallAndFramesSelect) {
    loadPage();
    eval("zoka.velmar.addEventListener('inputEvent', function () { outer(); });");
    addBreakpoint(16);
    size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    EXPECT_EQ("outer", latest("stack", from)[size_t(0)]["function"].string());

    from = recorder->writeCount();
    client("stepInto");
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    Variant stack = latest("stack", from);
    EXPECT_EQ("onKey", stack[size_t(0)]["function"].string()) << stack.toString();
    EXPECT_EQ(4, stack[size_t(0)]["line"].integer());
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ("outer", stack[size_t(1)]["function"].string());

    // The outer frame, selected through the property (as text), answers
    // for its own names; an evaluation in another frame restores it.
    EXPECT_TRUE(debugger->setProperty(DebuggerBridge::Frame, Variant("2")));
    EXPECT_EQ(2, debugger->cachedFrame());
    quorvex::test::waitFor([&] { return onUi([&] { return engine().currentFrame(); }) == 2; });
    EXPECT_EQ(2, onUi([&] { return engine().currentFrame(); }));
    EXPECT_EQ(1, evaluateOnCallFrame(1, "code")["result"]["result"].integerValue());
    EXPECT_EQ(2, onUi([&] { return engine().currentFrame(); })) << "the frame of an evaluation is restored";
    EXPECT_FALSE(
        debugger->setProperty(DebuggerBridge::Frame, Variant(static_cast<long long>(stack.size() + 1))));
    EXPECT_EQ(2, debugger->cachedFrame());

    from = recorder->writeCount();
    client("finish");
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    stack = latest("stack", from);
    EXPECT_EQ("outer", stack[size_t(0)]["function"].string()) << stack.toString();
    // Back in outer after the call: r holds what onKey returned.
    EXPECT_EQ(Variant(true), evaluateOnCallFrame(1, "r === hits && r > 0")["result"]["result"]);
    continueScript();
}

TEST_F(DebuggerBridgeTest, GetPropertiesPassesTheExpressionAsAValue) {
    loadPage();
    addBreakpoint(5);
    size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));

    const struct {
        const char* objectId;
        const char* text;
        const char* type;
    } cases[] = {
        {"local", "local", "number"},
        {"local:0", "local", "number"},  // frame below 1 reads as 1
        {"code:1", "code", "number"},
        {"hits", "hits", "number"},
    };
    for (const auto& c : cases) {
        from = recorder->writeCount();
        client("getProperties",
               Variant(Variant::StringMap{{"objectId", c.objectId}, {"ownProperties", true}}));
        const Variant reply = answer("GetProperties", from);
        EXPECT_EQ(c.objectId, reply["objectId"].string());
        EXPECT_EQ(c.text, reply["data"]["text"].string()) << c.objectId << " " << reply.toString();
        EXPECT_EQ(c.type, reply["data"]["type"].string()) << c.objectId;
    }

    // A string literal as the expression: harmless as code, but spliced
    // into the quoted copy it would close the quotes and run an assignment.
    from = recorder->writeCount();
    client("getProperties",
           Variant(Variant::StringMap{{"objectId", "\",injected=1,\""}, {"ownProperties", false}}));
    const Variant reply = answer("GetProperties", from);
    EXPECT_EQ("string", reply["data"]["type"].string()) << reply.toString();
    EXPECT_EQ("\",injected=1,\"", reply["data"]["text"].string());
    EXPECT_EQ("undefined", eval("typeof injected").string());
    continueScript();
}

TEST_F(DebuggerBridgeTest, BreakpointsSurviveAReloadAndStopTheNewPage) {
    loadPage();
    addBreakpoint(4, "code > 2");
    const std::vector<ScriptEngine::Breakpoint> before = onUi([&] {
        std::vector<ScriptEngine::Breakpoint> list;
        engine().listBreakpoints(list);
        return list;
    });
    ASSERT_EQ(1u, before.size());
    EXPECT_EQ("code > 2", before[0].condition);

    onUi([&] { engine().load(page); });
    ASSERT_TRUE(
        waitForScript("typeof pageReady !== 'undefined' && zoka.isReady() && "
                      "typeof zoka.velmar === 'object'"));
    const std::vector<ScriptEngine::Breakpoint> after = onUi([&] {
        std::vector<ScriptEngine::Breakpoint> list;
        engine().listBreakpoints(list);
        return list;
    });
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(page, after[0].url);
    EXPECT_EQ(4, after[0].line);
    EXPECT_EQ("code > 2", after[0].condition);

    eval("zoka.velmar.addEventListener('inputEvent', function (e) { onKey(3); });");
    const size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    continueScript();
    EXPECT_TRUE(waitForScript("hits === 6"));
}

TEST_F(DebuggerBridgeTest, ANewPageWhileHeldReleasesTheStop) {
    loadPage();
    addBreakpoint(4);
    size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));

    // The load runs inside the nested loop of the stop.
    from = recorder->writeCount();
    onUi([&] { engine().load(page); });
    ASSERT_TRUE(waitForUpdate("state", Variant("running"), from));
    ASSERT_TRUE(
        waitForScript("typeof pageReady !== 'undefined' && zoka.isReady() && "
                      "typeof zoka.velmar === 'object'"));
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));

    // The new page stops and goes on as any other.
    eval("zoka.velmar.addEventListener('inputEvent', function (e) { onKey(3); });");
    from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    continueScript();
    EXPECT_TRUE(waitForScript("hits === 6"));
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));
}

TEST_F(DebuggerBridgeTest, RemovingABreakpointTakesThePlaceInTheClientsList) {
    loadPage();
    addBreakpoint(4);
    addBreakpoint(5);
    ASSERT_EQ(2u, debugger->cachedBreakpoints().size());

    size_t from = recorder->writeCount();
    client("removeBreakpoint", Variant(Variant::StringMap{{"id", 0}}));
    client("removeBreakpoint", Variant(Variant::StringMap{{"id", 3}}));
    client("removeBreakpoint", Variant(Variant::StringMap{{"id", "x"}}));
    quorvex::test::waitFor([&] { return missingArguments("removeBreakpoint", from).size() >= 3; });
    EXPECT_EQ((std::vector<std::string>{"id", "id", "id"}), missingArguments("removeBreakpoint", from));

    // The first listed breakpoint goes, whatever the engine's id for it.
    from = recorder->writeCount();
    client("removeBreakpoint", Variant(Variant::StringMap{{"id", 1}}));
    quorvex::test::waitFor([&] { return latest("breakpoints", from).size() == 1; });
    const Variant left = latest("breakpoints", from);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(5, left[size_t(0)]["line"].integer());
}

TEST_F(DebuggerBridgeTest, CountsNeverGoBelowZero) {
    size_t from = recorder->writeCount();
    // Handled here, in order: the hub's pool may run posted requests of one
    // client side by side, and the enable must come after the disables.
    for (const char* method : {"disableDebug", "disableNetwork", "disableProfile"}) {
        Variant arguments = Variant(Variant::StringMap{{"object", kDebugger}, {"method", method}});
        debugger->handleRequest(zeq::Request(arguments, 0, recorder));
    }
    client("enableDebug");
    ASSERT_FALSE(answer("EnableDebugResponse", from).isNull());
    EXPECT_EQ(1, debugger->debugCount()) << "an unmatched disable must not leave debugging off after enable";
    EXPECT_EQ(0, debugger->networkCount());
    EXPECT_EQ(0, debugger->profileCount());

    from = recorder->writeCount();
    client("enableDebug");
    ASSERT_FALSE(answer("EnableDebugResponse", from).isNull()) << "every enable answers";
    client("disableDebug");
    quorvex::test::waitFor([&] { return debugger->debugCount() == 1; });
    EXPECT_EQ(1, debugger->debugCount()) << "one disable after two enables leaves debugging on";
}

TEST_F(DebuggerBridgeTest, RunningStateAndRequestsThatNeedAStop) {
    EXPECT_EQ(Variant("running"), [&] {
        Variant value;
        debugger->getProperty(DebuggerBridge::StateProperty, &value);
        return value;
    }());
    enableDebug();
    // Nothing is stopped: the call is refused and nothing answers.
    size_t from = recorder->writeCount();
    client("evaluateOnCallFrame", Variant(Variant::StringMap{{"frame", 1}, {"expression", "1"}}));
    pause(200);
    EXPECT_TRUE(messages(zeq::MessageType::Event, "EvaluateOnCallFrame", from).empty());

    // The frame is checked against the stack, which is empty.
    for (const Variant& value : {Variant(0), Variant(-1), Variant(5), Variant("two")})
        EXPECT_FALSE(debugger->setProperty(DebuggerBridge::Frame, value)) << value.toString();
    EXPECT_EQ(0, debugger->cachedFrame());

    // Continue and steps with nothing stopped change nothing.
    client("continueFromBreakpoint");
    client("stepOver");
    pause(100);
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));
    EXPECT_EQ(ScriptEngine::Running, onUi([&] { return engine().state(); }));
}

TEST_F(DebuggerBridgeTest, EvaluateByObjectGroup) {
    onUi([&] {
        engine().load("");
        engine().start();
    });
    ASSERT_TRUE(waitForScript("zoka.isReady()"));
    eval("var answer = 41;");
    const struct {
        const char* expression;
        const char* group;
        const char* result;
        const char* error;
    } cases[] = {
        {"answer + 1", "completion", "42", nullptr},
        {"answer + 2", "console", "43", nullptr},
        {"answer", "other", nullptr, "Unknown object group"},
    };
    for (const auto& c : cases) {
        const size_t from = recorder->writeCount();
        client("evaluate", Variant(Variant::StringMap{{"expression", c.expression}, {"group", c.group}}));
        const Variant reply = answer("Evaluate", from);
        EXPECT_EQ(c.expression, reply["expression"].string());
        if (c.result) {
            EXPECT_EQ(c.result, reply["result"].toString()) << reply.toString();
        } else {
            EXPECT_FALSE(reply.map().count("result")) << reply.toString();
        }
        if (c.error) {
            EXPECT_EQ(c.error, reply["error"].string());
        } else {
            EXPECT_FALSE(reply.map().count("error"));
        }
    }
}

TEST_F(DebuggerBridgeTest, ConsoleCommandsRunOnlyForADebuggingClient) {
    size_t from = recorder->writeCount();
    client("evaluate", Variant(Variant::StringMap{{"expression", "/time"}, {"group", "console"}}));
    Variant reply = answer("Evaluate", from);
    EXPECT_FALSE(reply["result"].string().empty()) << reply.toString();
    EXPECT_FALSE(reply.map().count("error"));

    // The page's own script has no console.
    from = recorder->writeCount();
    fromPage("evaluate", Variant(Variant::StringMap{{"expression", "/commandline"}, {"group", "console"}}));
    reply = answer("Evaluate", from);
    EXPECT_FALSE(reply.map().count("result")) << reply.toString();
    EXPECT_FALSE(reply["error"].string().empty());
}

TEST_F(DebuggerBridgeTest, MissingArgumentsPostNothing) {
    const struct {
        const char* method;
        Variant arguments;
        const char* missing;
    } cases[] = {
        {"addBreakpoint", Variant(Variant::StringMap{{"line", 3}}), "url"},
        {"addBreakpoint", Variant(Variant::StringMap{{"url", ""}, {"line", 3}}), "url"},
        {"addBreakpoint", Variant(Variant::StringMap{{"url", "http://x/a.js"}}), "line"},
        {"evaluate", Variant(Variant::StringMap{{"group", "console"}}), "expression"},
        {"evaluate", Variant(Variant::StringMap{{"expression", "1"}}), "group"},
        {"evaluateOnCallFrame", Variant(Variant::StringMap{{"expression", "1"}}), "frame"},
        {"evaluateOnCallFrame", Variant(Variant::StringMap{{"frame", 1}}), "expression"},
        {"getProperties", Variant(Variant::StringMap{{"ownProperties", true}}), "objectId"},
        {"getProperties", Variant(Variant::StringMap{{"objectId", ""}}), "ownProperties"},
    };
    for (const auto& c : cases) {
        const size_t from = recorder->writeCount();
        client(c.method, c.arguments);
        quorvex::test::waitFor([&] { return !missingArguments(c.method, from).empty(); });
        EXPECT_EQ(std::vector<std::string>{c.missing}, missingArguments(c.method, from)) << c.method;
    }
    EXPECT_TRUE(debugger->cachedBreakpoints().empty());
}

TEST_F(DebuggerBridgeTest, ClientRequestsFromManyThreadsWhileThePageStopsAndGoes) {
    loadPage();
    addBreakpoint(4);
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40 && !done.load(); ++i) {
                Variant request;
                request["object"] = kDebugger;
                request["property"] = std::vector<const char*>{
                    "breakpoints", "stack", "identifiers", "state", "sources", "frame"}[size_t(i % 6)];
                application.load()->zeq()->postRequest(zeq::Request(request, 0, recorder));
                client("evaluate", Variant(Variant::StringMap{{"expression", "hits + " + std::to_string(t)},
                                                              {"group", "completion"}}));
                Variant value;
                debugger->getProperty(DebuggerBridge::Stack, &value);
                debugger->getProperty(DebuggerBridge::Identifiers, &value);
                pause(2);
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        const size_t from = recorder->writeCount();
        pressKey();
        ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
        continueScript();
    }
    done.store(true);
    for (std::thread& thread : clients) thread.join();
    EXPECT_TRUE(waitForScript("hits === 18"));
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));
}

TEST(DebuggerEventTest, ObjectIdsSplitIntoExpressionAndFrame) {
    const struct {
        const char* objectId;
        const char* expression;
        int frame;
    } cases[] = {
        {"value", "value", 1}, {"value:3", "value", 3},  {"value:0", "value", 1},     {"value:", "value", 1},
        {"a:b:2", "a:b", 2},   {"value:x7", "value", 1}, {"value:12ab", "value", 12}, {"", "", 1},
    };
    for (const auto& c : cases) {
        int frame = -5;
        EXPECT_EQ(c.expression, DebuggerEvent::splitObjectId(c.objectId, &frame)) << c.objectId;
        EXPECT_EQ(c.frame, frame) << c.objectId;
    }
}

TEST_F(DebuggerBridgeTest, AnEventForAGoneEngineDoesNothing) {
    auto event = std::make_shared<DebuggerEvent>();
    event->kind = Methods::addBreakpoint;
    event->arguments["url"] = "http://x/a.js";
    event->arguments["line"] = 1;
    onUi([&] { event->run(); });  // no engine given: nothing to act on
    EXPECT_TRUE(onUi([&] {
        std::vector<ScriptEngine::Breakpoint> list;
        engine().listBreakpoints(list);
        return list.empty();
    }));
}

TEST_F(DebuggerBridgeTest, QuittingWhileThePageIsHeldEndsTheApplication) {
    loadPage();
    addBreakpoint(4);
    const size_t from = recorder->writeCount();
    pressKey();
    ASSERT_TRUE(waitForUpdate("state", Variant("stopped"), from));
    // TearDown quits; the held script must let go and the loop end.
    TearDown();
    EXPECT_EQ(0, result.load());
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
