// The console's script lines and its debugger commands in a running UI
// application: lines come in as another console's (telnet) do, from a
// thread of the test, and run in the engine against a page served by nginx
// that the console's own breakpoints stop.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleSink.h"
#include "JsonText.h"
#include "LogRecorder.h"
#include "Thread.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"
#include "ZEQ.h"
#include "script/ScriptAppFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;
using quorvex::test::ScopedRecordingSink;

// Line numbers matter: the tests stop at them.
const char* const kConsolePage =
    "var hits = 0;\n"              // 1
    "var pageReady = true;\n"      // 2
    "function onKey(code) {\n"     // 3
    "    var local = code * 2;\n"  // 4
    "    hits = hits + local;\n"   // 5
    "    return hits;\n"           // 6
    "}\n"                          // 7
    "function outer() {\n"         // 8
    "    var r = onKey(1);\n"      // 9
    "    return r + 1;\n"          // 10
    "}\n";                         // 11

using quorvex::test::parseJson;

class VelmarConsoleScriptTest : public ScriptAppTest {
protected:
    void SetUp() override {
        ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string site = servePages({{"console.js", kConsolePage}});
        ASSERT_FALSE(site.empty());
        page = site + "/console.js";
        onUi([&] { engine().load(page); });
        ASSERT_TRUE(pageIsUp());
    }

    bool pageIsUp() {
        return waitForScript(
            "typeof pageReady !== 'undefined' && zoka.isReady() && typeof zoka.velmar === 'object'");
    }

    // One console line as the telnet console hands it over: it runs on the
    // UI thread (the nested loop while the page is held) and the caller
    // waits for it. The records the UI thread logged meanwhile in the
    // console's area (or the script's, for script lines).
    std::vector<std::string> console(const std::string& line, bool* handled = nullptr,
                                     const base::TraceArea& area = TRACE_UI_ENGINE) {
        const unsigned long ui = onUi([] { return base::Thread::CurrentThreadId(); });
        ScopedRecordingSink records;
        std::string reply;
        const bool ran = base::Log::ConsoleSink::handleCommand(line, reply);
        if (handled) *handled = ran;
        std::vector<std::string> texts;
        for (const base::Log::Message& record : records->records())
            if (record.area == &area && record.threadId == ui) texts.push_back(record.text);
        return texts;
    }
    std::string result(const std::string& line) {
        bool handled = false;
        const std::vector<std::string> texts = console(line, &handled, TRACE_JAVASCRIPT);
        EXPECT_TRUE(handled) << line;
        for (const std::string& text : texts)
            if (text.compare(0, 8, "Result:\n") == 0) return text.substr(8);
        return "(no result)";
    }
    std::string one(const std::string& line) {
        const std::vector<std::string> texts = console(line);
        EXPECT_EQ(1u, texts.size()) << line;
        return texts.empty() ? std::string() : texts.front();
    }

    // The page's listener calls the function on every key.
    void listen(const std::string& function) {
        eval("zoka.velmar.addEventListener('inputEvent', function (e) { " + function + "; });");
    }

    std::string page;
};

TEST_F(VelmarConsoleScriptTest, ScriptLinesAreEvaluatedAndTheirResultsLogged) {
    const struct {
        const char* line;
        Variant expected;  // null: "undefined"
    } cases[] = {
        {"1+1", Variant(2)},
        {"hits + ' hits'", Variant("0 hits")},
        {"({a: 1, b: [true, 'x']})", parseJson(R"({"a": 1, "b": [true, "x"]})")},
        // Five levels down the value is cut.
        {"({a: {b: {c: {d: {e: {f: {g: 1}}}}}}})",
         parseJson(R"js({"a": {"b": {"c": {"d": {"e": "(Object)"}}}}})js")},
        {"undefined", Variant()},
        // A throw gives no value, and the line still counts as handled.
        {"noSuchName.member", Variant()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected.isNull() ? std::string("undefined") : c.expected.toString(true), result(c.line))
            << c.line;
    }
    // A line is run once: its side effect happens once.
    result("hits = hits + 5");
    EXPECT_EQ(5, eval("hits").integerValue());

    // The heap dump is the engine's.
    const std::vector<std::string> memory = console("/memory js");
    ASSERT_EQ(2u, memory.size());
    EXPECT_EQ(0u, memory[0].find("JSHeap: ******\n")) << memory[0];
    EXPECT_GT(memory[0].size(), std::string("JSHeap: ******\n\n******").size()) << memory[0];
    EXPECT_EQ("DONE", memory[1]);
}

