// The single-connection downloader against nginx and the hostile peer,
// through the test's request-manager loop.
#include "ScorTrackDownloader2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <unistd.h>

#include "DownloadDriver.h"
#include "DownloadPeers.h"
#include "ListedLocations.h"
#include "MapConfig.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "SimpleLocationSetMonitor.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;

std::vector<int64_t> fragmentSizes(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> size(1, 200000);
    std::vector<int64_t> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(size(random));
    return sizes;
}

std::shared_ptr<ScorTrackDownloader2> makeDownloader(test::DownloadDriver& driver,
                                                     const std::shared_ptr<IAseConfigParameter>& config) {
    auto downloader = std::make_shared<ScorTrackDownloader2>(
        1, 1, std::shared_ptr<IHttpRequestManager>(&driver, [](auto*) {}), driver.client, nullptr, config,
        ConnectionSettings());
    EXPECT_EQ(downloader->start(), 0);
    return downloader;
}

class ScorTrackDownloader2Test : public test::DownloadPeersTest<6000000> {};

TEST_F(ScorTrackDownloader2Test, ConsecutiveFragmentsComeFromOneOpenRequest) {
    test::DownloadDriver driver;
    const auto sizes = fragmentSizes(25, 11);
    driver.addFragments(nginxUrl("/media.bin"), 777, sizes);
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    for (const auto& fragment : driver.fragments) {
        EXPECT_EQ(fragment.done, 1);
        const std::string stored = fragment.request->storedBytes();
        EXPECT_TRUE(stored == test::fileSlice(s_dir + "/www/media.bin", fragment.range.first,
                                              expectedLength(fragment.range)))
            << fragment.range.first << " " << stored.size();
        for (const auto& block : fragment.request->provided) EXPECT_EQ(block.second, 1);
    }
    EXPECT_EQ(driver.returned, 0);
    EXPECT_EQ(downloader->getByteRangeDownloader()->getRequestsIssued(), 1u);
    downloader->stop();
    // nginx logs the open range from the first fragment's first byte once
    // the closed connection has ended the response.
    std::string all;
    for (int wait = 0; wait < 100 && all.find("\"bytes=777-\"") == std::string::npos; ++wait) {
        if (wait) usleep(50000);
        std::ifstream log(s_log);
        all.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(all.find("\"bytes=777-\""), std::string::npos) << all;
}

// A server that ignores Range answers each open request with the whole
// resource: the fragments are read from their offset in it, every byte
// from its place, and the file's size is learnt from the answer's length.
TEST_F(ScorTrackDownloader2Test, AServerThatIgnoresRangesServesASmallResourceFromItsStart) {
    test::DownloadDriver driver;
    driver.addFragments(peerUrl("/media/ignore-range?size=200000"), 5000, {1000, 30000, 7});
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
    EXPECT_EQ(driver.fragments.front().request->fileSize, 200000u);
}

// The same server with the fragments past the bytes a whole answer is read
// past for them: nothing is stored, and the server is asked again only
// after backing off.
TEST_F(ScorTrackDownloader2Test, AServerThatIgnoresRangesGetsNothingStoredAndBacksOff) {
    test::DownloadDriver driver;
    driver.addFragments(peerUrl("/media/ignore-range"), 5000, {1000, 1000});
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "50");
    config->setParameter("wholeResourceSkipLimit", "4999");
    auto downloader = makeDownloader(driver, config);
    driver.run(*downloader, 1500);
    EXPECT_FALSE(driver.allDone());
    for (const auto& fragment : driver.fragments) EXPECT_TRUE(fragment.request->blocks.empty());
    // 50, 100, 200, 400, 800 ms: a handful of tries in 1.5 s, not one per pass.
    EXPECT_GE(driver.returned, 2);
    EXPECT_LE(driver.returned, 7);
    // Between tries it waits holding nothing (the run may also end during a try).
    if (downloader->getState() == ScorTrackDownloader2::WAITING_FOR_URL_REQUEST) {
        EXPECT_EQ(downloader->pendingTaskCount(), 0u);
    }
}

TEST_F(ScorTrackDownloader2Test, ResetsMidBodyKeepWhatArrivedAndRefetchTheRest) {
    // Every connection is reset after 100 body bytes: each reconnect asks
    // from the first missing byte, so the fragments still complete, every
    // byte from the right offset and every block handed on once.
    test::DownloadDriver driver;
    driver.addFragments(peerUrl("/media/reset?size=5000"), 300, {450, 250});
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "1");
    auto downloader = makeDownloader(driver, config);
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
    EXPECT_GE(driver.returned, 6);
}

