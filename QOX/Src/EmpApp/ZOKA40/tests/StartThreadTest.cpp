// The start thread and quit of the whole runtime in this process, under the
// stand-in UI: quits that race the start and the application's end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "CEmpEngineZOKA40.h"
#include "QOXZOKA40.h"
#include "TempDir.h"

namespace qox {
namespace {

class StartThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.path() + "/data/system");
        folder.writePrivate("data/system/provisioning", "esn=TSAN-0001\nsoftwareVersion=1\n");
        setenv("ZV_DATA_DIR", (folder.path() + "/data").c_str(), 1);
        setenv("ZV_WRITE_DATA_PATH", (folder.path() + "/var").c_str(), 1);
        setenv("ZV_CACHE_PATH", (folder.path() + "/cache").c_str(), 1);
        setenv("ZV_ZELP_URL", "https://127.0.0.1:9/zelp", 1);
        setenv("ZV_DISABLE_TELNET", "1", 1);
        setenv("ZV_ZEQD_PORT", "0", 1);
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

TEST_F(StartThreadTest, QuitDuringStartAndADoubleStart) {
    ASSERT_EQ("1", command("StartZOKA40"));
    EXPECT_EQ("0", command("StartZOKA40"));  // one application per process
    command("quit");
    ASSERT_TRUE(waitForExits(1));
    engine.reset();  // joins the ended start thread
    EXPECT_FALSE(QOXZOKA40::isRunning());
}

TEST_F(StartThreadTest, QuitsRacingTheApplicationsEnd) {
    ASSERT_EQ("1", command("StartZOKA40"));
    std::atomic<bool> done{false};
    std::thread hammer([&] {
        while (!done.load()) {
            command("quit");
            command("onKeyEvent");
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(waitForExits(1));
    while (QOXZOKA40::isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done.store(true);
    hammer.join();
}

}  // namespace
}  // namespace qox
