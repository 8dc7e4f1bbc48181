// The UI application's life in this process, built, run and deleted on a
// start thread of the test's own, with a framework quit arriving at any
// point. Run under both sanitizer trees: a thread that reaches the object
// while its parts are torn down shows as a race or a use after free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Animation.h"
#include "Font.h"
#include "FreetypeLibrary.h"
#include "PosixEventLoop.h"
#include "ProcessThreads.h"
#include "RuntimeFolder.h"
#include "Style.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::threadCount;

// What other threads could still reach when the most derived part begins
// to go: recorded by its destructor after the chain's first step.
struct Reachable {
    bool instance = true;
    bool velmarInstance = true;
    bool locked = true;
    bool collector = true;
    bool integration = true;
};

class ProbeApplication : public VelmarApplication {
public:
    explicit ProbeApplication(Reachable& seen) : VelmarApplication(0, nullptr), m_seen(seen) {}
    ~ProbeApplication() override {
        beginDestruction();
        m_seen.instance = IZokApplication::instance() != nullptr;
        m_seen.velmarInstance = VelmarApplication::instance() != nullptr;
        m_seen.locked = Application::lock();
        if (m_seen.locked) Application::unlock();
        m_seen.collector = threadCount("INSTRUMENTATION_COLLECTOR") > 0;
        m_seen.integration = platformIntegration() != nullptr;
        m_calls.clear();  // a member of the most derived part going first
    }
    // The collector asks for the device's ESN from its own thread.
    base::Variant systemConfigList(int index) const override {
        m_calls.push_back(index);
        return VelmarApplication::systemConfigList(index);
    }
    bool initCrypto() override { return true; }

private:
    Reachable& m_seen;
    mutable std::vector<int> m_calls;
};

// Where the framework's quit lands relative to the start thread's run.
enum class QuitAt { BeforeRun, AtOnce, During, AfterStart, Twice };

class VelmarApplicationLifeTest : public ::testing::TestWithParam<QuitAt> {
protected:
    void SetUp() override {
        quorvex::test::useRuntimeFolder(folder.path(), "esn=LIFE-0001\nsoftwareVersion=1\n");
        std::vector<std::string> words = {"velmar",
                                          "--screen-width",
                                          "1280",
                                          "--screen-height",
                                          "720",
                                          "--text-font-path",
                                          quorvex::test::testDataPath("fonts")};
        for (std::string& word : words) argv.push_back(&word[0]);
        int argc = static_cast<int>(argv.size());
        ASSERT_TRUE(VelmarConfiguration::parse(argc, argv.data(), VelmarConfiguration::getOptions()));
        storage = std::move(words);
    }

    // The framework's quit as the module hands it over: the flag for a
    // start that has not reached its loop, the application's quit under
    // the application lock.
    static void frameworkQuit() {
        velmarRequestQuit();
        if (!Application::lock()) return;
        if (ZokApplication* application = ZokApplication::instance()) application->quit();
        Application::unlock();
    }

    quorvex::test::TempDir folder;
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

TEST_P(VelmarApplicationLifeTest, QuitAtAnyPointEndsEveryThreadAndNothingReachesAHalfDestroyedObject) {
    std::thread([] {}).join();  // a race detector's helper starts with the first thread
    const int threadsBefore = threadCount();
    const QuitAt at = GetParam();
    Reachable seen;
    std::atomic<bool> built{false};
    std::atomic<int> result{-1};
    std::thread start([&] {
        auto* application = new ProbeApplication(seen);
        built.store(true);
        if (at == QuitAt::BeforeRun) frameworkQuit();
        result.store(application->exec());
        delete application;
    });
    while (!built.load()) std::this_thread::yield();
    switch (at) {
        case QuitAt::BeforeRun:
            break;
        case QuitAt::AtOnce:
            frameworkQuit();
            break;
        case QuitAt::During:
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            frameworkQuit();
            break;
        case QuitAt::AfterStart:
        case QuitAt::Twice: {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                VelmarApplication* application = VelmarApplication::instance();
                if (Application::lock()) {
                    const bool complete = application && application->isComplete();
                    Application::unlock();
                    if (complete) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The running application found its fonts: the family every
            // widget's default style names resolves to a face.
            auto style = std::make_shared<Style>();
            Font* font = style->getFont();
            EXPECT_TRUE(font && font->face);
            const std::string file = font ? std::filesystem::path(font->file).filename().string() : "";
            EXPECT_EQ(0u, file.rfind("DejaVuSans", 0)) << file;
            style.reset();
            frameworkQuit();
            if (at == QuitAt::Twice) frameworkQuit();
            break;
        }
    }
    start.join();
    if (at == QuitAt::AfterStart || at == QuitAt::Twice) {
        EXPECT_EQ(0, result.load());
    }
    if (at == QuitAt::BeforeRun) {
        EXPECT_EQ(1, result.load());
    }
    // Once the derived destructor's first step is done, no outside thread
    // finds the object, holds it, or runs the collector that calls it.
    EXPECT_FALSE(seen.instance);
    EXPECT_FALSE(seen.velmarInstance);
    EXPECT_FALSE(seen.locked);
    EXPECT_FALSE(seen.collector);
    EXPECT_FALSE(seen.integration);
    EXPECT_FALSE(Animation::running());
    EXPECT_EQ(nullptr, IZokApplication::instance());
    // Text went with the application: no face is left open.
    EXPECT_EQ(0, ftcache::openFaceCount());
    // Quit by the application and by its destructor: input is closed.
    if (at == QuitAt::AfterStart || at == QuitAt::Twice) {
        EXPECT_TRUE(inputClosed.load());
    }
    // A streaming player released during the start is destroyed on the
    // player reaper's thread, which may outlast the quit by the time its
    // device takes to close; it ends once that is done.
    // The script engine's machine stays for the process (ScriptEngine), and
    // with it the thread that interrupts running script for its watchdog,
    // once that has been asked anything (the kernel keeps the name's end).
    const auto ours = [] { return threadCount() - threadCount("s Signal Sender"); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (ours() > threadsBefore && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(ours(), threadsBefore) << quorvex::test::threadNames();
}

std::string quitPointName(const ::testing::TestParamInfo<QuitAt>& info) {
    static const char* const names[] = {"BeforeRun", "AtOnce", "During", "AfterStart", "Twice"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(QuitPoints, VelmarApplicationLifeTest,
                         ::testing::Values(QuitAt::BeforeRun, QuitAt::AtOnce, QuitAt::During,
                                           QuitAt::AfterStart, QuitAt::Twice),
                         quitPointName);

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
