// The multi-location downloader over three nginx locations serving one
// title, through the test's request-manager loop.
#include "MsplTrackDownloader2.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>

#include "DownloadDriver.h"
#include "ListedLocations.h"
#include "MapConfig.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;

ConnectionSettings connections(uint32_t count) {
    ConnectionSettings settings;
    settings.pipelined = true;
    settings.connectionCount = count;
    return settings;
}

std::shared_ptr<MsplTrackDownloader2> makeDownloader(test::DownloadDriver& driver,
                                                     const std::shared_ptr<test::ListedLocations>& locations,
                                                     uint32_t count = 3,
                                                     std::shared_ptr<IAseConfigParameter> config = nullptr) {
    auto downloader = std::make_shared<MsplTrackDownloader2>(
        1, 1, std::shared_ptr<IHttpRequestManager>(&driver, [](auto*) {}), driver.client, nullptr,
        config ? config : std::make_shared<MapConfig>(), connections(count));
    downloader->setLocationSet(locations);
    EXPECT_EQ(downloader->start(), 0);
    return downloader;
}

std::vector<int64_t> fragmentSizes(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> size(1, 150000);
    std::vector<int64_t> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(size(random));
    return sizes;
}

// Three nginx locations serving one title file, and the hostile peer.
class MsplTrackDownloader2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/zvmspl.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        s_folder = folder;
        s_title = s_folder + "/title.bin";
        std::mt19937 random(17);
        std::string bytes(6000000, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(s_title, std::ios::binary) << bytes;
        for (auto& nginx : s_nginx) {
            nginx = std::make_unique<quorvex::test::PeerProcess>();
            ASSERT_TRUE(nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                           {"--size", "1", "--serve", s_title}));
            nginx->readValue("dir");
            s_logs.push_back(nginx->readValue("log"));
        }
        s_peer = std::make_unique<quorvex::test::PeerProcess>();
        ASSERT_TRUE(s_peer->startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    }
    static void TearDownTestSuite() {
        for (auto& nginx : s_nginx) nginx.reset();
        s_peer.reset();
        unlink(s_title.c_str());
        rmdir(s_folder.c_str());
    }
    static std::string titleUrl(int location) {
        return "http://127.0.0.1:" + std::to_string(s_nginx[location]->port()) + "/title.bin";
    }
    static std::string titleSlice(int64_t first, int64_t count) {
        return test::fileSlice(s_title, first, count);
    }
    static int rangedAnswers(int location) {
        std::ifstream log(s_logs[location]);
        int count = 0;
        for (std::string line; std::getline(log, line);) count += line.find(" 206 ") != std::string::npos;
        return count;
    }

    static inline std::unique_ptr<quorvex::test::PeerProcess> s_nginx[3];
    static inline std::unique_ptr<quorvex::test::PeerProcess> s_peer;
    static inline std::vector<std::string> s_logs;
    static inline std::string s_folder;
    static inline std::string s_title;
};

TEST_F(MsplTrackDownloader2Test, ThreeLocationsDeliverEveryFragmentByteExact) {
    auto locations = std::make_shared<test::ListedLocations>();
    for (int i = 0; i < 3; ++i)
        locations->locations.push_back(test::ListedLocations::location(titleUrl(i), 10 + i));
    test::DownloadDriver driver;
    driver.addFragments(titleUrl(0), 333, fragmentSizes(60, 5));
    auto downloader = makeDownloader(driver, locations, 3);
    driver.run(*downloader);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(titleSlice);
    EXPECT_EQ(downloader->getPendingBytes(), 0u);
    ASSERT_EQ(downloader->getLocationRecords().size(), 3u);
    for (const auto& record : downloader->getLocationRecords()) EXPECT_EQ(record.targetConnections, 1u);
    downloader->stop();
    EXPECT_TRUE(downloader->getLocationRecords().empty());
    // Every location served ranges (nginx writes its log line when a
    // response has gone out).
    for (int i = 0; i < 3; ++i) EXPECT_GT(rangedAnswers(i), 0) << i;
}

