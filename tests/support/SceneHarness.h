#ifndef QUORVEX_TEST_SCENEHARNESS_H
#define QUORVEX_TEST_SCENEHARNESS_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
// Rectangles in test messages in their text form.
inline void PrintTo(const Rect& rect, std::ostream* out) {
    *out << rect.toString();
}
}  // namespace velmar
}  // namespace application

namespace test {

// Stands in for the script host's widget object: it keeps what the widget
// reports, in order, from any thread.
class RecordingWidgetListener : public application::velmar::Widget::Listener {
public:
    struct Finished {
        uint32_t properties;
        float fps;
    };
    void propertiesChanged(uint32_t properties) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(properties);
    }
    void animationFinished(uint32_t properties, float fps) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.push_back({properties, fps});
    }
    std::vector<uint32_t> reports() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Every reported bit, or-ed together.
    uint32_t reported() const {
        uint32_t all = 0;
        for (uint32_t bits : reports()) all |= bits;
        return all;
    }
    std::vector<Finished> finished() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
        m_finished.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_reports;
    std::vector<Finished> m_finished;
};

// Stands in for the screen: the areas that dirt reaching the root asks to
// draw again, with the id of the widget that asked. Installed for its
// lifetime.
class ScreenUpdateRecorder {
public:
    struct Update {
        application::velmar::Rect area;
        int32_t widget;
    };
    ScreenUpdateRecorder() {
        application::velmar::Widget::setScreenUpdate(
            [this](const application::velmar::Rect& area,
                   const std::shared_ptr<application::velmar::Widget>& widget) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_updates.push_back({area, widget ? widget->id() : 0});
            });
    }
    ~ScreenUpdateRecorder() { application::velmar::Widget::setScreenUpdate(nullptr); }
    ScreenUpdateRecorder(const ScreenUpdateRecorder&) = delete;
    ScreenUpdateRecorder& operator=(const ScreenUpdateRecorder&) = delete;

    std::vector<Update> updates() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updates;
    }
    // The union of every non-empty area asked for.
    application::velmar::Rect united() const {
        application::velmar::Rect all;
        for (const Update& update : updates())
            if (!update.area.isEmpty()) all.unite(update.area);
        return all;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_updates.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Update> m_updates;
};

// Builds widget scenes the way the script host does: widgets made and
// registered, changed only through their setters, from threads of the
// harness's own.
class SceneHarness {
public:
    using Widget = application::velmar::Widget;
    using WidgetPtr = std::shared_ptr<Widget>;

    // A screen-sized root marked as the screen's root.
    static WidgetPtr makeRoot(int32_t width = 1280, int32_t height = 720) {
        auto root = Widget::create();
        root->setRect(0, 0, width, height);
        root->setRoot(true);
        return root;
    }

    // A child of parent at (x, y) of the given size filled with a colour.
    static WidgetPtr addBox(const WidgetPtr& parent, int32_t x, int32_t y, int32_t width, int32_t height,
                            application::velmar::Color color = {255, 255, 255, 255}) {
        auto box = Widget::create();
        box->setRect(x, y, width, height);
        box->setBackgroundColor(color);
        parent->addChild(box);
        return box;
    }

    // Runs work(index) on count threads that start together; returns when
    // all have ended.
    static void onThreads(int count, const std::function<void(int)>& work) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < count) std::this_thread::yield();
                work(i);
            });
        }
        for (auto& thread : threads) thread.join();
    }
};

}  // namespace test
}  // namespace quorvex

#endif