TEST_F(VelmarConsoleScriptTest, BreakpointsStopThePageAndTheConsoleStepsReadsAndContinues) {
    EXPECT_EQ("No breakpoints", one("/break"));
    const std::string set = one("/break " + page + " 4");
    EXPECT_EQ(0u, set.find("Breakpoint ")) << set;
    EXPECT_NE(std::string::npos, set.find(" set at " + page + ":4")) << set;
    // The page again, now with the debugger's hooks: the breakpoint stays.
    console("/load " + page);
    ASSERT_TRUE(waitForScript("typeof pageReady !== 'undefined' && hits === 0 && zoka.isReady()"));
    listen("onKey(3)");
    EXPECT_EQ("1 " + page + ":4", one("/break"));

    ScopedRecordingSink log;
    pressKey();
    ASSERT_TRUE(log->waitForText("Got breakpoint at " + page + " 4", 1, 20000)) << log->lines();
    std::vector<std::string> stack = console("/backtrace");
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ("1 " + page + ":4 onKey", stack[0]);
    EXPECT_EQ(0u, stack[1].find("2 ")) << stack[1];
    const Variant identifiers = parseJson(one("/identifiers"));
    EXPECT_EQ(3, identifiers["code"].integerValue()) << identifiers.toString();
    EXPECT_TRUE(identifiers.map().count("local")) << identifiers.toString();
    // A script line reads the stopped frame.
    EXPECT_EQ("30", result("code * 10"));

    // What the script logs once it goes on may come while the line is still
    // being answered: only the outer record is looked at.
    console("/next");
    ASSERT_TRUE(log->waitForText("Got step at " + page + " 5", 1, 20000)) << log->lines();
    EXPECT_EQ("1 " + page + ":5 onKey", console("/backtrace").at(0));
    EXPECT_EQ("6", result("local"));

    console("/continue");
    EXPECT_TRUE(waitForScript("hits === 6"));
    EXPECT_EQ(0, onUi([&] { return engine().pauseDepth(); }));
    EXPECT_EQ("No stack trace", one("/backtrace"));
    EXPECT_EQ("No identifiers", one("/identifiers"));

    // A condition the key does not meet: no stop.
    EXPECT_TRUE(console("/break 1 code > 100").empty());
    EXPECT_EQ("1 " + page + ":4 (code > 100)", one("/break"));
    pressKey();
    EXPECT_TRUE(waitForScript("hits === 12"));
    // No words after the number: the condition goes.
    EXPECT_TRUE(console("/break 1").empty());
    EXPECT_EQ("1 " + page + ":4", one("/break"));

    EXPECT_EQ("Invalid integer", one("/delete x"));
    EXPECT_EQ("Invalid arguments", one("/break " + page));
    EXPECT_EQ("Invalid arguments", one("/break " + page + " 4 5"));
    EXPECT_TRUE(console("/delete").empty());
    EXPECT_EQ("1 " + page + ":4", one("/break"));
    EXPECT_TRUE(console("/delete 1").empty());
    EXPECT_EQ("No breakpoints", one("/break"));
    pressKey();
    EXPECT_TRUE(waitForScript("hits === 18"));
}

