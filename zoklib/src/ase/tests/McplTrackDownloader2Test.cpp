// The pipelined multi-connection downloader against nginx and the hostile
// peer, through the test's request-manager loop.
#include "McplTrackDownloader2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <unistd.h>

#include "DownloadDriver.h"
#include "DownloadPeers.h"
#include "MapConfig.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ScorTrackDownloader2.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;

std::vector<int64_t> fragmentSizes(int count, int64_t low, int64_t high, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> size(low, high);
    std::vector<int64_t> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(size(random));
    return sizes;
}

ConnectionSettings connections(uint32_t count) {
    ConnectionSettings settings;
    settings.pipelined = true;
    settings.connectionCount = count;
    return settings;
}

std::shared_ptr<IHttpRequestManager> managerOf(test::DownloadDriver& driver) {
    return std::shared_ptr<IHttpRequestManager>(&driver, [](auto*) {});
}

std::shared_ptr<McplTrackDownloader2> makeDownloader(test::DownloadDriver& driver,
                                                     const std::shared_ptr<IAseConfigParameter>& config,
                                                     uint32_t count = 3) {
    auto downloader = std::make_shared<McplTrackDownloader2>(1, 1, managerOf(driver), driver.client, nullptr,
                                                             config, connections(count));
    EXPECT_EQ(downloader->start(), 0);
    return downloader;
}

// One access-log line of the nginx peer.
struct LogLine {
    std::string connection;
    int connectionRequests = 0;
    bool pipelined = false;
    int status = 0;
    std::string range;
};

std::vector<LogLine> readLog(const std::string& path) {
    std::ifstream in(path);
    std::vector<LogLine> lines;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LogLine line;
        std::string pipe;
        fields >> line.connection >> line.connectionRequests >> pipe >> line.status;
        line.pipelined = pipe == "p";
        const size_t open = text.find('"');
        if (open != std::string::npos)
            line.range = text.substr(open + 1, text.find('"', open + 1) - open - 1);
        lines.push_back(line);
    }
    return lines;
}

class McplTrackDownloader2Test : public test::DownloadPeersTest<8000000> {};

TEST_F(McplTrackDownloader2Test, ThreePipelinedConnectionsDeliverEveryFragmentByteExact) {
    test::DownloadDriver driver;
    driver.addFragments(nginxUrl("/media.bin"), 777, fragmentSizes(60, 1, 120000, 3));
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(mediaSlice);
    EXPECT_EQ(driver.returned, 0);
    EXPECT_EQ(downloader->getState(), McplTrackDownloader2::WAITING_FOR_URL_REQUEST);
    EXPECT_EQ(downloader->getPendingBytes(), 0u);
    downloader->stop();

    // nginx saw one closed range per request, on all three connections, and
    // requests that arrived while an earlier one was still being answered.
    std::vector<LogLine> lines;
    for (int wait = 0; wait < 100; ++wait) {
        lines = readLog(s_log);
        if (!lines.empty()) break;
        usleep(50000);
    }
    std::set<std::string> used;
    int pipelined = 0;
    int64_t bytes = 0;
    for (const LogLine& line : lines) {
        if (line.status != 206) continue;
        used.insert(line.connection);
        pipelined += line.pipelined;
        int64_t first = -1, last = -1;
        ASSERT_EQ(sscanf(line.range.c_str(), "bytes=%ld-%ld", &first, &last), 2) << line.range;
        bytes += last - first + 1;
    }
    EXPECT_EQ(used.size(), 3u);
    EXPECT_GT(pipelined, 0);
    int64_t total = 0;
    for (const auto& fragment : driver.fragments) total += expectedLength(fragment.range);
    EXPECT_EQ(bytes, total);
}

TEST_F(McplTrackDownloader2Test, ResetsMidBodyAreRefetchedFromTheFirstMissingByte) {
    // Every connection is reset after 100 body bytes: its ranges go back with
    // what arrived kept, and the next requests ask from the first missing byte.
    test::DownloadDriver driver;
    driver.addFragments(peerUrl("/media/reset?size=5000"), 300, {450, 250, 330});
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "1");
    auto downloader = makeDownloader(driver, config);
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
}

// A keep-alive server that ignores Range answers every pipelined range of a
// small file (one that passes the pipelining probe) with the whole file:
// each fragment is taken from its place in its answer, on three
// connections, and nothing goes back. Before, every answer was refused.
TEST_F(McplTrackDownloader2Test, AServerThatIgnoresRangesServesASmallFileOverPipelinedConnections) {
    test::DownloadDriver driver;
    driver.addFragments(peerUrl("/media/ignore-range?size=60000"), 300, fragmentSizes(12, 1, 9000, 5));
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
    EXPECT_EQ(driver.returned, 0);
    EXPECT_EQ(driver.fragments.front().request->fileSize, 60000u);
}

