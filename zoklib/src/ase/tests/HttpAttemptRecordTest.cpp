#include "HttpAttemptRecord.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace ase {
namespace {

net::MicroTime ms(int64_t value) {
    return net::MicroTime(value * 1000);
}

TEST(BwEntryTest, BinsGrowWithTimeAndZeroCountsOnlyMoveTimes) {
    BwEntry run;
    run.intervalMs = 1000;
    run.addBytes(ms(5000), 0);
    EXPECT_EQ(run.start, ms(5000));
    EXPECT_TRUE(run.bytesPerInterval.empty());
    run.addBytes(ms(5000), 100);
    EXPECT_EQ(run.bytesPerInterval, (std::vector<uint32_t>{100}));
    run.addBytes(ms(7500), 40);
    EXPECT_EQ(run.bytesPerInterval, (std::vector<uint32_t>{100, 0, 40}));
    EXPECT_EQ(run.end, ms(7500));
    // An older sample moves nothing.
    run.addBytes(ms(4000), 9);
    EXPECT_EQ(run.bytesPerInterval, (std::vector<uint32_t>{100, 0, 40}));
    // An infinite time has no bin.
    run.addBytes(net::MicroTime::INFINITE, 9);
    EXPECT_EQ(run.bytesPerInterval.size(), 3u);
}

TEST(BwEntryTest, CloseAddsOneTrailingBinAtMost) {
    struct Case {
        int64_t closeAtMs;
        size_t bins;
    };
    // The last sample is at 0 ms: bin 0.
    for (const Case& c : {Case{500, 1}, Case{1000, 2}, Case{3500, 2}}) {
        BwEntry run;
        run.intervalMs = 1000;
        run.addBytes(ms(1), 10);
        run.close(ms(1 + c.closeAtMs));
        EXPECT_TRUE(run.isClosed());
        EXPECT_EQ(run.bytesPerInterval.size(), c.bins) << c.closeAtMs;
    }
    BwEntry empty;
    empty.intervalMs = 1000;
    empty.close(ms(9));
    EXPECT_TRUE(empty.bytesPerInterval.empty());
    EXPECT_EQ(empty.start, ms(9));
}

TEST(HttpAttemptRecordTest, RunsReopenWithinNineMilliseconds) {
    struct Case {
        int64_t gapMs;
        size_t runs;
    };
    for (const Case& c : {Case{9, 1}, Case{10, 2}}) {
        HttpAttemptRecord attempt;
        attempt.recordBytes(ms(100), 50, false, false);
        attempt.closeCurrentRun(ms(200));
        attempt.recordBytes(ms(200 + c.gapMs), 50, false, false);
        EXPECT_EQ(attempt.throughput.size(), c.runs) << c.gapMs;
        EXPECT_FALSE(attempt.throughput.back().isClosed());
        EXPECT_EQ(attempt.bodyBytes, 100);
    }
}

TEST(HttpAttemptRecordTest, HeadersCountApartFromTheBody) {
    HttpAttemptRecord attempt;
    attempt.binWidthMs = 500;
    attempt.recordBytes(ms(10), 200, true, false);
    EXPECT_EQ(attempt.responseTime, ms(10));
    EXPECT_EQ(attempt.headerBytes, 200u);
    EXPECT_TRUE(attempt.throughput.back().bytesPerInterval.empty());
    attempt.recordBytes(ms(700), 1000, false, true);
    EXPECT_EQ(attempt.bodyBytes, 1000);
    EXPECT_EQ(attempt.throughput.back().intervalMs, 500u);
    EXPECT_EQ(attempt.throughput.back().bytesPerInterval, (std::vector<uint32_t>{0, 1000}));
    EXPECT_TRUE(attempt.throughput.back().isClosed());
    EXPECT_EQ(attempt.completionTime, ms(700));
}

TEST(HttpAttemptRecordTest, FinishWithoutRunsTakesTheGivenTime) {
    HttpAttemptRecord attempt;
    attempt.finish(ms(42));
    EXPECT_EQ(attempt.completionTime, ms(42));
    EXPECT_TRUE(attempt.throughput.empty());
}

TEST(HttpAttemptRecordTest, TcpInfoIsCutAndCleaned) {
    EXPECT_EQ(sanitizeTcpInfo("rtt=12;cwnd=10"), "rtt=12;cwnd=10");
    EXPECT_EQ(sanitizeTcpInfo(std::string("a\r\nb\0c\x7f", 7) + "\x1b[2J"), "abc[2J");
    EXPECT_EQ(sanitizeTcpInfo(std::string(5000, 'x')).size(), 1024u);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
