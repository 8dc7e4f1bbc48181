// The start thread's hooks and signal handler, and a start refused for
// its options.
#include "VelmarEntry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "CEmpEngineBase.h"
#include "ChildProcess.h"
#include "PosixEventLoop.h"
#include "TempDir.h"
#include "VelmarConfiguration.h"

namespace {

using quorvex::test::ChildResult;
using quorvex::test::inChild;

// A crash prints the stack, then ends the process by its signal: its
// status tells it from the runtime's own ends (1 is a lost X server).
TEST(VelmarEntryTest, FatalSignalsPrintTheStackAndEndTheProcessByTheSignal) {
    const struct {
        const char* name;
        int signal;
        void (*body)();
    } cases[] = {
        {"SIGSEGV", SIGSEGV,
         [] {
             velmarInstallSignalHandler();
             raise(SIGSEGV);
         }},
        {"SIGSEGV from a fault", SIGSEGV,
         [] {
             // A page no access may touch: a real fault, which no
             // sanitizer takes first.
             void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             velmarInstallSignalHandler();
             *static_cast<volatile int*>(page) = 1;
         }},
        {"SIGABRT", SIGABRT,
         [] {
             velmarInstallSignalHandler();
             abort();
         }},
    };
    for (const auto& c : cases) {
        const ChildResult result = inChild(c.body);
        EXPECT_EQ(-c.signal, result.status) << c.name;
        std::istringstream lines(result.err);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << c.name;
        EXPECT_TRUE(line == "SIGNAL[11]!" || line == "SIGNAL[6]!") << line;
        ASSERT_TRUE(std::getline(lines, line));
        int frames = -1;
        char end = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "CALLERS[%d]%c", &frames, &end)) << line;
        EXPECT_EQ('!', end);
        EXPECT_GT(frames, 0);
        EXPECT_LE(frames, 30);
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::getline(lines, line)) << "frame " << i;
            const std::string prefix = "  [" + std::to_string(i) + "] 0x";
            EXPECT_EQ(0u, line.rfind(prefix, 0)) << line;
            EXPECT_NE(std::string::npos, line.find(" [", prefix.size())) << line;
            EXPECT_EQ(']', line.back()) << line;
        }
    }
    const ChildResult interrupt = inChild([] {
        velmarInstallSignalHandler();
        raise(SIGINT);
    });
    EXPECT_EQ(1, interrupt.status);
    EXPECT_EQ("", interrupt.err);
}

class RecordingEngine : public qox::CEmpEngineBase {
public:
    RecordingEngine() {
        setEventSink([this](int type, const std::string& target, const std::string& text) {
            events.push_back(std::to_string(type) + "," + target + "," + text);
        });
    }
    std::vector<std::string> events;
};

TEST(VelmarEntryTest, InvalidOptionsGiveOneAndNoExit) {
    quorvex::test::TempDir folder;
    std::filesystem::create_directories(folder.path() + "/data");
    setenv("ZV_DATA_DIR", (folder.path() + "/data").c_str(), 1);
    setenv("ZV_WRITE_DATA_PATH", (folder.path() + "/var").c_str(), 1);
    RecordingEngine engine;
    std::vector<std::string> words = {" ", "a", "b", "c", "d", "--fps-target -1", "", "e", "f"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(&word[0]);
    ::testing::internal::CaptureStderr();
    const int result = startzoka40(9, argv.data(), &engine);
    const std::string err = ::testing::internal::GetCapturedStderr();
    quorvex::application::velmar::VelmarConfiguration::values = quorvex::application::velmar::VelmarOptions();
    EXPECT_EQ(1, result);
    EXPECT_NE(std::string::npos, err.find("--fps-target must be >= 0! (-1)\nInvalid Velmar Configuration!\n"))
        << err;
    EXPECT_TRUE(engine.events.empty());
    // The vector was rewritten in place.
    const std::vector<std::string> expected = {
        " ",  "--screen-width", "1280", "--screen-height", "720", "--fps-target -1", "",
        "-T", "SUBTITLEMANAGER"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], argv[i]) << i;
}

TEST(VelmarEntryTest, HooksWithoutAnApplication) {
    using quorvex::application::velmar::inputClosed;
    inputClosed = false;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, velmarHandleKeyEvent(1, 29443));
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("[[]]registering Event Failed"));
    EXPECT_EQ(-1, velmarHandle3DChangeEvent(1, 2, 3));
    EXPECT_EQ(0, velmarHandle2DEvent(1, 2));
    EXPECT_EQ(0, velmarHandle3DEvent(1, 2));
    inputClosed = true;
    EXPECT_EQ(7, velmarHandleKeyEvent(7, 29443));  // closed input answers the key state
    EXPECT_EQ(-1, velmarHandle3DChangeEvent(1, 2, 3));
    inputClosed = false;
    ::testing::internal::CaptureStdout();
    velmarSetHotelTV("on");
    EXPECT_EQ("in main qoxisHotel = on\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
