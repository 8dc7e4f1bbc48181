// The start thread and quit of the whole runtime in this process, under the
// stand-in UI: quits that race the start and the application's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "AppConfiguration.h"
#include "CEmpEngineZOKA40.h"
#include "PosixEventLoop.h"
#include "QOXZOKA40.h"
#include "RuntimeFolder.h"
#include "ScopedTmpdir.h"
#include "Screen.h"
#include "TempDir.h"
#include "VelmarApplication.h"
#include "WaitFor.h"
#include "XScreenReader.h"
#include "ZEQ.h"
#include "ZvObject.h"

namespace qox {
namespace {

class StartThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvex::test::useRuntimeFolder(folder.path(), "esn=TSAN-0001\nsoftwareVersion=1\n");
        engine = std::make_unique<CEmpEngineZOKA40>();
        engine->setEventSink([this](int type, const std::string&, const std::string& text) {
            if (type != 1 || text != "exit") return;
            std::lock_guard<std::mutex> lock(mutex);
            ++exits;
            changed.notify_all();
        });
    }

    std::string command(const std::string& name) {
        std::string result;
        engine->Execute(result, name, "a", "b", "c", "d");
        return result;
    }
    // A launch request with its fifth to seventh parameters.
    std::string launch(const std::string& param5, const std::string& param6, const std::string& param7) {
        std::string result;
        engine->ExecuteWithParamList(result, "StartZOKA40",
                                     ParamList{"", "", "", "", param5, param6, param7, ""});
        return result;
    }
    bool waitForExits(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return exits >= count; });
    }

    quorvex::test::TempDir folder;
    std::unique_ptr<CEmpEngineZOKA40> engine;
    std::mutex mutex;
    std::condition_variable changed;
    int exits = 0;
};

bool uiComplete() {
    using quorvex::application::velmar::VelmarApplication;
    VelmarApplication* application = VelmarApplication::instance();
    return application && application->isComplete();
}

TEST_F(StartThreadTest, QuitDuringStartAndADoubleStart) {
    ASSERT_EQ("1", command("StartZOKA40"));
    EXPECT_EQ("0", command("StartZOKA40"));  // one application per process
    command("quit");
    ASSERT_TRUE(waitForExits(1));
    engine.reset();  // joins the ended start thread
    EXPECT_FALSE(QOXZOKA40::isRunning());
}

// Options the UI refuses: the start answers failure at once, and a quit
// still ends with "exit", so a framework waiting for it never hangs.
TEST_F(StartThreadTest, AFailedStartAnswersFailureAndQuitEndsWithExit) {
    EXPECT_EQ("0", launch("--fps-target -1", "", ""));
    EXPECT_FALSE(QOXZOKA40::isRunning());
    EXPECT_EQ(nullptr, quorvex::application::velmar::VelmarApplication::instance());
    command("quit");
    ASSERT_TRUE(waitForExits(1));
    // Nothing ran: the start thread is joined at once.
    engine.reset();
}

// The framework may start the module again after it has exited: each start
// lowers the quit flag that the previous quit raised.
TEST_F(StartThreadTest, StartQuitStartQuitInOneProcess) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ("1", command("StartZOKA40"));
        ASSERT_TRUE(quorvex::test::waitFor(uiComplete, 60000));
        command("quit");
        ASSERT_TRUE(waitForExits(run));
        ASSERT_TRUE(quorvex::test::waitFor([] { return !QOXZOKA40::isRunning(); }));
    }
}

// The launch payload travels as the argument of the option that the fifth
// parameter names: here the UI's query string, with every field.
TEST_F(StartThreadTest, ALaunchPayloadReachesTheUiWhole) {
    ASSERT_EQ("1", launch("-Q", "q", "contentid=80012345&data1=AB"));
    ASSERT_TRUE(quorvex::test::waitFor(uiComplete, 60000));
    EXPECT_EQ("dial=contentid%3d80012345%26data1%3dAB&q", quorvex::AppConfiguration::uiQueryString);
    command("quit");
    ASSERT_TRUE(waitForExits(1));
}

int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

TEST_F(StartThreadTest, WindowFramesKeysFromFourThreadsAndQuit) {
    using quorvex::application::velmar::VelmarApplication;
    std::thread([] {}).join();  // a race detector's helper starts with the first thread
    const int threadsBefore = threadCount();
    ASSERT_EQ("1", command("StartZOKA40"));
    ASSERT_TRUE(quorvex::test::waitFor(
        [] { return uiComplete() && VelmarApplication::instance()->screen()->frames() > 0; }, 60000));
    quorvex::test::XScreenReader screen;
    const auto window = screen.findWindow("Quorvex");
    EXPECT_TRUE(window.mapped);
    EXPECT_EQ(1280, window.width);
    EXPECT_EQ(720, window.height);
    // The splash's dark background above its pictures, drawn on the
    // animation thread.
    const auto pixel = screen.pixelWhenNear(640, 100, 5, 5, 5, 0);
    EXPECT_EQ(5, pixel.r);
    EXPECT_EQ(5, pixel.b);

    // A screenshot asked for by another thread (the local server's).
    const quorvex::base::DataBuffer png = VelmarApplication::instance()->localResource("/img/screenshot");
    ASSERT_GT(png.size(), 8);
    EXPECT_EQ(0, std::memcmp(png.data(), "\x89PNG", 4));
    EXPECT_TRUE(VelmarApplication::instance()->localResource("/velmar/none").empty());

    std::vector<std::thread> keyers;
    for (int t = 0; t < 4; ++t)
        keyers.emplace_back([this] {
            for (int i = 0; i < 200; ++i) {
                std::string result;
                engine->Execute(result, "onKeyEvent", i % 2 ? "0" : "1", "29460", "", "");
            }
        });
    for (auto& keyer : keyers) keyer.join();
    command("quit");
    ASSERT_TRUE(waitForExits(1));
    engine.reset();
    EXPECT_FALSE(QOXZOKA40::isRunning());
    // The application's quit and its destructor quit the loop twice: input
    // is closed, and a late key answers its own state.
    EXPECT_TRUE(quorvex::application::velmar::inputClosed.load());
    EXPECT_TRUE(quorvex::test::waitFor([&] { return threadCount() <= threadsBefore; })) << threadCount();
}

