// Stress pages for the plug-in host: hostile pages that nphost runs with a
// real plug-in (the gateway-information one, on a trusted page), each
// judged by the bound it must meet: the page ends or is refused as the
// bound says, the host stays within its memory, and the close finds the
// plug-in thread free (the host shuts its plug-in down and exits as told).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestPaths.h"

extern char** environ;

namespace npapihost {
namespace {

struct HostRun {
    int status = -1;   // the exit status, or 128 + the signal that ended it
    long peakMiB = 0;  // the host's largest resident set
    std::chrono::milliseconds took{0};
    std::string report;
};

// nphost with the gateway plug-in on that page; its own resident set from
// the kernel's count for the child, not from anything the host says.
HostRun runHost(const std::string& pageJson) {
    quorvex::test::TempDir folder;
    const std::string page = folder.write("page.json", pageJson), report = folder.path() + "/report.json";
    std::vector<std::string> argv = {"timeout",
                                     "120",
                                     quorvex::test::programPath("nphost"),
                                     "--plugin",
                                     quorvex::test::programPath("liboipfgateway"),
                                     "--page",
                                     page,
                                     "--report",
                                     report,
                                     "--log",
                                     folder.path() + "/log.txt"};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(&arg[0]);
    args.push_back(nullptr);
    HostRun run;
    pid_t child = -1;
    const auto started = std::chrono::steady_clock::now();
    if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return run;
    run.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakMiB = usage.ru_maxrss / 1024;
    run.report = folder.read("report.json");
    return run;
}

std::string page(const std::string& script, int limitMs, int budgetMiB, int timeoutMs) {
    std::string escaped;
    for (char c : script) escaped += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return "{\"url\": \"http://apps.example/tv/index.html\", \"trusted\": true, \"timeoutMs\": " +
           std::to_string(timeoutMs) + ", \"scriptLimitMs\": " + std::to_string(limitMs) +
           ", \"memoryBudgetMiB\": " + std::to_string(budgetMiB) +
           ", \"objects\": [{\"id\": \"gw\", \"type\": \"application/oipfGatewayInfo\"}], \"script\": \"var "
           "gw = "
           "host.element('gw');" +
           escaped + "\"}";
}

TEST(NPHostStressPages, EachHostilePageMeetsItsBound) {
    // A page that only ends: what the host itself holds, for the memory
    // bounds below.
    const HostRun idle = runHost(page("host.done(1);", 10000, 512, 60000));
    ASSERT_EQ(idle.status, 0) << idle.report;
    // Budgets: the default (512 MiB) where the page must not be ended for its
    // memory; a small one where it must.
    const int kDefault = 512, kSmall = 128;
    const struct {
        const char* shape;
        std::string script;
        int limitMs, budgetMiB, timeoutMs;
        int status;
        std::string inReport;
        long moreMiB;  // what the host may hold above the idle page's peak
        // Stopped for its limit: the host ends within the idle page's time
        // and the limit, with a slack of the idle page's time again or a
        // second, whichever is longer (on a starved machine the start and
        // the close take longer, and vary more).
        bool endsAtItsLimit;
    } shapes[] = {
        {"garbage faster than the collector (1.5 GB made, none kept)",
         "for (var i = 0; i < 1500; i++) new Uint8Array(1 << 20).fill(i); host.done(i);", 600000, kDefault,
         600000, 0, "\"value\": \"1500\"", kDefault, false},
        {"memory it keeps, past its budget",
         "var kept = []; for (;;) kept.push(new Array(1 << 18).join('k') + kept.length);", 600000, kSmall,
         600000, 1, "more than its memory budget of 128 MiB, and was stopped", 2 * kSmall, false},
        {"one step that fills a gigabyte", "new Uint8Array(1 << 30).fill(1); host.done(1);", 600000, kSmall,
         600000, 125, "", 2 * kSmall + 64, false},
        {"a timer chain holding the thread past its limit",
         "function tick() { var until = Date.now() + 50; while (Date.now() < until) {} setTimeout(tick, 0); }"
         " setTimeout(function () { for (;;) gw.isCSPGCIPlusSupported; }, 0); tick();",
         500, kDefault, 600000, 1, "a script ran longer than 500 ms and was stopped", kDefault, true},
        // A limit the document's own three calls to the plug-in keep well
        // within on a starved machine (under the race detector beside twice
        // the cores they took more than 500 ms).
        {"a handler that never returns, with more changes waiting",
         "gw.onDiscoverCSPGCIPlus = function () { host.log('handler'); for (;;) {} };"
         " host.sas(true); host.sas(false); host.sas(true);",
         2000, kDefault, 600000, 1, "\"log\": [\"handler\"]", kDefault, true},
        {"listeners with distinct types of a megabyte",
         "var f = function () {}, big = new Array(1 << 20).join('t'), refused = 0;"
         " for (var i = 0; i < 100; i++) { try { gw.addEventListener(big + i, f, false); } catch (e) { "
         "refused++; } } host.done(refused);",
         600000, kDefault, 600000, 0, "\"value\": \"100\"", kDefault, false},
        {"empty log lines", "for (var i = 0; i < 300000; i++) host.log(''); host.done(i);", 600000, kDefault,
         600000, 0, "host.log: 290000 more lines left out", kDefault, false},
        {"as many timers as it may keep waiting, the latest first: the close cancels them",
         "var f = function () {}, i = 0; for (; i < 99990; i++) setTimeout(f, 500000 - i); host.done(i);",
         600000, kDefault, 600000, 0, "\"value\": \"99990\"", kDefault, false},
        // Garbage that grew old before it died, then a page that idles: no
        // allocation brings a full collection on, the engine's own timer
        // does, and the page's finalization callbacks run. The collector
        // keeps what a stale word still points at (one list alone was once
        // not taken back in a whole test run), so the page leaves 16 lists,
        // each dropped from its own place, and waits for nearly all.
        {"garbage it leaves before it idles",
         "var collected = 0, registry = new FinalizationRegistry(function () { collected++; });"
         " function step(size) { var list = []; for (var i = 0; i < size; ++i) list.push({n: i, s: 'x' + i});"
         " return list; }"
         " var kept = []; for (var k = 0; k < 16; ++k) { kept.push(step(3000)); registry.register(kept[k], "
         "k); }"
         " var steps = 0;"
         " (function grow() { if (++steps < 40) { step(50000); setTimeout(grow, 0); return; }"
         " for (var j = 0; j < kept.length; ++j) kept[j] = null;"
         " (function idle() { if (collected >= 14) host.done(steps); else setTimeout(idle, 50); })(); })();",
         600000, kDefault, 60000, 0, "\"value\": \"40\"", kDefault, false},
        {"a page closed while its script runs", "for (;;) {}", 600000, kDefault, 500, 1, "\"timedOut\": true",
         kDefault, false},
        // What the page throws is its own object, whose text (what the
        // host writes of an uncaught exception) is more script that never
        // ends: from the document, a timer and the plug-in's call.
        {"an exception whose text never ends, from the document",
         "throw {toString: function () { for (;;) {} }};", 500, kDefault, 600000, 1,
         "a script ran longer than 500 ms and was stopped", kDefault, true},
        {"an exception whose text never ends, from a timer",
         "setTimeout(function () { throw {toString: function () { for (;;) {} }}; }, 0);", 500, kDefault,
         600000, 1, "a script ran longer than 500 ms and was stopped", kDefault, true},
        {"an exception whose text never ends, from the plug-in's call",
         "gw.onDiscoverCSPGCIPlus = function () { throw {toString: function () { for (;;) {} }}; };"
         " host.sas(true);",
         500, kDefault, 600000, 1, "a script ran longer than 500 ms and was stopped", kDefault, true},
        {"a promise job that never yields, run as the document's script returns",
         "Promise.resolve().then(function () { for (;;) {} });", 500, kDefault, 600000, 1,
         "a script ran longer than 500 ms and was stopped", kDefault, true},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const HostRun run = runHost(page(shape.script, shape.limitMs, shape.budgetMiB, shape.timeoutMs));
        EXPECT_EQ(run.status, shape.status) << run.report;
        EXPECT_NE(run.report.find(shape.inReport), std::string::npos) << run.report;
        EXPECT_EQ(run.report.find("the plug-in thread did not answer"), std::string::npos) << run.report;
        EXPECT_LE(run.peakMiB, idle.peakMiB + shape.moreMiB) << "MiB above the idle page's " << idle.peakMiB;
        if (shape.endsAtItsLimit) {
            const std::chrono::milliseconds slack =
                std::max<std::chrono::milliseconds>(idle.took, std::chrono::seconds(1));
            EXPECT_LT(run.took, idle.took + std::chrono::milliseconds(shape.limitMs) + slack)
                << run.took.count() << " ms against the idle page's " << idle.took.count() << " ms";
        }
    }
}

}  // namespace
}  // namespace npapihost