TEST_F(ScorTrackDownloader2Test, RedirectsAreFollowedToTheTarget) {
    test::DownloadDriver driver;
    const std::string target = nginxUrl("/media.bin");
    driver.addFragments(peerUrl("/media/redirect?to=" + target), 100, {5000, 7000});
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    driver.run(*downloader, 10000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    EXPECT_TRUE(driver.fragments[1].request->storedBytes() ==
                test::fileSlice(s_dir + "/www/media.bin", 5100, 7000));
    EXPECT_EQ(downloader->resolveUrl(net::AseUrl(driver.fragments[0].request->getUrls()[0]->url)).str(),
              target);
}

TEST(ScorTrackDownloader2StateTest, NamesAndTunables) {
    EXPECT_STREQ(ScorTrackDownloader2::stateName(0), "Waiting For URL Request State");
    EXPECT_STREQ(ScorTrackDownloader2::stateName(1), "Working State");
    EXPECT_STREQ(ScorTrackDownloader2::stateName(2), "Waiting For Media Buffer State");
    EXPECT_STREQ(ScorTrackDownloader2::stateName(3), "Unknown State");
    struct Case {
        const char* name;
        const char* text;
        int64_t BaseTrackDownloader2::Parameters::*field64;
        int32_t BaseTrackDownloader2::Parameters::*field;
        int64_t expected;
    };
    using P = BaseTrackDownloader2::Parameters;
    const Case cases[] = {
        {"mediaBufferCheckInterval", "250abc", nullptr, &P::mediaBufferCheckInterval, 250},
        {"mediaBufferCheckInterval", "abc", nullptr, &P::mediaBufferCheckInterval, 200},
        {"domainReconnectBackoffTime", " 75", nullptr, &P::domainReconnectBackoffTime, 75},
        {"throughputMeasurementInterval", "40", nullptr, &P::throughputMeasurementInterval, 100},
        {"throughputMeasurementInterval ", "40", nullptr, &P::throughputMeasurementInterval, 40},
        {"initialThroughput", "2147483648", &P::initialThroughput, nullptr, 3000000},
        {"initialThroughput", "2147483647", &P::initialThroughput, nullptr, 2147483647},
        {"urlRequestGetInterval", "", nullptr, &P::urlRequestGetInterval, 100},
    };
    test::DownloadDriver driver;
    for (const Case& c : cases) {
        auto config = std::make_shared<MapConfig>();
        config->setParameter(c.name, c.text);
        ScorTrackDownloader2 downloader(1, 1, nullptr, driver.client, nullptr, config, ConnectionSettings());
        const P& p = downloader.parameters();
        EXPECT_EQ(c.field64 ? p.*c.field64 : p.*c.field, c.expected)
            << "'" << c.name << "' = '" << c.text << "'";
    }
}

TEST(ScorTrackDownloader2StateTest, NoTaskWaitsTheGetInterval) {
    test::DownloadDriver driver;
    auto downloader = makeDownloader(driver, std::make_shared<MapConfig>());
    EXPECT_EQ(downloader->process(MicroTime(5000000)), 0);
    EXPECT_EQ(downloader->nextWakeTime(), MicroTime(5100000));
    EXPECT_EQ(downloader->getState(), ScorTrackDownloader2::WAITING_FOR_URL_REQUEST);
}

TEST(ScorTrackDownloader2StateTest, RedirectTable) {
    test::DownloadDriver driver;
    ScorTrackDownloader2 downloader(1, 1, nullptr, driver.client, nullptr, nullptr, ConnectionSettings());
    const net::AseUrl a("http://a/x"), b("http://b/x"), c("http://c/x");
    downloader.addRedirect(a, b);
    EXPECT_EQ(downloader.resolveUrl(a), b);
    EXPECT_EQ(downloader.resolveUrl(b), b);
    downloader.addRedirect(a, c);
    EXPECT_EQ(downloader.resolveUrl(a), c);
    downloader.removeRedirect(a);
    EXPECT_EQ(downloader.resolveUrl(a), a);
    // A loop ends after the hop limit instead of spinning.
    downloader.addRedirect(a, b);
    downloader.addRedirect(b, a);
    const net::AseUrl end = downloader.resolveUrl(a);
    EXPECT_TRUE(end == a || end == b);
}

// The locations with a real throughput monitor behind them.
class MonitoredLocations : public test::ListedLocations {
public:
    std::shared_ptr<ILocationSetMonitor> monitor() const override { return measured; }
    std::shared_ptr<SimpleLocationSetMonitor> measured =
        SimpleLocationSetMonitor::create("loc", std::make_shared<MapConfig>());
};

TEST(ScorTrackDownloader2MonitorTest, ResponsesReadWholeInOnePassStillCountTowardsTheThroughput) {
    test::DownloadDriver driver;
    auto downloader = std::make_shared<ScorTrackDownloader2>(
        1, MEDIA_VIDEO, std::shared_ptr<IHttpRequestManager>(&driver, [](auto*) {}), driver.client, nullptr,
        std::make_shared<MapConfig>(), ConnectionSettings());
    auto locations = std::make_shared<MonitoredLocations>();
    downloader->setLocationSet(locations);
    // Small fragments, each response in a single read 20 ms after its
    // request went out: 5 x 25000 bytes over about 100 ms of downloading.
    const auto began = std::chrono::steady_clock::now();
    for (int fragment = 0; fragment < 5; ++fragment) {
        downloader->onDownloadStarted(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        downloader->onBytesArrived(0, MicroTime::now(), 25000, false);
        downloader->onDownloadStopped(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // idle between requests
    }
    const double downloadingMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const uint32_t kbps = locations->measured->currentThroughput(MicroTime::now());
    // 1,000,000 bits over at most the downloading time (the idle gaps do not
    // count): at least 1,000,000 / elapsed ms kbit/s, at most 10 per 1 ms.
    EXPECT_GE(double(kbps), 1000000.0 / downloadingMs);
    EXPECT_LE(kbps, 1000000u / 100 * 2) << "idle gaps left out, never less than 50 ms downloading";
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
