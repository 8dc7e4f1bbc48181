// The script objects' surroundings in tests: the bridge hub with a
// recording connection, a real screen on the private X server, the widget
// tree's hooks pointed at it and the animation thread running.
#ifndef QUORVEX_VELMAR_TESTS_BRIDGES_BRIDGEHARNESS_H
#define QUORVEX_VELMAR_TESTS_BRIDGES_BRIDGEHARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Animation.h"
#include "Screen.h"
#include "FunctionEvent.h"
#include "VelmarEvent.h"
#include "Widget.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class BridgeHarness {
public:
    BridgeHarness() {
        EXPECT_TRUE(hub.start());
        connection = hub.connect("ui");
        screen = std::make_shared<Screen>(1280, 720, Rect{0, 0, 1280, 720});
        Widget::setScreenRect(screen->getRect());
        Widget::setScreenUpdate([this](const Rect& area, const std::shared_ptr<Widget>& widget) {
            screen->update(area, widget);
        });
        Animation::setHost(screen, [](std::shared_ptr<VelmarEvent>) {});
        Animation::startThread();
    }
    ~BridgeHarness() {
        Animation::shutdown();
        Widget::setScreenUpdate(nullptr);
        screen->releaseWidgets();
    }
    BridgeHarness(const BridgeHarness&) = delete;
    BridgeHarness& operator=(const BridgeHarness&) = delete;

    // The script's way in: the hub asks the object and handles the request
    // on this thread.
    void post(const base::Variant& request) { hub.hub->postRequest(zeq::Request(request, 1)); }
    // The same, with the immediate answer.
    base::Variant process(const base::Variant& request) {
        return hub.hub->processRequest(zeq::Request(request, 1));
    }

    // Returns once everything queued for the animation thread so far has
    // run (false after a minute: frames under a race detector on a busy
    // machine are slow).
    static bool flushAnimation() {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!Animation::postEvent(std::make_shared<FunctionEvent>([done] { done->set_value(); }))) return false;
        return ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

    // The events of that name written since response number from.
    std::vector<base::Variant> events(const std::string& name, size_t from = 0) const {
        std::vector<base::Variant> found;
        const std::vector<zeq::Response> written = connection->written();
        for (size_t i = from; i < written.size(); ++i)
            if (written[i].type == zeq::MessageType::Event && written[i].name == name)
                found.push_back(written[i].data);
        return found;
    }

    static base::Variant method(const std::string& object, const std::string& name,
                                base::Variant arguments = base::Variant()) {
        base::Variant request = arguments.isNull() ? base::Variant(base::Variant::StringMap()) : arguments;
        request["object"] = object;
        request["method"] = name;
        return request;
    }
    static base::Variant set(const std::string& object, const std::string& property,
                             const base::Variant& value) {
        base::Variant request;
        request["object"] = object;
        request["property"] = property;
        request["value"] = value;
        return request;
    }
    static base::Variant get(const std::string& object, const std::string& property) {
        base::Variant request;
        request["object"] = object;
        request["property"] = property;
        return request;
    }

    zeq::test::HubFixture hub;
    std::shared_ptr<zeq::test::RecordingConnection> connection;
    std::shared_ptr<Screen> screen;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
