// The built library as the browser loads it: in nphost, with the common
// platform library's classes from the host process.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "OipfLog.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace {

using quorvex::test::programPath;
using quorvex::test::runCommand;

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

TEST(OipfGatewayEntryFile, ExportsTheEntryPointsAndTakesThePlatformLibraryFromItsHost) {
    const std::string library = programPath("liboipfgateway");
    const quorvex::test::CommandResult dynamic = runCommand({"readelf", "-d", "-W", library});
    ASSERT_EQ(dynamic.exitCode, 0);
    EXPECT_EQ(dynamic.output.find("qzr"), std::string::npos) << dynamic.output;
    const quorvex::test::CommandResult undefined = runCommand({"nm", "-D", "--undefined-only", library});
    ASSERT_EQ(undefined.exitCode, 0);
    for (const char* hostSymbol :
         {"_ZN11PCSemaphore4TakeEv", "_ZN11PCSemaphore4GiveEv", "_ZN11PCSemaphore6CreateEi"})
        EXPECT_EQ(words(undefined.output).count(hostSymbol), 1u)
            << hostSymbol << " should come from the host";
    const quorvex::test::CommandResult defined =
        runCommand({"sh", "-c", "nm -D --defined-only '" + library + "' | awk '$2 == \"T\" {print $3}'"});
    EXPECT_EQ(words(defined.output), (std::set<std::string>{"NP_GetMIMEDescription", "NP_GetValue",
                                                            "NP_Initialize", "NP_Shutdown"}));
}

struct PageRun {
    int status;
    std::string report;  // the JSON value the page was done with
    std::string log;     // nphost's log file
};

// A page may have the hang bound for its time; the host's start and close
// have as much again.
constexpr int kHostSeconds = 2 * quorvex::test::kHangMs / 1000;

PageRun runPage(const std::string& pageJson) {
    quorvex::test::TempDir folder;
    const std::string page = folder.write("page.json", pageJson);
    const std::string report = folder.path() + "/report.json";
    const quorvex::test::CommandResult run =
        runCommand({"timeout", std::to_string(kHostSeconds), programPath("nphost"), "--plugin",
                    programPath("liboipfgateway"), "--page", page, "--report", report, "--log",
                    folder.path() + "/log.txt"});
    return {run.exitCode, folder.read("report.json"), folder.read("log.txt")};
}

TEST(OipfGatewayEntryFile, TrustedPageInNphostSeesTheSessionOpen) {
    const auto [status, report, log] =
        runPage(R"({"url": "http://apps.example/tv/index.html", "trusted": true,
        "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}],
        "script": "var gw = host.element('gw'); var seen = [gw.isCSPGCIPlusSupported, gw.isCSPGCIPlusDiscovered]; gw.onDiscoverCSPGCIPlus = function () { seen.push(gw.isCSPGCIPlusDiscovered, host.onPluginThread()); }; host.sas(true); host.afterSas(function () { host.done(seen); });"})");
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("\"value\": \"[true,false,true,true]\""), std::string::npos) << report;
}

// What the plug-in's lines say of a page, each page in a host of its own:
// a line's place has a budget that a process's earlier pages spend.
TEST(OipfGatewayEntryFile, UntrustedPageInNphostGetsSecurityError) {
    const auto [status, report, log] = runPage(R"({"url": "http://other.example/index.html", "trusted": false,
        "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}],
        "script": "var gw = host.element('gw'); try { gw.isCSPGCIPlusDiscovered; host.fail('read'); } catch (e) { host.done(e.message); }"})");
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("\"value\": \"\\\"SecurityError\\\"\""), std::string::npos) << report;
    EXPECT_NE(log.find("isCSPGCIPlusDiscovered - app is not trusted"), std::string::npos) << log;
}

TEST(OipfGatewayEntryFile, TheLogNamesTheCollectionsKeyWithoutIt) {
    const auto [status, report, log] =
        runPage(R"({"url": "http://apps.example/tv/index.html", "trusted": true,
        "drmTypes": "\"urn:a\", \"urn:b\"",
        "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}],
        "script": "var spy = function () { return {length: 1, item: function () { return 'forged'; }}; }; StringCollection = spy; window.StringCollection = spy; var c = host.element('gw').CSPGCIPlusDRMType; host.done([c.length, c.item(0), c.item(1)]);"})");
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("\"value\": \"[2,\\\"urn:a\\\",\\\"urn:b\\\"]\""), std::string::npos) << report;
    EXPECT_NE(log.find("t_CreateJSObject() new StringCollection(<agent key>, 2 texts)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("agent-"), std::string::npos) << log;
}

// A host whose parent ignores SIGTERM (as a shell's trap leaves it) still
// ends on it at once, while its page runs timers and never finishes.
TEST(OipfGatewayEntryFile, SigtermEndsTheHostWhateverThePageDoes) {
    quorvex::test::TempDir folder;
    const std::string page = folder.write("page.json", R"({"url": "http://apps.example/tv/index.html",
        "trusted": true, "timeoutMs": 600000, "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}],
        "script": "var gw = host.element('gw'); (function spin() { gw.isCSPGCIPlusSupported; setTimeout(spin, 1); })();"})");
    const std::string log = folder.path() + "/log.txt";
    quorvex::test::PeerProcess host;
    ASSERT_TRUE(
        host.launch({"sh", "-c", "trap '' TERM; exec \"$0\" --plugin \"$1\" --page \"$2\" --log \"$3\"",
                     programPath("nphost"), programPath("liboipfgateway"), page, log}));
    // The page runs once the plug-in wrote its first lines.
    ASSERT_TRUE(quorvex::test::waitFor([&] { return !folder.read("log.txt").empty(); }, 60000));
    ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
    EXPECT_EQ(host.finish(10000), -SIGTERM);
}

