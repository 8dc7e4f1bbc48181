#ifndef QUORVEX_BENCH_BENCHUI_H
#define QUORVEX_BENCH_BENCHUI_H

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FunctionEvent.h"
#include "ReadyServices.h"
#include "ScriptEngine.h"
#include "TestPaths.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace bench {

// The UI application of a bench: its hub's system object ready at once and,
// when given, the bench's device library in place of the application's.
class BenchUiApplication : public application::velmar::VelmarApplication {
public:
    explicit BenchUiApplication(std::shared_ptr<device::IDeviceLib> deviceLib)
        : VelmarApplication(0, nullptr), m_deviceLib(std::move(deviceLib)) {}
    std::shared_ptr<application::SystemServices> createSystemServices() override {
        return std::make_shared<test::ReadyServices>();
    }
    std::shared_ptr<device::IDeviceLib> createDeviceLib() override {
        return m_deviceLib ? m_deviceLib : VelmarApplication::createDeviceLib();
    }

private:
    std::shared_ptr<device::IDeviceLib> m_deviceLib;
};

// One UI application on a thread of its own, with the bridge scripts running
// in its script engine; work for the UI thread goes through onUi.
class BenchUi {
public:
    // Starts the application (a 640 x 360 screen, the test fonts) and waits
    // until its scripts say the bridge is ready; false when it did not
    // start or get ready within a minute.
    bool start(std::shared_ptr<device::IDeviceLib> deviceLib = nullptr) {
        m_words = {"velmar",
                   "--screen-width",
                   "640",
                   "--screen-height",
                   "360",
                   "--text-font-path",
                   test::sourcePath("tests/data/fonts"),
                   "--disable-url-filter"};
        std::vector<char*> args;
        for (std::string& word : m_words) args.push_back(&word[0]);
        int count = static_cast<int>(args.size());
        if (!application::velmar::VelmarConfiguration::parse(
                count, args.data(), application::velmar::VelmarConfiguration::getOptions()))
            return false;
        m_thread = std::thread([this, deviceLib] {
            auto* made = new BenchUiApplication(deviceLib);
            m_application.store(made);
            made->exec();
            delete made;
        });
        while (!m_application.load()) std::this_thread::yield();
        bool complete = false;
        for (int i = 0; i < 12000 && !complete; ++i) {
            if (application::Application::lock()) {
                auto* running = application::velmar::VelmarApplication::instance();
                complete = running && running->isComplete();
                application::Application::unlock();
            }
            if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!complete) return false;
        onUi([this] { engine().load(""); });
        for (int i = 0; i < 6000; ++i) {
            const base::Variant ready =
                onUi([this] { return engine().evaluate("zoka.isReady()", "bench://ready"); });
            if (ready.type() == base::Variant::Type::Boolean && ready.boolean()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Quits the application and waits for its thread.
    ~BenchUi() {
        if (!m_thread.joinable()) return;
        if (application::Application::lock()) {
            if (auto* running = ZokApplication::instance()) running->quit();
            if (auto* running = application::velmar::VelmarApplication::instance()) running->aboutToQuit();
            application::Application::unlock();
        }
        m_thread.join();
    }

    // Runs body on the UI thread and returns its result.
    template <typename F>
    auto onUi(F&& body) -> decltype(body()) {
        using Result = decltype(body());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(body));
        std::future<Result> done = task->get_future();
        m_application.load()->postEvent(
            std::make_shared<application::velmar::test::FunctionEvent>([task] { (*task)(); }));
        return done.get();
    }

    // The application's script engine; on the UI thread only.
    application::velmar::ScriptEngine& engine() { return *m_application.load()->scriptEngine(); }

private:
    // The command line the configuration was parsed from, kept for the
    // application's life.
    std::vector<std::string> m_words;
    std::atomic<BenchUiApplication*> m_application{nullptr};
    std::thread m_thread;
};

}  // namespace bench
}  // namespace quorvex

#endif
