// The track downloaders on links of a network namespace of their own: tbf
// sets the rate, an nftables rule drops packets, a relay adds latency, and
// nginx's workers are killed while a title downloads. Every fragment must
// still arrive byte-exact, every block once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "DownloadDriver.h"
#include "ListedLocations.h"
#include "MapConfig.h"
#include "McplTrackDownloader2.h"
#include "MediaTitles.h"
#include "MsplTrackDownloader2.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "ScorTrackDownloader2.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;

// A strategy under test: how the request manager would make it, given the
// title's URL at each location (the first is the one of the tasks).
struct Strategy {
    const char* name;
    std::function<std::shared_ptr<BaseTrackDownloader2>(test::DownloadDriver&,
                                                        const std::shared_ptr<IAseConfigParameter>&,
                                                        const std::vector<std::string>& locations)>
        make;
};

std::shared_ptr<IHttpRequestManager> managerOf(test::DownloadDriver& driver) {
    return std::shared_ptr<IHttpRequestManager>(&driver, [](auto*) {});
}

ConnectionSettings pipelined(uint32_t count) {
    ConnectionSettings settings;
    settings.pipelined = true;
    settings.connectionCount = count;
    return settings;
}

const Strategy kStrategies[] = {
    {"one connection",
     [](test::DownloadDriver& driver, const std::shared_ptr<IAseConfigParameter>& config,
        const std::vector<std::string>&) {
         auto downloader = std::make_shared<ScorTrackDownloader2>(1, 1, managerOf(driver), driver.client,
                                                                  nullptr, config, ConnectionSettings());
         EXPECT_EQ(downloader->start(), 0);
         return std::shared_ptr<BaseTrackDownloader2>(downloader);
     }},
    {"three pipelined connections",
     [](test::DownloadDriver& driver, const std::shared_ptr<IAseConfigParameter>& config,
        const std::vector<std::string>&) {
         auto downloader = std::make_shared<McplTrackDownloader2>(1, 1, managerOf(driver), driver.client,
                                                                  nullptr, config, pipelined(3));
         EXPECT_EQ(downloader->start(), 0);
         return std::shared_ptr<BaseTrackDownloader2>(downloader);
     }},
    {"three locations",
     [](test::DownloadDriver& driver, const std::shared_ptr<IAseConfigParameter>& config,
        const std::vector<std::string>& locations) {
         auto downloader = std::make_shared<MsplTrackDownloader2>(1, 1, managerOf(driver), driver.client,
                                                                  nullptr, config, pipelined(3));
         auto set = std::make_shared<test::ListedLocations>();
         uint32_t serverId = 0;
         for (const std::string& url : locations)
             set->locations.push_back(test::ListedLocations::location(url, ++serverId));
         downloader->setLocationSet(set);
         EXPECT_EQ(downloader->start(), 0);
         return std::shared_ptr<BaseTrackDownloader2>(downloader);
     }},
};

// A namespace entered for the test's life, its loopback shaped to a rate,
// with nginx serving a random file inside it.
class ShapedNginx {
public:
    bool start(const std::string& rateMbit, int64_t bytes, int lossPercent = 0,
               const std::string& title = "") {
        std::string why;
        if (!m_ns.create(&why)) {
            ADD_FAILURE() << why;
            return false;
        }
        if (!test::shapeLoopback(m_ns, rateMbit)) return false;
        if (lossPercent > 0 && !(m_ns.run({"nft", "add", "table", "inet", "loss"}) &&
                                 m_ns.run({"nft", "add", "chain", "inet", "loss", "in",
                                           "{ type filter hook input priority 0; policy accept; }"}) &&
                                 m_ns.run({"nft", "add", "rule", "inet", "loss", "in", "numgen", "random",
                                           "mod", "100", "<", std::to_string(lossPercent), "drop"})))
            return false;
        m_inside = std::make_unique<quorvex::test::NetNamespace::Enter>(m_ns);
        if (!m_inside->ok()) return false;
        // A title given is served under its own name at every location; else
        // the random file of the first is, under another name at the others.
        std::vector<std::string> args = {"--size", std::to_string(bytes)};
        if (!title.empty()) args.insert(args.end(), {"--serve", title});
        if (!m_nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args)) return false;
        m_dir = m_nginx.readValue("dir");
        m_name = title.empty() ? "media.bin" : title.substr(title.rfind('/') + 1);
        m_path = title.empty() ? m_dir + "/www/media.bin" : title;
        std::string served = title;
        m_otherName = m_name;
        if (title.empty()) {
            served = m_dir + "/www/title.bin";
            m_otherName = "title.bin";
            if (symlink(m_path.c_str(), served.c_str()) != 0) return false;
        }
        for (auto& other : m_others) {
            other = std::make_unique<quorvex::test::PeerProcess>();
            if (!other->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                    {"--size", "1", "--serve", served}))
                return false;
        }
        return true;
    }
    // The served file at every location, this nginx's first.
    std::vector<std::string> locations() const {
        std::vector<std::string> urls = {url()};
        for (const auto& other : m_others)
            urls.push_back("http://127.0.0.1:" + std::to_string(other->port()) + "/" + m_otherName);
        return urls;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_nginx.port()) + "/" + m_name; }
    uint16_t port() const { return m_nginx.port(); }
    // Changes the loopback's rate while the test runs.
    bool setRate(int64_t kbit) const {
        return m_ns.run({"tc", "qdisc", "change", "dev", "lo", "root", "tbf", "rate",
                         std::to_string(kbit) + "kbit", "burst", "32kb", "latency", "200ms"});
    }
    std::string slice(int64_t first, int64_t count) const { return test::fileSlice(m_path, first, count); }
    // The worker processes of nginx (its master is first in the list).
    std::vector<pid_t> workers() const {
        std::vector<pid_t> all = test::nginxProcesses(m_dir);
        if (!all.empty()) all.erase(all.begin());
        return all;
    }

