#ifndef QUORVEX_VELMAR_TESTS_READYSERVICES_H
#define QUORVEX_VELMAR_TESTS_READYSERVICES_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Application.h"
#include "Response.h"
#include "SystemServices.h"
#include "Variant.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace test {

// System services for a UI application run in a test: the hub's system
// object synchronised at once and ready, requests to the hub dropped.
class ReadyServices : public application::SystemServices {
public:
    ReadyServices() {
        handleResponse(zeq::Response::objectSyncStart());
        base::Variant properties;
        properties["zokaReady"] = "true";
        handleResponse(zeq::Response::objectSync("zoka.system", properties));
        handleResponse(zeq::Response::objectSyncComplete());
    }
    bool openEventConnection() override { return true; }
    bool sendRequest(const std::string&) override { return true; }
    void closeEventConnection() override {}
};

// A UI application on those services, with the crypto library left alone.
class ReadyApplication : public application::velmar::VelmarApplication {
public:
    ReadyApplication() : VelmarApplication(0, nullptr) {}
    std::shared_ptr<application::SystemServices> createSystemServices() override {
        return std::make_shared<ReadyServices>();
    }
    bool initCrypto() override { return true; }
};

// A ReadyApplication built and run on a start thread of its own, as the
// module's start command runs the real one; beforeRun runs on that thread
// between construction and the run.
class RunningApplication {
public:
    explicit RunningApplication(std::function<void()> beforeRun = nullptr) {
        m_start = std::thread([this, beforeRun] {
            auto* application = new ReadyApplication;
            if (beforeRun) beforeRun();
            m_built.store(application);
            m_result.store(application->exec());
            delete application;
        });
        while (!m_built.load()) std::this_thread::yield();
    }
    ~RunningApplication() { stop(); }
    RunningApplication(const RunningApplication&) = delete;
    RunningApplication& operator=(const RunningApplication&) = delete;

    ReadyApplication* operator->() const { return m_built.load(); }
    // Quits as the framework does and waits for the start thread: the
    // run's result (-1 when it has not ended).
    int stop() {
        if (m_start.joinable()) {
            if (application::Application::lock()) {
                if (ZokApplication* running = ZokApplication::instance()) running->quit();
                if (application::velmar::VelmarApplication* running =
                        application::velmar::VelmarApplication::instance())
                    running->aboutToQuit();
                application::Application::unlock();
            }
            m_start.join();
        }
        return m_result.load();
    }

private:
    std::atomic<ReadyApplication*> m_built{nullptr};
    std::atomic<int> m_result{-1};
    std::thread m_start;
};

}  // namespace test
}  // namespace quorvex

#endif
