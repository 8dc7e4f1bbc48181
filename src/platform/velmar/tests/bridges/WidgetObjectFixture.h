// Widget objects in a running UI application: made from descriptions on
// the UI thread as the main UI object makes them, driven by script
// requests through the application's hub, with the real animation thread
// reporting animation ends to the UI loop.
#ifndef QUORVEX_VELMAR_TESTS_BRIDGES_WIDGETOBJECTFIXTURE_H
#define QUORVEX_VELMAR_TESTS_BRIDGES_WIDGETOBJECTFIXTURE_H

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Animation.h"
#include "Screen.h"
#include "ScriptValues.h"
#include "WaitFor.h"
#include "WidgetBridge.h"
#include "WidgetDescription.h"
#include "mainobject/MainObjectFixture.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class WidgetObjectTest : public MainObjectTest {
protected:
    // A widget object from a description, as construct "Widget" makes it.
    std::shared_ptr<WidgetBridge> make(const base::Variant& description) {
        return onUi([&] { return WidgetDescription::apply(*bridge, description, true); });
    }
    // A widget object of that id placed at the rectangle on a root that
    // fills the screen.
    std::shared_ptr<WidgetBridge> placed(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
        if (!root) {
            root = make(members({{"id", 1}, {"width", 640}, {"height", 360}}));
            onUi([&] { application.load()->screen()->setRoot(root->widget()); });
        }
        return make(
            members({{"id", id}, {"parent", 1}, {"x", x}, {"y", y}, {"width", width}, {"height", height}}));
    }

    static std::string pathOf(const std::shared_ptr<WidgetBridge>& object) { return object->path(); }

    // A script write to the object, then the animation thread's turn.
    void write(const std::shared_ptr<WidgetBridge>& object, const std::string& property,
               const base::Variant& value) {
        base::Variant request;
        request["object"] = object->path();
        request["property"] = property;
        request["value"] = value;
        post(request);
        EXPECT_TRUE(flushAnimation());
    }
    void callOn(const std::shared_ptr<WidgetBridge>& object, const std::string& method,
                base::Variant arguments = base::Variant(base::Variant::StringMap())) {
        arguments["object"] = object->path();
        arguments["method"] = method;
        post(arguments);
        EXPECT_TRUE(flushAnimation());
    }

    // Returns once everything queued for the animation thread so far ran.
    static bool flushAnimation() {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!Animation::postEvent(std::make_shared<FunctionEvent>([done] { done->set_value(); })))
            return false;
        return ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

    // Events of that name from the object since message number from.
    std::vector<base::Variant> eventsOf(const std::shared_ptr<WidgetBridge>& object, const std::string& name,
                                        size_t from = 0) const {
        std::vector<base::Variant> found;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::Event && response.object == object->path() &&
                response.name == name)
                found.push_back(response.data);
        return found;
    }
    bool waitForEventsOf(const std::shared_ptr<WidgetBridge>& object, const std::string& name, size_t count,
                         size_t from = 0, int timeoutMs = quorvex::test::kHangMs) const {
        return waitUntil([&] { return eventsOf(object, name, from).size() >= count; }, timeoutMs);
    }
    // Property updates sent for the object since message number from.
    std::vector<base::Variant> updatesOf(const std::string& path, size_t from) const {
        std::vector<base::Variant> found;
        for (const zeq::Response& response : since(from))
            if (response.type == zeq::MessageType::PropertiesUpdate && response.object == path)
                found.push_back(response.data);
        return found;
    }

    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = quorvex::test::kHangMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Holds the UI loop until the returned promise is set.
    std::shared_ptr<std::promise<void>> holdUi() {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        std::shared_future<void> wait = release->get_future().share();
        application.load()->postEvent(std::make_shared<FunctionEvent>([wait, held] {
            held->set_value();
            wait.wait();
        }));
        quorvex::test::getWithin(held->get_future(), 120, "the UI thread's hold");
        return release;
    }

    std::shared_ptr<WidgetBridge> root;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