// A page whose timer never yields, calling the plug-in all along: the host
// stops the script at the page's limit and reports the page failed, well
// before the plug-in thread's own wait gives up.
TEST(OipfGatewayEntryFile, APageThatNeverYieldsIsStoppedAndReportedAsAFailure) {
    const auto started = std::chrono::steady_clock::now();
    const PageRun run = runPage(R"({"url": "http://apps.example/tv/index.html", "trusted": true,
        "timeoutMs": 20000, "scriptLimitMs": 500, "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}],
        "script": "var gw = host.element('gw'); setTimeout(function () { for (;;) { gw.isCSPGCIPlusSupported; } }, 0);"})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(run.status, 1) << run.log.substr(0, 2000);
    EXPECT_NE(run.report.find("\"error\": \"a script ran longer than 500 ms and was stopped\""),
              std::string::npos)
        << run.report;
    EXPECT_NE(run.report.find("\"liveObjects\": 0"), std::string::npos) << run.report;
}

// The host prints every level into its log file: a page's text, however
// long, is a line or two per call, not a line per byte.
// A page's calls at will cost each place of the log a handful of lines an
// interval, whatever the number of calls and the size of their text (each
// page has the hang bound for its time, and as many intervals as it ran): a
// megabyte of text into every method and property, 100,000 listener
// calls with a kilobyte type, and 5,000 objects of a type no plug-in takes.
TEST(OipfGatewayEntryFile, APagesCallsAtWillWriteAHandfulOfLines) {
    const struct {
        const char* shape;
        const char* script;
        const char* value;
    } shapes[] = {
        {"a megabyte of text to every method",
         "var gw = host.element('gw'); var f = function () {}; var texts = [new Array(1 << 20).join('x'), "
         "new "
         "Array(1 << 19).join('\\u00e9')]; texts.forEach(function (t) { try { gw.addEventListener(t, f, "
         "false); } "
         "catch (e) {} try { gw.removeEventListener(t, f, false); } catch (e) {} gw.toString(t); try { "
         "gw.onDiscoverCSPGCIPlus = t; } catch (e) {} try { gw.isCSPGCIPlusSupported = t; } catch (e) {} try "
         "{ "
         "gw[t] = t; } catch (e) {} }); host.done(texts[0].length + texts[1].length);",
         "1572862"},
        {"100,000 listener calls",
         "var gw = host.element('gw'), f = function () {}, t = new Array(1025).join('t'), i = 0; for (; i < "
         "50000; i++) { gw.addEventListener(t, f, false); gw.removeEventListener(t, f, false); } "
         "host.done(i);",
         "50000"},
        {"objects of a type no plug-in takes",
         "var type = 'application/x-' + new Array(1025).join('t'), i = 0; for (; i < 5000; i++) "
         "host.addObject({id: 'o' + i, type: type}); host.done(i);",
         "5000"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const auto started = std::chrono::steady_clock::now();
        const PageRun run = runPage(
            std::string(R"({"url": "http://apps.example/tv/index.html", "trusted": true, "timeoutMs": )") +
            std::to_string(quorvex::test::kHangMs) +
            ", \"scriptLimitMs\": " + std::to_string(quorvex::test::kHangMs) +
            R"(, "objects": [{"id": "gw", "type": "application/oipfGatewayInfo"}], "script": ")" +
            shape.script + "\"}");
        EXPECT_EQ(run.status, 0) << run.report;
        EXPECT_NE(run.report.find(std::string("\"value\": \"") + shape.value + "\""), std::string::npos)
            << run.report;
        const size_t lines = static_cast<size_t>(std::count(run.log.begin(), run.log.end(), '\n'));
        // Each place has its burst again every interval the page ran.
        const size_t intervals = 1 + static_cast<size_t>((std::chrono::steady_clock::now() - started) /
                                                         OipfJavaScript::kLineInterval);
        EXPECT_LT(lines, 200u * intervals) << run.log.substr(0, 2000);
        EXPECT_LT(run.log.size(), 200000u * intervals);
    }
}

}  // namespace