TEST_F(VelmarConsoleScriptTest, StepIntoFrameAndFinish) {
    one("/break " + page + " 9");
    console("/load " + page);
    ASSERT_TRUE(waitForScript("typeof pageReady !== 'undefined' && hits === 0 && zoka.isReady()"));
    listen("outer()");

    ScopedRecordingSink log;
    pressKey();
    ASSERT_TRUE(log->waitForText("Got breakpoint at " + page + " 9", 1, 20000)) << log->lines();
    EXPECT_EQ("1 " + page + ":9 outer", console("/backtrace").at(0));

    console("/step");
    ASSERT_TRUE(log->waitForText("Got step at " + page + " 4", 1, 20000)) << log->lines();
    std::vector<std::string> stack = console("/backtrace");
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ("1 " + page + ":4 onKey", stack[0]);
    EXPECT_EQ("2 " + page + ":9 outer", stack[1]);
    EXPECT_TRUE(parseJson(one("/identifiers")).map().count("code"));
    // The outer frame answers for its own names.
    console("/frame 2");
    const Variant outer = parseJson(one("/identifiers"));
    EXPECT_TRUE(outer.map().count("r")) << outer.toString();
    EXPECT_FALSE(outer.map().count("code")) << outer.toString();
    console("/frame 1");
    EXPECT_TRUE(parseJson(one("/identifiers")).map().count("code"));

    console("/finish");
    std::string top;
    quorvex::test::waitFor([&] {
        const std::vector<std::string> frames = console("/backtrace");
        top = frames.empty() ? std::string() : frames.front();
        return top.find(" outer") != std::string::npos;
    });
    EXPECT_EQ(0u, top.find("1 " + page + ":")) << top;
    EXPECT_NE(std::string::npos, top.find(" outer")) << top;
    console("/continue");
    EXPECT_TRUE(waitForScript("hits === 2"));
}

TEST_F(VelmarConsoleScriptTest, VersionsListWhatTheDeviceReports) {
    // UI libraries of each form, given to the device object as the UI's
    // own calls give them.
    const char* const libraries[] = {
        R"({"name": "freetype", "runtime": "2.12.1", "compiled": "2.12.1", "options": "o"})",
        R"({"name": "libpng", "runtime": "", "compiled": "1.6"})",
        R"({"name": "bare", "runtime": "", "compiled": ""})",
    };
    for (const char* library : libraries) {
        Variant request = parseJson(library);
        request["object"] = "zoka.device";
        request["method"] = "addLibrary";
        EXPECT_EQ(Variant(true),
                  onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(request, 0)); }));
    }
    // The script's copy of the report follows a read of the property.
    Variant read;
    read["object"] = "zoka.device";
    read["property"] = "SDKVersion";
    onUi([&] { return application.load()->zeq()->processRequest(zeq::Request(read, 0)); });
    ASSERT_TRUE(waitForScript("zoka.device.SDKVersion.uiLibraries.length === 3"));
    const Variant report = eval("zoka.device.SDKVersion");

    const std::vector<std::string> lines = console("/versions");
    const auto text = [&](const char* key) { return report[key].string(); };
    const auto flag = [&](const char* key) { return report[key].boolean() ? "true" : "false"; };
    std::vector<std::string> expected = {
        "Velmar built " + text("buildDate") + " at " + text("buildTime"),
        std::string("Production: ") + flag("production") + ", Debug: " + flag("debug"),
        "CPU endianness: little",
        "GPU endianness: little",
    };
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(0u, lines[4].find("glibc version: 2.")) << lines[4];
    expected.push_back(lines[4]);
    expected.insert(expected.end(), {" ", "Components:"});
    for (const auto& entry : report["components"].map())
        expected.push_back("  - " + entry.first + ": " + entry.second.string());
    expected.insert(expected.end(),
                    {" ", "Build options:", "  - Platform: kaltrix-capp", "  - Event loop: posix",
                     "  - JavaScript engine: jsc", "  - Graphics: kaltrix", "  - Text rasterizer: freetype",
                     "  - Unicode library: none", "  - Input: kaltrix-capp", "  - Network: hst",
                     "  - Built-in image formats: JPEG (fast, upsample: no) PNG MNG WEBP ",
                     std::string("  - Using platform decoders: ") +
                         (VelmarConfiguration::values.platformSurfaceDecoders ? "yes" : "no"),
                     " ", "Libraries:"});
    for (const Variant& library : report["libraries"].array()) {
        std::string line = "  - " + library["name"].string();
        if (!library["runtime"].isNull()) line += " " + library["runtime"].string();
        if (!library["compiled"].isNull()) line += " (compiled " + library["compiled"].string() + ")";
        expected.push_back(line);
        if (!library["options"].isNull()) expected.push_back("    Options: " + library["options"].string());
    }
    expected.insert(expected.end(), {" ", "UI Libraries:", "  - freetype 2.12.1 (compiled 2.12.1)",
                                     "    Options: o", "  - libpng (compiled 1.6)", "  - bare"});
    EXPECT_EQ(expected, lines);
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
