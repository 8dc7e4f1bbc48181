// The debugger's log and instrumentation forwarding against its own
// switching: records and events from many threads while a client turns
// debugging and profiling on and off (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Instrumentation.h"
#include "Log.h"
#include "TraceArea.h"
#include "debugger/DebuggerClientFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;

class DebuggerNotificationsThreadTest : public test::DebuggerClientTest {};

TEST_F(DebuggerNotificationsThreadTest, RecordsFromManyThreadsWhileDebuggingSwitches) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); ++i) {
                base::Log::Message message(t % 2 ? TRACE_UI_SCRIPT : TRACE_UI_ENGINE,
                                           t % 2 ? base::Log::Debug : base::Log::Warn, std::string());
                message.text = "storm " + std::to_string(t) + "/" + std::to_string(i);
                message.send();
                if (i % 8 == 0) {
                    Variant data;
                    data["i"] = i;
                    zoklog::Instrumentation::event("dbgstorm", data);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        request("enableDebug");
        if (round % 3 == 0) request("enableProfile");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 3 == 0) request("disableProfile");
        request("disableDebug");
    }
    stop = true;
    for (std::thread& writer : writers) writer.join();

    // Still whole afterwards: the next record reaches the client once.
    const size_t from = recorder->writeCount();
    request("enableDebug");
    base::Log::warn(TRACE_UI_ENGINE, "after the storm");
    auto isFence = [](const Variant& data) { return data["message"].string() == "after the storm"; };
    EXPECT_FALSE(waitForDebuggerEvent("LogEvent", from, isFence).isNull());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, debuggerEvents("LogEvent", from, isFence).size());
    request("disableDebug");
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
