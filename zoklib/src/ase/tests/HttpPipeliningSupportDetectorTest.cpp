// The pipelining probe against nginx and the hostile peer's broken modes.
#include "HttpPipeliningSupportDetector.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

#include "DownloadPeers.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;
typedef HttpPipeliningSupportDetector Detector;

class HttpPipeliningSupportDetectorTest : public test::DownloadPeersTest<100000> {};

TEST_F(HttpPipeliningSupportDetectorTest, JudgesEachServer) {
    struct Case {
        std::string url;
        int result;
        int code;
    };
    const Case cases[] = {
        {nginxUrl("/media.bin"), Detector::WORKS, 0},
        // Two equal refusals still came, in order.
        {nginxUrl("/absent.bin"), Detector::WORKS, 0},
        {peerUrl("/media/mixed?size=1000"), Detector::DOES_NOT_WORK, -4},
        {peerUrl("/media/http10"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/media/status?code=503"), Detector::DOES_NOT_WORK, -67},
        // A server that ignores Range: a small whole resource is read and
        // judged; a body far longer than the one byte asked for is not.
        {peerUrl("/media/ignore-range?size=1000"), Detector::WORKS, 0},
        // The answer's bound is 64 KiB, stated or chunked: the bound itself
        // is read, one byte past it is not.
        {peerUrl("/media/ignore-range?size=65536"), Detector::WORKS, 0},
        {peerUrl("/media/ignore-range?size=65537"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/chunked?size=65536"), Detector::WORKS, 0},
        {peerUrl("/chunked?size=65537"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/huge-length"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/endless"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/endless-chunked"), Detector::DOES_NOT_WORK, -63},
        {peerUrl("/media/first-only"), Detector::UNDECIDED, -13},
        {peerUrl("/media/stall"), Detector::UNDECIDED, -13},
    };
    Detector detector(nullptr);
    std::map<uint32_t, const Case*> byId;
    for (const Case& c : cases) {
        std::shared_ptr<Detector::TestRecord> record;
        ASSERT_EQ(detector.addTest(net::AseUrl(c.url), MicroTime(500 * 1000), record), 0);
        byId[record->testId] = &c;
    }
    size_t seen = 0;
    int result = -10;
    while (result == -10) {
        Detector::TestList completed;
        result = detector.run(completed);
        for (const auto& record : completed) {
            const Case& c = *byId.at(record->testId);
            EXPECT_EQ(record->result, c.result) << c.url;
            EXPECT_EQ(record->code, c.code) << c.url;
            ++seen;
        }
        std::shared_ptr<Detector::TestRecord> late;
        EXPECT_EQ(detector.addTest(net::AseUrl(nginxUrl("/late")), MicroTime(1), late), -5);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, byId.size());
}

TEST_F(HttpPipeliningSupportDetectorTest, AbortFromAnotherThreadEndsTheWait) {
    Detector detector(nullptr);
    std::shared_ptr<Detector::TestRecord> record;
    ASSERT_EQ(detector.addTest(net::AseUrl(peerUrl("/media/stall")), MicroTime::INFINITE, record), 0);
    std::thread aborter([&] {
        usleep(200 * 1000);
        EXPECT_EQ(detector.abort(), 0);
    });
    Detector::TestList completed;
    EXPECT_EQ(detector.run(completed), -14);
    aborter.join();
    EXPECT_EQ(detector.abort(), -4);
    EXPECT_EQ(detector.run(completed), -14);
    detector.reset();
    // After a reset the detector probes again.
    ASSERT_EQ(detector.addTest(net::AseUrl(nginxUrl("/media.bin")), MicroTime(2000000), record), 0);
    EXPECT_EQ(detector.run(completed), 0);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed.front()->result, Detector::WORKS);
}

// A deadline ends every test still running undecided, whatever its own
// time-out; one set while run waits is taken up at once.
TEST_F(HttpPipeliningSupportDetectorTest, ADeadlineEndsTheTestsUndecided) {
    for (bool whileRunning : {false, true}) {
        SCOPED_TRACE(whileRunning ? "set while running" : "set before");
        Detector detector(nullptr);
        std::shared_ptr<Detector::TestRecord> first, second;
        ASSERT_EQ(detector.addTest(net::AseUrl(peerUrl("/media/stall")), MicroTime::INFINITE, first), 0);
        ASSERT_EQ(detector.addTest(net::AseUrl(peerUrl("/media/first-only")), MicroTime::INFINITE, second),
                  0);
        std::thread setter;
        const MicroTime soon = MicroTime::now() + MicroTime(300 * 1000);
        if (whileRunning)
            setter = std::thread([&] {
                usleep(100 * 1000);
                detector.setDeadline(soon);
            });
        else
            detector.setDeadline(soon);
        Detector::TestList all;
        int result = -10;
        while (result == -10) {
            Detector::TestList completed;
            result = detector.run(completed);
            all.splice(all.end(), completed);
        }
        if (setter.joinable()) setter.join();
        EXPECT_EQ(result, 0);
        EXPECT_GE(MicroTime::now(), soon);
        EXPECT_LT(MicroTime::now() - soon, MicroTime(2000 * 1000));
        ASSERT_EQ(all.size(), 2u);
        for (const auto& record : all) {
            EXPECT_EQ(record->result, Detector::UNDECIDED);
            EXPECT_EQ(record->code, -13);
        }
    }
}

TEST_F(HttpPipeliningSupportDetectorTest, AClosedPortIsUndecided) {
    quorvex::test::PeerProcess scratch;
    ASSERT_TRUE(scratch.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const uint16_t port = scratch.port();
    scratch.stop();
    Detector detector(nullptr);
    std::shared_ptr<Detector::TestRecord> record;
    ASSERT_EQ(detector.addTest(net::AseUrl("http://127.0.0.1:" + std::to_string(port) + "/x"),
                               MicroTime(1000000), record),
              0);
    Detector::TestList completed;
    EXPECT_EQ(detector.run(completed), 0);
    EXPECT_EQ(record->result, Detector::UNDECIDED);
    EXPECT_NE(record->code, 0);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
