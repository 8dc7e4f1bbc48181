// The main UI object in a running UI application: requests go through the
// application's hub on the UI thread, as the script's calls do, and a
// recording connection keeps every message the hub sends.
#ifndef QUORVEX_VELMAR_TESTS_MAINOBJECT_MAINOBJECTFIXTURE_H
#define QUORVEX_VELMAR_TESTS_MAINOBJECT_MAINOBJECTFIXTURE_H

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "VelmarBridge.h"
#include "WaitFor.h"
#include "ZEQ.h"
#include "ZeqTestSupport.h"
#include "script/ScriptAppFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class MainObjectTest : public ScriptAppTest {
protected:
    void SetUp() override {
        ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        recorder = std::make_shared<zeq::test::RecordingConnection>("recorder");
        onUi([&] { application.load()->zeq()->addEventConnection(recorder); });
        bridge = onUi([&] { return application.load()->velmarBridge(); });
        ASSERT_TRUE(bridge);
    }

    void TearDown() override {
        bridge.reset();
        ScriptAppTest::TearDown();
    }

    // A script call on "zoka.velmar", handled on the UI thread.
    void call(const std::string& method,
              base::Variant arguments = base::Variant(base::Variant::StringMap())) {
        arguments["object"] = "zoka.velmar";
        arguments["method"] = method;
        post(arguments);
    }
    void post(const base::Variant& request) {
        onUi([&] { application.load()->zeq()->postRequest(zeq::Request(request, 1)); });
    }
    void setProperty(const std::string& name, const base::Variant& value) {
        base::Variant request;
        request["object"] = "zoka.velmar";
        request["property"] = name;
        request["value"] = value;
        post(request);
    }
    // The value a get-property request reports (null when none came).
    base::Variant property(const std::string& name) {
        const size_t from = recorder->writeCount();
        base::Variant request;
        request["object"] = "zoka.velmar";
        request["property"] = name;
        post(request);
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::PropertiesUpdate && response.object == "zoka.velmar")
                return response.data[name];
        return base::Variant();
    }

    std::vector<zeq::Response> since(size_t from) const {
        std::vector<zeq::Response> written = recorder->written();
        return std::vector<zeq::Response>(written.begin() + std::min(from, written.size()), written.end());
    }
    // The data of the events of that name from "zoka.velmar" since message
    // number from.
    std::vector<base::Variant> events(const std::string& name, size_t from = 0) const {
        std::vector<base::Variant> found;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Event && response.object == "zoka.velmar" &&
                response.name == name)
                found.push_back(response.data);
        return found;
    }
    // Waits until at least count such events came; false after the time-out.
    bool waitForEvents(const std::string& name, size_t count, size_t from = 0,
                       int timeoutMs = quorvex::test::kHangMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (events(name, from).size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The Method reply that reported a missing argument of the method.
    std::vector<std::string> missing(const std::string& method, size_t from) const {
        std::vector<std::string> names;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Method && response.object == "zoka.velmar" &&
                response.name == method)
                names.push_back(response.data.string());
        return names;
    }

    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::shared_ptr<zeq::test::RecordingConnection> recorder;
    std::shared_ptr<VelmarBridge> bridge;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