private:
    quorvex::test::NetNamespace m_ns;
    std::unique_ptr<quorvex::test::NetNamespace::Enter> m_inside;
    quorvex::test::PeerProcess m_nginx;
    std::unique_ptr<quorvex::test::PeerProcess> m_others[2];
    std::string m_dir;
    std::string m_name;
    std::string m_otherName;
    std::string m_path;
};

int64_t totalBytes(const std::vector<int64_t>& sizes) {
    int64_t total = 0;
    for (int64_t size : sizes) total += size;
    return total;
}

TEST(TrackDownloaderNetworkTest, ByteExactOnShapedLinks) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    const std::vector<int64_t> sizes = {80000, 120000, 60000, 40000, 90000, 10000};
    for (const Strategy& strategy : kStrategies) {
        for (const char* rate : {"2", "8", "30"}) {
            SCOPED_TRACE(std::string(strategy.name) + " at " + rate + " Mbit/s");
            ShapedNginx nginx;
            ASSERT_TRUE(nginx.start(rate, 1000000));
            test::DownloadDriver driver;
            driver.addFragments(nginx.url(), 4321, sizes);
            auto downloader = strategy.make(driver, std::make_shared<MapConfig>(), nginx.locations());
            const MicroTime start = MicroTime::now();
            driver.run(*downloader, 20000);
            const double seconds = (MicroTime::now() - start).microseconds() / 1e6;
            ASSERT_TRUE(driver.allDone()) << driver.lastResult;
            driver.expectByteExact([&](int64_t first, int64_t count) { return nginx.slice(first, count); });
            // The link really was that slow (the bucket lets the first 32 KB through).
            EXPECT_GT(seconds, 0.7 * static_cast<double>(totalBytes(sizes)) * 8 / (atof(rate) * 1e6))
                << seconds;
            downloader->stop();
        }
    }
}

TEST(TrackDownloaderNetworkTest, LossAndKilledWorkersMidTitle) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    // 2 % of the packets dropped on an 8 Mbit/s link, and every nginx worker
    // killed once a third of the fragments is in (the master starts new
    // ones): the cut connections' ranges come back and are fetched again.
    for (const Strategy& strategy : kStrategies) {
        SCOPED_TRACE(strategy.name);
        ShapedNginx nginx;
        ASSERT_TRUE(nginx.start("8", 2000000, 2));
        test::DownloadDriver driver;
        std::vector<int64_t> sizes;
        for (int i = 0; i < 30; ++i) sizes.push_back(20000 + 1777 * i);
        driver.addFragments(nginx.url(), 999, sizes);
        auto config = std::make_shared<MapConfig>();
        config->setParameter("domainReconnectBackoffTime", "20");
        auto downloader = strategy.make(driver, config, nginx.locations());
        bool killed = false;
        driver.afterPass = [&] {
            if (killed) return;
            int done = 0;
            for (const auto& fragment : driver.fragments) done += fragment.done > 0;
            if (done < 10) return;
            for (pid_t worker : nginx.workers()) kill(worker, SIGKILL);
            killed = true;
        };
        driver.run(*downloader, 40000);
        driver.afterPass = nullptr;
        EXPECT_TRUE(killed);
        ASSERT_TRUE(driver.allDone()) << driver.lastResult;
        driver.expectByteExact([&](int64_t first, int64_t count) { return nginx.slice(first, count); });
        downloader->stop();
    }
}

