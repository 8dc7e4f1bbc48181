// A release build runs no console command through the debugger, not even
// for a debugging client on a connection of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mainobject/MainObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::Variant;

constexpr const char* kDebugger = "zoka.velmar.debugger";

class DebuggerConsoleProductionTest : public MainObjectTest {
protected:
    // The first debugger event of that name written since from; null when
    // none came before the hang bound.
    Variant event(const std::string& name, size_t from) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
        for (size_t seen = from;; ++seen) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !recorder->waitForWrites(seen + 1, left)) return Variant();
            const zeq::Response response = recorder->written()[seen];
            if (response.type == zeq::MessageType::Event && response.object == kDebugger &&
                response.name == name)
                return response.data;
        }
    }
};

TEST_F(DebuggerConsoleProductionTest, TheDebuggingClientsConsoleCommandsAreRefused) {
    const size_t from = recorder->writeCount();
    Variant request(Variant::StringMap{{"expression", "/time"}, {"group", "console"}});
    request["object"] = kDebugger;
    request["method"] = "evaluate";
    application.load()->zeq()->postRequest(zeq::Request(request, 0, recorder));
    const Variant reply = event("Evaluate", from);
    EXPECT_FALSE(reply.map().count("result")) << reply.toString();
    EXPECT_FALSE(reply["error"].string().empty()) << reply.toString();
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
