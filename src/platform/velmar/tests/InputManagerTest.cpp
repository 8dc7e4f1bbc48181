// The input manager on a real pipe and a real launcher FIFO written by a
// separate python writer.
#include "InputManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ProcessRunner.h"
#include "TempDir.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// How long one wait takes, in milliseconds.
long long timedWait(InputManager& input, int timeoutMs) {
    const auto start = Clock::now();
    input.wait(timeoutMs);
    return elapsedMs(start);
}

class InputManagerTest : public ::testing::Test {
protected:
    std::string fifoPath() const { return folder.path() + "/fifo_" + std::to_string(getpid()); }
    void makeFifo() const { ASSERT_EQ(0, mkfifo(fifoPath().c_str(), 0600)); }
    // Writes bytes into the FIFO from another process and closes its end.
    void launcherWrites(const std::string& bytes) const {
        const auto result = quorvex::test::runPython(
            "import sys\nopen(sys.argv[1], 'wb').write(sys.argv[2].encode())\n", "", {fifoPath(), bytes});
        ASSERT_EQ(0, result.exitCode);
    }

    quorvex::test::TempDir folder;
};

TEST_F(InputManagerTest, EachWaitConsumesOneWakeByte) {
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    for (int i = 0; i < 3; ++i) input.wake();
    for (int i = 0; i < 3; ++i) EXPECT_LT(timedWait(input, 5000), 1000) << "wait " << i;
    EXPECT_GE(timedWait(input, 150), 140);  // the pipe is empty: it sleeps the timeout
    EXPECT_LT(timedWait(input, 0), 100);
}

TEST_F(InputManagerTest, AMissingFifoNeitherHoldsUpStartUpNorShortensAWait) {
    const auto start = Clock::now();
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    EXPECT_LT(elapsedMs(start), 50);
    EXPECT_FALSE(input.watchingLauncher());
    // The attempts still to come run inside this wait, which sleeps its
    // whole timeout all the same.
    const long long took = timedWait(input, 300);
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 1000);
    // Eleven attempts over about 100 ms, then the FIFO is left out.
    makeFifo();
    EXPECT_GE(timedWait(input, 100), 90);
    EXPECT_FALSE(input.watchingLauncher());
    input.wake();
    EXPECT_LT(timedWait(input, 5000), 1000);
}

TEST_F(InputManagerTest, AFifoMadeJustAfterStartUpIsWatchedFromTheFirstWaits) {
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    makeFifo();
    EXPECT_GE(timedWait(input, 60), 50);
    ASSERT_TRUE(input.watchingLauncher());
    launcherWrites("ABCDEFGH");
    EXPECT_LT(timedWait(input, 5000), 1000);  // the record
    EXPECT_GE(timedWait(input, 150), 140);    // nothing left
}

TEST_F(InputManagerTest, FifoWithoutAWriterNeverHoldsUpStartUp) {
    makeFifo();
    const auto start = Clock::now();
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_TRUE(input.watchingLauncher());
}

TEST_F(InputManagerTest, ARecordIsConsumedBeforeThePendingWakeByte) {
    makeFifo();
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    launcherWrites("ABCDEFGH");
    input.wake();
    EXPECT_LT(timedWait(input, 5000), 1000);  // the record
    EXPECT_LT(timedWait(input, 5000), 1000);  // the wake byte
    EXPECT_GE(timedWait(input, 150), 140);    // nothing left
}

TEST_F(InputManagerTest, LauncherClosingItsEndDoesNotMakeTheWaitSpin) {
    makeFifo();
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    launcherWrites("12345678");  // the writer is gone afterwards
    input.wait(1000);
    EXPECT_GE(timedWait(input, 150), 140);
    EXPECT_GE(timedWait(input, 150), 140);
}

TEST_F(InputManagerTest, HoldStyles) {
    InputManager input("PRESS+PRESS+RELEASE", folder.path());
    EXPECT_EQ(1, input.holdStyle());
    const struct {
        const char* name;
        int expected;  // after parsing, starting from 1
    } cases[] = {
        {"PRESS+RELEASE", 2},
        {"PRESS+RELEASE+PRESS+RELEASE", 3},
        {"press+release", 1},  // case-sensitive: logged and ignored
        {"", 1},
    };
    for (const auto& c : cases) {
        input.parseHoldStyle("PRESS+PRESS+RELEASE");
        input.parseHoldStyle(c.name);
        EXPECT_EQ(c.expected, input.holdStyle()) << c.name;
    }
    InputManager invalid("bogus", folder.path());
    EXPECT_EQ(0, invalid.holdStyle());
    const struct {
        int value;
        const char* name;
    } names[] = {
        {1, "PRESS+PRESS+RELEASE"}, {2, "PRESS+RELEASE"}, {3, "PRESS+RELEASE+PRESS+RELEASE"}, {0, "None"}};
    for (const auto& n : names) EXPECT_EQ(n.name, InputManager::holdStyleName(n.value));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