// A hub object whose one method never returns, as a service that waits on
// something that never comes.
class NeverReturns : public quorvex::zeq::ZvObject {
public:
    NeverReturns() : ZvObject("neverReturns", nullptr, nullptr) {}
    quorvex::base::Variant handleRequest(const quorvex::zeq::Request&) override {
        entered.set_value();
        std::promise<void>().get_future().wait();
        return quorvex::base::Variant(true);
    }
    std::promise<void> entered;
};

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A script request that never returns holds no quit: at the quit deadline
// the process ends with its own status and a line naming the request.
TEST_F(StartThreadTest, AQuitEndsAtItsDeadlineWhenAScriptRequestNeverReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string mark = folder.path() + "/quit-at";
    setenv("ZV_QUIT_DEADLINE", "3000", 1);
    setenv("QUIT_MARK_FILE", mark.c_str(), 0);
    // The child runs the test again and ends past every destructor: what it
    // makes (its own fixture's folder) goes in one that this process removes.
    const quorvex::test::TempDir childFiles;
    const quorvex::test::ScopedTmpdir inChildFiles(childFiles.path());
    EXPECT_EXIT(
        {
            // A quit that hangs ends here, not in the test's time-out.
            alarm(30);
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the log's lines, for the match
            ASSERT_EQ("1", command("StartZOKA40"));
            ASSERT_TRUE(quorvex::test::waitFor(uiComplete, 60000));
            auto object = std::make_shared<NeverReturns>();
            quorvex::zeq::ZEQ* hub = quorvex::zeq::ZEQ::instance();
            ASSERT_TRUE(hub->addObject("zoka", object));
            quorvex::base::Variant request;
            request["object"] = "zoka.neverReturns";
            request["method"] = "wait";
            hub->postRequest(quorvex::zeq::Request(request, 1));
            object->entered.get_future().wait();
            if (FILE* out = std::fopen(getenv("QUIT_MARK_FILE"), "w")) {
                std::fprintf(out, "%lld\n", static_cast<long long>(steadyMs()));
                std::fclose(out);
            }
            command("quit");
            waitForExits(1);
            std::this_thread::sleep_for(std::chrono::seconds(60));
        },
        ::testing::ExitedWithCode(124),
        "Quit: the script request Method flags: 1 [^\n]*zoka.neverReturns[^\n]* did not return within 3000 "
        "ms");
    const int64_t ended = steadyMs();
    long long quitAt = 0;
    FILE* in = std::fopen(mark.c_str(), "r");
    ASSERT_NE(nullptr, in);
    ASSERT_EQ(1, std::fscanf(in, "%lld", &quitAt));
    std::fclose(in);
    // The deadline, then the exit of a process under the sanitizers.
    EXPECT_GE(ended - quitAt, 3000);
    EXPECT_LT(ended - quitAt, 3000 + 5000);
}

// SIGTERM ends the module whenever it comes, also while the framework's
// thread runs the start command: the start is refused or its run quits, one
// "exit" goes out, and no later start runs.
TEST_F(StartThreadTest, SigtermRacingTheStartEndsTheModuleOnce) {
    std::string started;
    std::thread framework([&] { started = command("StartZOKA40"); });
    ASSERT_EQ(0, raise(SIGTERM));
    framework.join();
    ASSERT_TRUE(waitForExits(1)) << "start answered " << started;
    ASSERT_TRUE(quorvex::test::waitFor([] { return !QOXZOKA40::isRunning(); }));
    EXPECT_EQ("0", command("StartZOKA40"));
    command("quit");
    ASSERT_TRUE(waitForExits(2));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(2, exits) << "one for the SIGTERM, one for the quit after it";
}

TEST_F(StartThreadTest, QuitsRacingTheApplicationsEnd) {
    ASSERT_EQ("1", command("StartZOKA40"));
    std::atomic<bool> done{false};
    // A command a millisecond keeps the commands racing every step of the
    // end without starving it (each command logs several lines).
    std::thread hammer([&] {
        while (!done.load()) {
            command("quit");
            command("onKeyEvent");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool exited = waitForExits(1);
    const bool ended = exited && quorvex::test::waitFor([] { return !QOXZOKA40::isRunning(); });
    done.store(true);
    hammer.join();
    EXPECT_TRUE(exited);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qox
