// The trusted time is anchored once per process: each test here runs in a
// process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "BillingEnc.h"
#include "BillingTestWorld.h"
#include "CQoxPluginWrapper.h"
#include "QoxSimulator.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace billingtest;

class BillingEncTimeTest : public testing::Test {
protected:
    void SetUp() override {
        BILLING_REQUIRE_NAMESPACES();
        addTimeHosts();
        writeSettings();
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    }
    void TearDown() override { qox::CQoxPluginWrapper::setPluginSocket(std::string()); }

    quorvex::test::TempDir folder;
    qox::QoxSimulator simulator;
    TimeSources sources;
};

// Once trusted, the time runs on the boot-time clock: a step of the
// device's clock afterwards does not move it, the passing of time does.
TEST_F(BillingEncTimeTest, TheFirstCallAnchorsToTheSourceAndAClockStepLaterDoesNotMoveIt) {
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime1Address, offset(100)));
    const long now = std::time(nullptr);
    const long anchored = qox::BillingEnc::GetTimestamp();
    EXPECT_NEAR(double(now + 100), double(anchored), 2);
    ASSERT_TRUE(simulator.set("time.skew", "50"));
    EXPECT_NEAR(double(now + 100), double(qox::BillingEnc::GetTimestamp()), 2);
    EXPECT_TRUE(quorvex::test::waitFor([&] { return qox::BillingEnc::GetTimestamp() > anchored; }));
    EXPECT_EQ(1, sources.seen("http"));
}

// Makes a time namespace whose boot-time clock is seconds ahead of this
// process's and whose monotonic clock is not, for the children this process
// forks from now on: what a process sees when the machine wakes from a
// standby of that length. 0, or the errno.
int StandbyForChildren(long seconds) {
    if (unshare(CLONE_NEWTIME) != 0) return errno;
    const std::string offsets = "boottime " + std::to_string(seconds) + " 0\n";
    const int file = open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    const bool written =
        file >= 0 && write(file, offsets.data(), offsets.size()) == static_cast<ssize_t>(offsets.size());
    const int failure = written ? 0 : errno;
    if (file >= 0) close(file);
    return failure;
}

// A standby the process lives through counts: trusted time runs on the
// clock that goes on while the machine sleeps. Only a process alone on its
// thread may enter a time namespace, and a fork of the test is not alone
// under the race detector (its runtime starts a thread in every child): so
// a child of the test anchors the time and makes the namespace, and its own
// child, born there with the anchored state, reads the time after the
// standby.
TEST_F(BillingEncTimeTest, AStandbyThatTheProcessSurvivesCountsInTheTrustedTime) {
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime1Address, offset(100)));
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long times[3] = {qox::BillingEnc::GetTimestamp(), 0, 0};
        times[2] = StandbyForChildren(3600);
        if (times[2] == 0) {
            const pid_t woken = fork();
            if (woken == 0) {
                times[1] = qox::BillingEnc::GetTimestamp();
                _exit(write(report[1], times, sizeof times) == sizeof times ? 0 : 1);
            }
            int status = -1;
            _exit(woken > 0 && waitpid(woken, &status, 0) == woken && status == 0 ? 0 : 1);
        }
        _exit(write(report[1], times, sizeof times) == sizeof times ? 0 : 1);
    }
    close(report[1]);
    long times[3] = {0, 0, -1};
    const ssize_t got = read(report[0], times, sizeof times);
    close(report[0]);
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_EQ(static_cast<ssize_t>(sizeof times), got);
    if (times[2] == EINVAL || times[2] == ENOSYS) GTEST_SKIP() << "this kernel has no time namespaces";
    if (times[2] == ENOSPC)
        GTEST_SKIP() << "this machine allows no more time namespaces (/proc/sys/user/max_time_namespaces)";
    ASSERT_EQ(0, times[2]) << std::strerror(static_cast<int>(times[2]));
    EXPECT_NEAR(double(std::time(nullptr) + 100), double(times[0]), 2);
    EXPECT_NEAR(3600.0, double(times[1] - times[0]), 2);
    EXPECT_EQ(1, sources.seen("http"));
}

TEST_F(BillingEncTimeTest, WithEverySourceDownTheDeviceClockCountsForTheRestOfTheProcess) {
    ASSERT_TRUE(simulator.set("time.skew", "-1000"));
    const long now = std::time(nullptr);
    EXPECT_NEAR(double(now - 1000), double(qox::BillingEnc::GetTimestamp()), 2);
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime1Address, offset(100)));
    EXPECT_NEAR(double(now - 1000), double(qox::BillingEnc::GetTimestamp()), 2);
    EXPECT_EQ(0, sources.seen("http"));
}

TEST_F(BillingEncTimeTest, ConcurrentFirstCallersAllWaitForTheOneQuery) {
    ASSERT_TRUE(sources.start());
    Json::Value slow = offset(100);
    slow["delay"] = 0.5;
    ASSERT_TRUE(sources.web(kWebTime1Address, slow));
    ASSERT_TRUE(simulator.set("time.skew", "-1000"));
    const long now = std::time(nullptr);
    std::vector<long> results(8);
    std::vector<std::thread> callers;
    for (long& result : results)
        callers.emplace_back([&result] { result = qox::BillingEnc::GetTimestamp(); });
    for (std::thread& caller : callers) caller.join();
    for (long result : results) EXPECT_NEAR(double(now + 100), double(result), 2);
    EXPECT_EQ(1, sources.seen("http"));
}

}  // namespace