TEST(TrackDownloaderNetworkTest, PipelinedConnectionsMeasureTheRoundTripThroughARelay) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    // 20 ms each way: the response times the connections report reach the
    // scheduling pass, and the title still arrives byte-exact.
    ShapedNginx nginx;
    ASSERT_TRUE(nginx.start("30", 2000000));
    quorvex::test::PeerProcess relay;
    ASSERT_TRUE(relay.startPython(quorvex::test::sourcePath("tests/peers/delay_relay.py"),
                                  {"--target-port", std::to_string(nginx.port()), "--delay-ms", "20"}));
    test::DownloadDriver driver;
    std::vector<int64_t> sizes(40, 25000);
    driver.addFragments("http://127.0.0.1:" + std::to_string(relay.port()) + "/media.bin", 0, sizes);
    auto downloader = std::static_pointer_cast<McplTrackDownloader2>(
        kStrategies[1].make(driver, std::make_shared<MapConfig>(), {}));
    driver.run(*downloader, 20000);
    ASSERT_TRUE(driver.allDone()) << driver.lastResult;
    driver.expectByteExact([&](int64_t first, int64_t count) { return nginx.slice(first, count); });
    EXPECT_GE(downloader->getResponseTime(), MicroTime(40000));
    EXPECT_LT(downloader->getResponseTime(), MicroTime(2000000));
    downloader->stop();
}

// The connections of a downloader of any strategy.
std::vector<std::shared_ptr<ByteRangeDownloader>> connectionsOf(BaseTrackDownloader2& downloader) {
    std::vector<std::shared_ptr<ByteRangeDownloader>> all;
    if (auto* single = dynamic_cast<ScorTrackDownloader2*>(&downloader))
        all.push_back(single->getByteRangeDownloader());
    if (auto* pipelined = dynamic_cast<McplTrackDownloader2*>(&downloader))
        for (const auto& entry : pipelined->getConnections()) all.push_back(entry.second);
    if (auto* spread = dynamic_cast<MsplTrackDownloader2*>(&downloader))
        for (const auto& record : spread->getLocationRecords())
            for (const auto& entry : record.connections) all.push_back(entry.second);
    return all;
}

TEST(TrackDownloaderNetworkTest, NothingIsReadWhileTheMediaBufferIsFull) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    // The pool has no block for the first bytes: each strategy stops reading
    // and asks about the buffer at its check interval; nothing arrives until
    // the buffer has room, then the title completes byte-exact.
    for (const Strategy& strategy : kStrategies) {
        SCOPED_TRACE(strategy.name);
        ShapedNginx nginx;
        ASSERT_TRUE(nginx.start("30", 1000000));
        test::DownloadDriver driver;
        driver.addFragments(nginx.url(), 999, std::vector<int64_t>(5, 50000));
        for (auto& fragment : driver.fragments) fragment.request->setPoolBlocks(0);
        driver.bufferRoom = false;
        auto config = std::make_shared<MapConfig>();
        config->setParameter("mediaBufferCheckInterval", "50");
        auto downloader = strategy.make(driver, config, nginx.locations());
        MicroTime full = MicroTime::INFINITE;
        uint64_t bytesWhenFull = 0;
        bool stillWhileFull = false;
        bool allStopped = false;
        driver.afterPass = [&] {
            if (driver.bufferChecks > 0 && full.isInfinite()) {
                full = MicroTime::now();
                bytesWhenFull = driver.sampledBytes;
                allStopped = true;
                for (const auto& connection : connectionsOf(*downloader))
                    allStopped = allStopped && !connection->getReceiveAllowed();
            }
            if (!full.isInfinite() && !driver.bufferRoom && MicroTime::now() - full > MicroTime(300000)) {
                stillWhileFull = driver.sampledBytes == bytesWhenFull;
                for (auto& fragment : driver.fragments) fragment.request->setPoolBlocks(1 << 20);
                driver.bufferRoom = true;
            }
        };
        driver.run(*downloader, 20000);
        driver.afterPass = nullptr;
        ASSERT_FALSE(full.isInfinite());
        EXPECT_TRUE(stillWhileFull);
        // Every connection was told to stop, not only the one that met the
        // full pool; the buffer was asked every 50 ms, not on every pass.
        EXPECT_TRUE(allStopped);
        EXPECT_GE(driver.bufferChecks, 3);
        EXPECT_LE(driver.bufferChecks, 12);
        ASSERT_TRUE(driver.allDone()) << driver.lastResult;
        driver.expectByteExact([&](int64_t first, int64_t count) { return nginx.slice(first, count); });
        downloader->stop();
    }
}

// The kbit/s of a committed throughput trace, one value per second.
std::vector<int64_t> traceRates(const std::string& name) {
    std::ifstream csv(quorvex::test::sourcePath("tests/data/traces/") + name + ".csv");
    std::vector<int64_t> rates;
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos) rates.push_back(atoll(line.c_str() + comma + 1));
    }
    return rates;
}

