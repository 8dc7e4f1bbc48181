#ifndef QUORVEX_VELMAR_TESTS_UILOOP_H
#define QUORVEX_VELMAR_TESTS_UILOOP_H

// A real UI loop on a thread of its own, whose clock the test moves: the
// process's application hands its timers to this loop, which fires them
// when the virtual interval has run out, so seconds pass without waiting
// for them.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Application.h"
#include "FunctionEvent.h"
#include "InputManager.h"
#include "PosixEventLoop.h"
#include "TempDir.h"
#include "VelmarEvent.h"
#include "VirtualClock.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// Timers of the process go to the test's loop.
class LoopIntegration : public PlatformIntegration {
public:
    explicit LoopIntegration(std::shared_ptr<PosixEventLoop> loop) : m_loop(std::move(loop)) {}
    void showErrorPage(const std::map<std::string, base::Variant>&) override {}
    void setLocation(const std::string&) override {}
    std::string location() override { return std::string(); }
    bool startTimer(const std::shared_ptr<PlatformTimer>& timer) override {
        return m_loop->startTimer(timer) != 0;
    }
    void stopTimer(const std::shared_ptr<PlatformTimer>& timer) override { m_loop->stopTimer(timer); }

private:
    const std::shared_ptr<PosixEventLoop> m_loop;
};

// The running application as timers find it: its start time is the
// virtual clock's at construction.
class LoopApplication : public Application {
public:
    explicit LoopApplication(std::shared_ptr<PosixEventLoop> loop) : m_integration(std::move(loop)) {
        publish();
    }
    ~LoopApplication() override { beginDestruction(); }
    PlatformIntegration* platformIntegration() override { return &m_integration; }
    std::shared_ptr<device::IDeviceLib> createDeviceLib() override { return nullptr; }

private:
    LoopIntegration m_integration;
};

class UiLoop {
public:
    UiLoop() {
        input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", folder.path());
        loop = std::make_shared<PosixEventLoop>();
        loop->setInputManager(input);
        application = std::make_unique<LoopApplication>(loop);
        ui = std::thread([this] { loop->run(); });
    }
    ~UiLoop() {
        loop->quit();
        ui.join();
        application.reset();
    }

    // Moves the clock and lets the loop go round twice: the timers of the
    // first round have fired when the second round's event runs.
    void advance(uint64_t ms) {
        clock.advance(ms);
        for (int round = 0; round < 2; ++round) {
            std::promise<void> ran;
            loop->postEvent(std::make_shared<FunctionEvent>([&ran] { ran.set_value(); }));
            quorvex::test::getWithin(ran.get_future(), 120, "a round of the UI loop");
        }
    }

    quorvex::test::VirtualClock clock;
    quorvex::test::TempDir folder;
    std::shared_ptr<InputManager> input;
    std::shared_ptr<PosixEventLoop> loop;
    std::unique_ptr<LoopApplication> application;
    std::thread ui;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
