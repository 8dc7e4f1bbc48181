// Page resets of the running UI application against its animation thread:
// the first page starts while the thread is still busy (setting up its
// window, on a real start), a later page replaces the thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Animation.h"
#include "FunctionEvent.h"
#include "ReadyServices.h"
#include "RuntimeFolder.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(VelmarApplicationPageTest, TheFirstPageStartsWhileTheAnimationThreadIsBusyALaterOneReplacesIt) {
    quorvex::test::TempDir folder;
    quorvex::test::useRuntimeFolder(folder.path(), "esn=PAGE-0001\nsoftwareVersion=1\n");
    // A page nobody serves: its load fails later, on the network thread,
    // and the error page follows in the UI loop.
    std::vector<std::string> words = {
        "velmar",   "--text-font-path",           quorvex::test::testDataPath("fonts"),
        "--ui-url", "http://127.0.0.1:1/page.js", "--disable-url-filter"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    ASSERT_TRUE(VelmarConfiguration::parse(int(argv.size()), argv.data(), VelmarConfiguration::getOptions()));

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Kernel thread ids: a new thread may take over a joined one's handle.
    std::atomic<unsigned long> busyThread{0};
    // The thread the constructor started is held, as a slow window set-up
    // would hold it, until the test lets it go (20 s at most).
    quorvex::test::RunningApplication running([&busyThread, released] {
        Animation::postEvent(std::make_shared<test::FunctionEvent>([&busyThread, released] {
            busyThread.store(static_cast<unsigned long>(gettid()));
            released.wait_for(std::chrono::seconds(20));
        }));
        within(std::chrono::seconds(10), [&busyThread] { return busyThread.load() != 0; });
    });
    const bool complete = within(std::chrono::seconds(10), [&] { return running->isComplete(); });
    release.set_value();
    EXPECT_NE(0u, busyThread.load()) << "the animation thread took the hold";
    EXPECT_TRUE(complete) << "the first page's reset waited for the busy animation thread";

    // A later location change still replaces the thread, dropping what the
    // old page left on it. The UI loop hands the probe over after the
    // change; a probe that an error page's restart drops unrun goes again.
    std::atomic<unsigned long> laterThread{0};
    running->setLocation("http://127.0.0.1:1/next.js");
    auto probe = std::make_shared<test::FunctionEvent>([&laterThread] {
        Animation::postEvent(std::make_shared<test::FunctionEvent>(
            [&laterThread] { laterThread.store(static_cast<unsigned long>(gettid())); }));
    });
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
        if (laterThread.load() != 0) return true;
        running->postEvent(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    }));
    EXPECT_NE(busyThread.load(), laterThread.load());

    EXPECT_EQ(0, running.stop());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