TEST_F(McplTrackDownloader2Test, ARedirectIsFollowedThroughANewServer) {
    test::DownloadDriver driver;
    const std::string target = nginxUrl("/media.bin");
    driver.addFragments(peerUrl("/media/redirect?to=" + target), 100, {5000, 70000, 3000});
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader, 10000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(mediaSlice);
    EXPECT_EQ(downloader->resolveUrl(driver.fragments[0].request->getUrls()[0]->url).str(), target);
}

TEST_F(McplTrackDownloader2Test, AFailureOfALaterUrlWaitsForTheEarlierOne) {
    // Two URLs on one server: the 404s of the second are held back while the
    // first still has work; once that is done the downloader starts over and
    // backs off instead of asking again at once.
    test::DownloadDriver driver;
    driver.addFragments(nginxUrl("/media.bin"), 0, {900000});
    driver.addFragments(nginxUrl("/nothing.bin"), 0, {1000});
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "300");
    auto downloader = makeDownloader(driver, config);
    driver.run(*downloader, 1000);
    EXPECT_EQ(driver.fragments[0].done, 1);
    EXPECT_TRUE(driver.fragments[0].request->storedBytes() == mediaSlice(0, 900000));
    EXPECT_EQ(driver.fragments[1].done, 0);
    EXPECT_TRUE(driver.fragments[1].request->blocks.empty());
    // 300, 600 ms: a few tries in a second, not one per pass.
    EXPECT_GE(driver.returned, 1);
    EXPECT_LE(driver.returned, 4);
}

TEST_F(McplTrackDownloader2Test, AStallMidTitleHandsTheWorkBackAndItIsFetchedAgain) {
    // Every connection gets its first answer, then nothing: at the tasks'
    // time limit the work goes back and the downloader starts over, so each
    // round completes a few more fragments until all are in.
    test::DownloadDriver driver;
    driver.timeLimit = MicroTime(300000);
    driver.addFragments(peerUrl("/media/first-only?size=100000"), 500, std::vector<int64_t>(9, 3000));
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
    EXPECT_GE(driver.returned, 1);
}

// Connections that close after a few answers while more were pipelined make
// the downloader give up with -69; the single-connection downloader that
// replaces it then fetches everything with one request at a time.
TEST_F(McplTrackDownloader2Test, UnstablePipeliningEndsInMinus69AndOneConnectionTakesOver) {
    quorvex::test::PeerProcess closing;
    ASSERT_TRUE(closing.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                    {"--size", "3000000", "--keepalive-requests", "3"}));
    const std::string closingDir = closing.readValue("dir");
    struct Case {
        std::string url;
        std::function<std::string(int64_t, int64_t)> source;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closing.port()) + "/media.bin",
         [&](int64_t first, int64_t count) {
             return test::fileSlice(closingDir + "/www/media.bin", first, count);
         }},
        {peerUrl("/media/close-after?n=2&size=3000000"), test::patternSlice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        test::DownloadDriver driver;
        driver.addFragments(c.url, 1000, fragmentSizes(120, 4000, 20000, 9));
        auto config = std::make_shared<MapConfig>();
        config->setParameter("domainReconnectBackoffTime", "1");
        auto pipelined = makeDownloader(driver, config);
        driver.run(*pipelined, 20000);
        ASSERT_EQ(driver.lastResult, -69);
        EXPECT_EQ(driver.pipeliningFailures, 1);
        EXPECT_EQ(pipelined->getConnectionFailureCount(), 7u);
        EXPECT_LT(pipelined->getCompletedRequestAverage(), 5u);
        pipelined->stop();
        EXPECT_EQ(pipelined->heldTaskCount(), 0u);

        auto single = std::make_shared<ScorTrackDownloader2>(1, 1, managerOf(driver), driver.client, nullptr,
                                                             config, ConnectionSettings());
        ASSERT_EQ(single->start(), 0);
        size_t most = 0;
        driver.afterPass = [&] {
            most = std::max(most, single->getByteRangeDownloader()->getRequestCount());
        };
        driver.lastResult = 0;
        driver.run(*single, 20000);
        driver.afterPass = nullptr;
        ASSERT_TRUE(driver.allDone()) << driver.lastResult;
        EXPECT_EQ(most, 1u);
        driver.expectByteExact(c.source);
        single->stop();
    }
}