TEST_F(MsplTrackDownloader2Test, ALocationThatRefusesIsLeftAndItsRangesGoElsewhere) {
    // The second location answers 503: its ranges come back, the set drops
    // it, and the other two deliver everything.
    auto locations = std::make_shared<test::ListedLocations>();
    locations->locations.push_back(test::ListedLocations::location(titleUrl(0), 1));
    locations->locations.push_back(test::ListedLocations::location(
        "http://127.0.0.1:" + std::to_string(s_peer->port()) + "/media/status?code=503", 2));
    locations->locations.push_back(test::ListedLocations::location(titleUrl(1), 3));
    test::DownloadDriver driver;
    driver.addFragments(titleUrl(0), 0, fragmentSizes(40, 6));
    auto downloader = makeDownloader(driver, locations, 3);
    driver.run(*downloader);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(titleSlice);
    EXPECT_GE(locations->rejected, 1);
    EXPECT_EQ(downloader->getLocationRecords().size(), 2u);
    downloader->stop();
}

TEST_F(MsplTrackDownloader2Test, AKilledLocationMidTitleMovesItsWorkToTheOthers) {
    // A location of its own is killed once a third of the title is in; the
    // set then stops listing it and its unfinished ranges are fetched from
    // the other two.
    quorvex::test::PeerProcess doomed;
    ASSERT_TRUE(doomed.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                   {"--size", "1", "--serve", s_title}));
    const std::string doomedDir = doomed.readValue("dir");
    auto locations = std::make_shared<test::ListedLocations>();
    const test::UrlPtr doomedUrl = test::ListedLocations::location(
        "http://127.0.0.1:" + std::to_string(doomed.port()) + "/title.bin", 1);
    locations->locations.push_back(doomedUrl);
    locations->locations.push_back(test::ListedLocations::location(titleUrl(0), 2));
    locations->locations.push_back(test::ListedLocations::location(titleUrl(2), 3));
    test::DownloadDriver driver;
    driver.addFragments(titleUrl(0), 100, fragmentSizes(60, 7));
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "20");
    auto downloader = makeDownloader(driver, locations, 6, config);
    bool killed = false;
    driver.afterPass = [&] {
        int done = 0;
        for (const auto& fragment : driver.fragments) done += fragment.done > 0;
        if (killed || done < 20) return;
        // The whole server goes at once: the master first, so that no
        // worker is started again.
        for (pid_t pid : test::nginxProcesses(doomedDir)) kill(pid, SIGKILL);
        locations->locations.remove(doomedUrl);
        killed = true;
    };
    driver.run(*downloader, 30000);
    driver.afterPass = nullptr;
    EXPECT_TRUE(killed);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(titleSlice);
    ASSERT_EQ(downloader->getLocationRecords().size(), 2u);
    for (const auto& record : downloader->getLocationRecords()) EXPECT_EQ(record.targetConnections, 3u);
    downloader->stop();
}

TEST_F(MsplTrackDownloader2Test, AStallMidTitleReclaimsTheRangesAndReconnects) {
    // A location that answers each connection's first request only: at the
    // time limit the connection's ranges go back and it is reconnected.
    auto locations = std::make_shared<test::ListedLocations>();
    locations->locations.push_back(test::ListedLocations::location(
        "http://127.0.0.1:" + std::to_string(s_peer->port()) + "/media/first-only?size=100000", 1));
    test::DownloadDriver driver;
    driver.timeLimit = MicroTime(300000);
    driver.addFragments(titleUrl(0), 500, std::vector<int64_t>(9, 3000));
    auto config = std::make_shared<MapConfig>();
    config->setParameter("domainReconnectBackoffTime", "10");
    auto downloader = makeDownloader(driver, locations, 2, config);
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact(test::patternSlice);
    downloader->stop();
}