TEST(TrackDownloaderNetworkTest, ByteExactWhileTheRateFollowsATrace) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    // The link's rate changes every second as the 3g-01 trace says (outages
    // kept at 200 kbit/s, the least tbf takes here).
    const std::vector<int64_t> rates = traceRates("3g-01");
    ASSERT_GE(rates.size(), 30u);
    std::vector<int64_t> sizes;
    for (int i = 0; i < 12; ++i) sizes.push_back(40000 + 3001 * i);
    for (const Strategy& strategy : kStrategies) {
        SCOPED_TRACE(strategy.name);
        ShapedNginx nginx;
        ASSERT_TRUE(nginx.start("8", 2000000));
        ASSERT_TRUE(nginx.setRate(std::max<int64_t>(rates[0], 200)));
        test::DownloadDriver driver;
        driver.addFragments(nginx.url(), 77, sizes);
        auto downloader = strategy.make(driver, std::make_shared<MapConfig>(), nginx.locations());
        const MicroTime start = MicroTime::now();
        size_t second = 0;
        bool changed = true;
        driver.afterPass = [&] {
            const size_t now = static_cast<size_t>((MicroTime::now() - start).microseconds() / 1000000);
            if (now == second || now >= rates.size()) return;
            second = now;
            changed = changed && nginx.setRate(std::max<int64_t>(rates[second], 200));
        };
        driver.run(*downloader, 30000);
        driver.afterPass = nullptr;
        EXPECT_TRUE(changed);
        EXPECT_GE(second, 1u);
        ASSERT_TRUE(driver.allDone()) << driver.lastResult;
        driver.expectByteExact([&](int64_t first, int64_t count) { return nginx.slice(first, count); });
        downloader->stop();
    }
}

// The fragments a media-file reader publishes for the title, as
// tests/media/mp4walk.py finds them: back to back from the first offset.
std::vector<ByteRange> publishedFragments(const std::string& name) {
    std::vector<ByteRange> fragments;
    int64_t at = -1;
    for (const std::string& line : quorvex::test::walkTitle(name, true)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "publish") {
            std::string kind, first;
            fields >> kind >> first >> at;
        } else if (word == "entry" && at >= 0) {
            std::string duration;
            int64_t size = 0;
            fields >> duration >> size;
            fragments.push_back(ByteRange{at, at + size - 1});
            at += size;
        }
    }
    return fragments;
}

// python's sha256 of each count-byte piece of the bytes, in order.
std::vector<std::string> pythonDigests(const std::string& bytes, const std::vector<int64_t>& counts) {
    std::vector<std::string> args;
    for (int64_t count : counts) args.push_back(std::to_string(count));
    const std::string script =
        "import hashlib, sys\n"
        "data = sys.stdin.buffer.read()\n"
        "at = 0\n"
        "for n in map(int, sys.argv[1:]):\n"
        "    print(hashlib.sha256(data[at:at + n]).hexdigest())\n"
        "    at += n\n";
    std::istringstream out(quorvex::test::runPython(script, bytes, args).output);
    std::vector<std::string> digests;
    for (std::string line; std::getline(out, line);) digests.push_back(line);
    return digests;
}

TEST(TrackDownloaderNetworkTest, TitleFragmentsMatchTheirSha256) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    // Real titles at 30 Mbit/s: every published fragment, fetched by each
    // strategy, has python's sha256 of its slice of the title.
    for (const char* name : {"dash_v0", "vendor_v1"}) {
        const std::vector<ByteRange> fragments = publishedFragments(name);
        ASSERT_GE(fragments.size(), 3u) << name;
        std::string title;
        std::vector<int64_t> sizes;
        for (const ByteRange& fragment : fragments) sizes.push_back(expectedLength(fragment));
        for (const Strategy& strategy : kStrategies) {
            SCOPED_TRACE(std::string(name) + ", " + strategy.name);
            ShapedNginx nginx;
            ASSERT_TRUE(nginx.start("30", 1, 0, quorvex::test::titlePath(name)));
            if (title.empty())
                title =
                    nginx.slice(fragments.front().first, fragments.back().last - fragments.front().first + 1);
            test::DownloadDriver driver;
            driver.addFragments(nginx.url(), fragments.front().first, sizes);
            auto downloader = strategy.make(driver, std::make_shared<MapConfig>(), nginx.locations());
            driver.run(*downloader, 20000);
            ASSERT_TRUE(driver.allDone()) << driver.lastResult;
            std::string stored;
            for (const auto& fragment : driver.fragments) {
                stored += fragment.request->storedBytes();
                for (const auto& block : fragment.request->provided) EXPECT_EQ(block.second, 1);
            }
            const std::vector<std::string> expected = pythonDigests(title, sizes);
            ASSERT_EQ(expected.size(), sizes.size());
            EXPECT_EQ(pythonDigests(stored, sizes), expected);
            downloader->stop();
        }
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
