// The debugger object of a running UI application as a debugging client
// sees it: requests go through the hub on the test's thread (as on a hub
// worker), and a second event connection records what the object sends.
#ifndef QUORVEX_VELMAR_TESTS_DEBUGGER_DEBUGGERCLIENTFIXTURE_H
#define QUORVEX_VELMAR_TESTS_DEBUGGER_DEBUGGERCLIENTFIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DebuggerBridge.h"
#include "ZEQ.h"
#include "ZeqTestSupport.h"
#include "mainobject/MainObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class DebuggerClientTest : public MainObjectTest {
protected:
    static constexpr const char* kDebugger = "zoka.velmar.debugger";

    void SetUp() override {
        MainObjectTest::SetUp();
        if (HasFatalFailure()) return;
        debugger = onUi([&] { return bridge->debugger(); });
        ASSERT_TRUE(debugger);
    }

    void TearDown() override {
        debugger.reset();
        MainObjectTest::TearDown();
    }

    // A method call on the debugger object from the client's connection;
    // the request's result.
    base::Variant request(const std::string& method,
                          base::Variant arguments = base::Variant(base::Variant::StringMap())) {
        arguments["object"] = kDebugger;
        arguments["method"] = method;
        return application.load()->zeq()->processRequest(zeq::Request(arguments, 0, recorder));
    }

    // The data of the debugger's events of that name since message number
    // from that match.
    std::vector<base::Variant> debuggerEvents(
        const std::string& name, size_t from = 0,
        const std::function<bool(const base::Variant&)>& match = nullptr) const {
        std::vector<base::Variant> found;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Event && response.object == kDebugger &&
                response.name == name && (!match || match(response.data)))
                found.push_back(response.data);
        return found;
    }
    // The first such event, waiting up to the time-out; null when none came.
    base::Variant waitForDebuggerEvent(const std::string& name, size_t from,
                                       const std::function<bool(const base::Variant&)>& match = nullptr,
                                       int timeoutMs = quorvex::test::kHangMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::vector<base::Variant> found = debuggerEvents(name, from, match);
            if (!found.empty()) return found.front();
            if (std::chrono::steady_clock::now() > end) return base::Variant();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The Method replies of the debugger that named a missing argument.
    std::vector<std::string> missingArguments(const std::string& method, size_t from) const {
        std::vector<std::string> names;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Method && response.object == kDebugger &&
                response.name == method)
                names.push_back(response.data.string());
        return names;
    }

    std::shared_ptr<DebuggerBridge> debugger;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