TEST_F(MsplTrackDownloader2Test, RecordsFollowTheSetAndShareTheConnectionBudget) {
    test::DownloadDriver driver;
    driver.addFragments(titleUrl(0), 0, {50000});
    std::vector<test::UrlPtr> urls;
    for (int i = 0; i < 3; ++i) urls.push_back(test::ListedLocations::location(titleUrl(i), i));
    struct Case {
        uint32_t total;
        std::vector<int> listed;
        std::vector<uint32_t> targets;
    };
    const Case cases[] = {
        {3, {0, 1}, {2, 1}},
        {1, {0, 1, 2}, {1}},
        {4, {2, 0, 1}, {2, 1, 1}},
        {0, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        auto locations = std::make_shared<test::ListedLocations>();
        for (int i : c.listed) locations->locations.push_back(urls[i]);
        auto downloader = makeDownloader(driver, locations, c.total);
        downloader->updateLocationRecords();
        std::vector<uint32_t> targets;
        auto record = downloader->getLocationRecords().begin();
        for (size_t i = 0; i < downloader->getLocationRecords().size(); ++i, ++record) {
            targets.push_back(record->targetConnections);
            EXPECT_EQ(record->location, urls[c.listed[i]]);
            EXPECT_EQ(record->responseTime, MicroTime(100000));
        }
        EXPECT_EQ(targets, c.targets) << c.total;
    }

    // A new order keeps the records with their connections; a location that
    // goes gives its connections up.
    auto locations = std::make_shared<test::ListedLocations>();
    locations->locations = {urls[0], urls[1]};
    auto downloader = makeDownloader(driver, locations, 4);
    ASSERT_EQ(downloader->process(MicroTime::now()), 0);
    ASSERT_EQ(downloader->heldTaskCount(), 1u);
    std::map<test::UrlPtr, std::vector<uint32_t>> ids;
    for (const auto& record : downloader->getLocationRecords()) {
        ASSERT_EQ(record.connections.size(), 2u);
        for (const auto& connection : record.connections) ids[record.location].push_back(connection.first);
    }
    locations->locations = {urls[1], urls[0]};
    downloader->updateLocationRecords();
    ASSERT_EQ(downloader->getLocationRecords().front().location, urls[1]);
    for (const auto& record : downloader->getLocationRecords()) {
        std::vector<uint32_t> now;
        for (const auto& connection : record.connections) now.push_back(connection.first);
        EXPECT_EQ(now, ids[record.location]);
    }
    locations->locations = {urls[1]};
    downloader->updateLocationRecords();
    ASSERT_EQ(downloader->getLocationRecords().size(), 1u);
    EXPECT_EQ(downloader->getLocationRecords().front().targetConnections, 4u);
    // stop hands the held task back.
    const int returned = driver.returned;
    downloader->stop();
    EXPECT_EQ(driver.returned, returned + 1);
}

TEST(MsplTrackDownloader2StateTest, Tunables) {
    using P = MsplTrackDownloader2::LocationParameters;
    struct Case {
        const char* name;
        const char* text;
        int64_t P::*field64;
        int32_t P::*field;
        int64_t expected;
    };
    const Case cases[] = {
        {"minRequestSize", "", nullptr, &P::minRequestSize, 4096},
        {"minRequestSize", "x1", nullptr, &P::minRequestSize, 4096},
        {"minThroughput", "-5", &P::minThroughput, nullptr, -5},
        {"minThroughput", "2147483648", &P::minThroughput, nullptr, 100000},
        {"domainThroughputMeasurementInterval", "40", nullptr, &P::domainThroughputMeasurementInterval, 100},
        {"domainThroughputMeasurementInterval ", "40", nullptr, &P::domainThroughputMeasurementInterval, 40},
        {"domainThroughputFilterHalfLife", "250abc", nullptr, &P::domainThroughputFilterHalfLife, 250},
    };
    test::DownloadDriver driver;
    for (const Case& c : cases) {
        auto config = std::make_shared<MapConfig>();
        config->setParameter(c.name, c.text);
        MsplTrackDownloader2 downloader(1, 1, nullptr, driver.client, nullptr, config, connections(3));
        const P& p = downloader.locationParameters();
        EXPECT_EQ(c.field64 ? p.*c.field64 : p.*c.field, c.expected)
            << "'" << c.name << "' = '" << c.text << "'";
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