TEST(McplTrackDownloader2StateTest, NamesTunablesAndStart) {
    EXPECT_STREQ(McplTrackDownloader2::stateName(0), "Init State");
    EXPECT_STREQ(McplTrackDownloader2::stateName(1), "Waiting For URL Request State");
    EXPECT_STREQ(McplTrackDownloader2::stateName(2), "Working State");
    EXPECT_STREQ(McplTrackDownloader2::stateName(3), "Waiting For Media Buffer State");
    EXPECT_STREQ(McplTrackDownloader2::stateName(-1), "Unknown State");

    using P = McplTrackDownloader2::PipelineParameters;
    struct Case {
        const char* name;
        const char* text;
        int32_t P::*field;
        int32_t expected;
    };
    const Case cases[] = {
        {"minRequestSize", "", &P::minRequestSize, 4096},
        {"minRequestSize", "abc", &P::minRequestSize, 4096},
        {"minRequestSize", "8192xyz", &P::minRequestSize, 8192},
        {"minResponseTime", " 40", &P::minResponseTime, 40},
        {"responseTimeFreshnessDuration", "2147483648", &P::responseTimeFreshnessDuration, 30000},
        {"schedulingTargetMultiplyFactor", "7", &P::schedulingTargetMultiplyFactor, 7},
        {"schedulingTriggerMultiplyFactor", "-2", &P::schedulingTriggerMultiplyFactor, -2},
        {"targetScheduleTime", "500", &P::targetScheduleTime, 500},
        {"pipeliningStabilityRequestThreshold", "9", &P::pipeliningStabilityRequestThreshold, 9},
        {"pipeliningStabilityConnectionThreshold ", "1", &P::pipeliningStabilityConnectionThreshold, 6},
    };
    test::DownloadDriver driver;
    for (const Case& c : cases) {
        auto config = std::make_shared<MapConfig>();
        config->setParameter(c.name, c.text);
        McplTrackDownloader2 downloader(1, 1, nullptr, driver.client, nullptr, config, connections(3));
        EXPECT_EQ(downloader.pipelineParameters().*c.field, c.expected)
            << "'" << c.name << "' = '" << c.text << "'";
    }

    struct StartCase {
        uint32_t connections;
        int result;
        int failuresTold;
    };
    for (const StartCase& c : {StartCase{0, -2, 0}, StartCase{1, -69, 1}, StartCase{3, 0, 0}}) {
        auto downloader = std::make_shared<McplTrackDownloader2>(
            1, 1, managerOf(driver), driver.client, nullptr, nullptr, connections(c.connections));
        const int told = driver.pipeliningFailures;
        EXPECT_EQ(downloader->start(), c.result) << c.connections;
        EXPECT_EQ(driver.pipeliningFailures - told, c.failuresTold) << c.connections;
        EXPECT_EQ(downloader->getConnections().size(), c.connections);
        for (const auto& connection : downloader->getConnections())
            EXPECT_EQ(connection.second->getStateId(), ByteRangeDownloader::DISCONNECTED);
        if (c.result == 0) {
            EXPECT_EQ(downloader->getState(), McplTrackDownloader2::INIT);
            EXPECT_EQ(downloader->getResponseTime(), MicroTime(100000));
            // The first pass runs Init whatever the time; with no task it
            // tries again after the get interval.
            EXPECT_EQ(downloader->process(MicroTime(1)), 0);
            EXPECT_EQ(downloader->nextWakeTime(), MicroTime(100001));
        }
        downloader->stop();
        EXPECT_TRUE(downloader->getConnections().empty());
    }
}

TEST(McplTrackDownloader2StateTest, StabilityRuleCountsFailuresAfterSomeButNotAllRequests) {
    test::DownloadDriver driver;
    McplTrackDownloader2 downloader(1, 1, nullptr, driver.client, nullptr, nullptr, connections(3));
    struct Case {
        uint32_t issued;
        uint32_t completed;
        uint32_t count;
        uint32_t average;
        bool unstable;
    };
    const Case cases[] = {
        {5, 0, 0, 0, false},  // nothing completed: a plain connection failure
        {4, 4, 0, 0, false},  // every request answered: a normal close
        {9, 3, 1, 3, false}, {9, 4, 2, 3, false}, {9, 2, 3, 2, false},
        {9, 5, 4, 2, false}, {9, 3, 5, 2, false}, {9, 4, 6, 2, false},  // six failures are not above six
        {9, 2, 7, 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloader.countConnectionFailure(c.issued, c.completed), c.unstable) << c.count;
        EXPECT_EQ(downloader.getConnectionFailureCount(), c.count);
        EXPECT_EQ(downloader.getCompletedRequestAverage(), c.average) << c.count;
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
