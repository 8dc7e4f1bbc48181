#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "FilePersistentStore.h"
#include "LocationSetMonitor.h"
#include "MapConfig.h"
#include "ModelRunner.h"
#include "NetworkMonitor.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "SimpleLocationSetMonitor.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ThroughputDistribution.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

class RecordingEvents : public INetworkMonitor::EventListener {
public:
    void networkMonitorEvent(const Variant& event) override { events.push_back(event); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Variant& e : events) out.push_back(e["event"].string());
        return out;
    }
    std::vector<Variant> events;
};

std::shared_ptr<ManifestServingLocation> location(const std::string& id, int32_t level) {
    auto l = std::make_shared<ManifestServingLocation>();
    l->id = id;
    l->level = static_cast<uint32_t>(level);
    return l;
}

// A store in memory that refuses documents longer than a limit and counts tries.
class LimitedStore : public IPersistentStore {
public:
    std::string loadString(PersistentStoreKey) override { return std::string(); }
    Variant loadVariant(PersistentStoreKey) override { return loaded; }
    int32_t saveString(PersistentStoreKey, const std::string&) override { return OK; }
    int32_t saveVariant(PersistentStoreKey, const Variant& value) override {
        tried.push_back(value);
        if (value.toString().size() > limit) return TOO_LONG;
        saved = value;
        return OK;
    }
    size_t limit = 1000000;
    Variant loaded;
    Variant saved;
    std::vector<Variant> tried;
};

class NetworkMonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<NetworkMonitor> make(const std::string& type,
                                         std::vector<std::shared_ptr<ManifestServingLocation>> locations = {},
                                         std::shared_ptr<INetworkMonitor::EventListener> listener = nullptr) {
        config->values["locationSetMonitorType"] = type;
        return std::static_pointer_cast<NetworkMonitor>(
            NetworkMonitor::create(config, store, locations, listener, "wifi"));
    }
    // One second of video at kbps on the monitor of key.
    void feed(INetworkMonitor& n, const std::string& key, uint32_t kbps) {
        auto m = n.locationSetMonitor(key);
        m->dataReceived(MEDIA_VIDEO, 1, false);
        for (int i = 0; i < 10; ++i) {
            clock.advance(100);
            m->dataReceived(MEDIA_VIDEO, kbps * 100 / 8, false);
        }
        m->downloadStopped(MEDIA_VIDEO);
    }

    quorvex::test::VirtualClock clock;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<LimitedStore> store = std::make_shared<LimitedStore>();
};

TEST_F(NetworkMonitorTest, TheTypeParameterChoosesTheMonitorClass) {
    for (const char* simple : {"", "0", "2", "-1", "abc"}) {
        auto n = make(simple, {location("a", 1)});
        EXPECT_EQ(0, n->type()) << simple;
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<SimpleLocationSetMonitor>(n->locationSetMonitor("a")));
    }
    for (const char* full : {"1", " 1", "1x", "1.5"}) {
        auto n = make(full, {location("a", 1)});
        EXPECT_EQ(1, n->type()) << full;
        EXPECT_NE(nullptr, std::dynamic_pointer_cast<LocationSetMonitor>(n->locationSetMonitor("a")));
    }
}

TEST_F(NetworkMonitorTest, StartMakesTheLocationsMonitorsAndTheFirstCurrent) {
    auto n = make("0", {location("b", 2), location("a", 1), location("c", 2)});
    EXPECT_EQ(n->locationSetMonitor("b"), n->currentMonitor());
    EXPECT_EQ(nullptr, n->locationSetMonitor("z"));
    EXPECT_EQ(2, n->locationSetMonitor("c")->level());
    EXPECT_EQ("Level 2", n->levelPredictor(2)->name());
    EXPECT_EQ("Level 1", n->levelPredictor(1)->name());
    EXPECT_EQ(nullptr, n->levelPredictor(-1));
    EXPECT_EQ("global", n->globalPredictor()->name());
    EXPECT_EQ("wifi", n->networkType());

    const Variant state = n->state();
    EXPECT_EQ(0, state["type"].integer());
    EXPECT_EQ(Variant::Type::Integer, state["type"].type());
    EXPECT_TRUE(state["monitors"].isNull());
    EXPECT_TRUE(state.map().count("monitors"));

    // A level that all monitors left keeps its aggregate and is reused.
    auto level2 = n->levelPredictor(2);
    n->addServingLocations({location("b", 3), location("c", 3)});
    EXPECT_EQ(3, n->locationSetMonitor("b")->level());
    double confidence = 0;
    EXPECT_EQ(0u, level2->predict(0, confidence));
    n->addServingLocations({location("b", 2)});
    EXPECT_EQ(level2, n->levelPredictor(2));
    EXPECT_NE(nullptr, n->levelPredictor(3));
}

TEST_F(NetworkMonitorTest, PredictionsFallBackFromMeasurementToMonitorToLevelToGlobal) {
    auto n = make("0", {location("a", 1), location("b", 1), location("c", 2), location("d", -1)});
    int32_t source = -1;
    double confidence = -1;
    // Nothing known anywhere: "global" answers 0.
    EXPECT_EQ(0u, n->predictThroughputForKey("a", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_GLOBAL, source);
    EXPECT_EQ(0.0, confidence);

    feed(*n, "a", 4000);
    EXPECT_EQ(4000u, n->predictThroughputForKey("a", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_MEASURED, source);
    EXPECT_EQ(1.0, confidence);
    // "b" shares a's level.
    EXPECT_EQ(4000u, n->predictThroughputForKey("b", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_LEVEL, source);
    EXPECT_NEAR(0.35, confidence, 1e-12);
    // "c" and the level-less "d": only "global".
    EXPECT_EQ(4000u, n->predictThroughputForKey("c", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_GLOBAL, source);
    EXPECT_NEAR(0.7 / 4, confidence, 1e-12);
    EXPECT_EQ(4000u, n->predictThroughputForKey("d", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_GLOBAL, source);
    EXPECT_EQ(0u, n->predictThroughputForKey("nowhere", source, confidence));

    // A restored record answers as the monitor's own prediction.
    Variant record;
    record["b"] = int64_t(2500);
    record["t"] = static_cast<int64_t>(clock.wallMs());
    n->locationSetMonitor("c")->fromVariant(record);
    EXPECT_EQ(2500u, n->predictThroughputForKey("c", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_MONITOR, source);
    EXPECT_EQ(0.75, confidence);
}

TEST_F(NetworkMonitorTest, OtherMonitorsArePredictedWithTheCurrentMonitorsMeasurement) {
    auto n = make("1", {location("a", 1), location("b", 1)});
    auto a = n->locationSetMonitor("a");
    ASSERT_EQ(a, n->currentMonitor());
    feed(*n, "a", 6000);
    a->dataReceived(MEDIA_VIDEO, 1000, false);
    int32_t source = -1;
    double confidence = 0;
    // b knows nothing: its predictor's fallback is 75 % of the hint.
    const uint32_t hint = a->currentThroughput(clock.now());
    EXPECT_NEAR(6000.0, hint, 10.0);
    EXPECT_EQ(hint * 3 / 4, n->predictThroughputForKey("b", source, confidence));
    EXPECT_EQ(INetworkMonitor::SOURCE_MONITOR, source);
    EXPECT_DOUBLE_EQ(0.24, confidence);
}

TEST_F(NetworkMonitorTest, ALevelsDistributionIsTheLikelihoodRatioReference) {
    config->values["predictionMethod"] = "likelihoodratio";
    config->values["capPredictionAtCurrent"] = "false";
    auto n = make("1", {location("fast", 1), location("slow", 1)});
    const auto samples = [&](const std::string& key, int kbps) {
        auto d = std::static_pointer_cast<ThroughputDistribution>(n->locationSetMonitor(key)->distribution());
        for (int i = 0; i < 20; ++i) d->addSample(kbps + (i % 3) * 10, clock.now());
    };
    samples("fast", 9000);
    samples("slow", 2000);
    auto slow = n->locationSetMonitor("slow");
    double confidence = 0;
    // Against its level (fast and slow mixed), 5000 is likelier reached
    // elsewhere: the slow set's own mode.
    EXPECT_NEAR(2010.0, slow->predict(5000, confidence), 20.0);
    // Alone on a level, its reference is itself: the current throughput.
    n->addServingLocations({location("slow", 2)});
    clock.advance(250);
    EXPECT_EQ(5000u, slow->predict(5000, confidence));
    n->addServingLocations({location("slow", 1)});
    clock.advance(250);
    EXPECT_NEAR(2010.0, slow->predict(5000, confidence), 20.0);
}

TEST_F(NetworkMonitorTest, LoadingFollowsTheStoredType) {
    Variant monitors;
    monitors["x"]["b"] = int64_t(1500);
    monitors["x"]["t"] = static_cast<int64_t>(clock.wallMs());
    struct Case {
        const char* what;
        Variant type;
        bool simpleLoads, fullLoads;
    };
    const std::vector<Case> cases = {
        {"integer 0", Variant(int64_t(0)), true, false},
        {"integer 1", Variant(int64_t(1)), false, true},
        {"string 1", Variant("1"), true, false},
        {"double 1.0", Variant(1.0), true, false},
        {"absent", Variant(), true, false},
    };
    for (const Case& c : cases) {
        Variant document;
        if (!c.type.isNull()) document["type"] = c.type;
        document["monitors"] = monitors;
        store->loaded = document;
        auto events = std::make_shared<RecordingEvents>();
        auto simple = make("0", {location("a", 4)}, events);
        EXPECT_EQ(c.simpleLoads, simple->locationSetMonitor("x") != nullptr) << c.what;
        EXPECT_EQ(c.simpleLoads, !events->events.empty()) << c.what;
        // With a listener the monitors hold the network monitor until it closes.
        simple->close();
        auto full = make("1", {location("a", 4)});
        EXPECT_EQ(c.fullLoads, full->locationSetMonitor("x") != nullptr) << c.what;
    }

    // Keys outside the manifest get monitors without a level; manifest
    // monitors named in the document leave their level until the next call.
    Variant document;
    document["type"] = int64_t(0);
    document["monitors"] = monitors;
    document["monitors"]["a"]["b"] = int64_t(900);
    store->loaded = document;
    auto n = make("0", {location("a", 4)});
    EXPECT_EQ(-1, n->locationSetMonitor("x")->level());
    EXPECT_EQ(-1, n->locationSetMonitor("a")->level());
    n->addServingLocations({location("a", 4)});
    EXPECT_EQ(4, n->locationSetMonitor("a")->level());
    int32_t source = 0;
    double confidence = 0;
    EXPECT_EQ(900u, n->predictThroughputForKey("a", source, confidence));

    for (const Variant& bad : {Variant("text"), Variant(Variant::Array{}), Variant()}) {
        store->loaded = bad;
        auto events = std::make_shared<RecordingEvents>();
        auto m = make("0", {}, events);
        EXPECT_TRUE(events->events.empty());
    }
}

TEST_F(NetworkMonitorTest, CloseSavesWhatFitsDroppingTheOldestMonitors) {
    auto events = std::make_shared<RecordingEvents>();
    auto n = make("0", {location("a", 1), location("b", 1), location("c", 1), location("d", 1)}, events);
    // Nothing measured: nothing saved, no event.
    auto empty = make("0", {location("a", 1)});
    empty->close();
    EXPECT_TRUE(store->tried.empty());

    feed(*n, "c", 1000);
    feed(*n, "a", 2000);
    clock.advance(5);
    feed(*n, "d", 3000);
    const Variant full = n->state();
    ASSERT_EQ(3u, full["monitors"].size());
    // Room for two monitors only.
    Variant two = full;
    two["monitors"].remove("c");
    store->limit = two.toString().size();
    n->close();
    ASSERT_EQ(2u, store->tried.size());
    EXPECT_EQ(3u, store->tried[0]["monitors"].size());
    EXPECT_EQ(two, store->saved);
    ASSERT_FALSE(events->events.empty());
    EXPECT_EQ("store", events->names().back());
    EXPECT_EQ(nullptr, n->locationSetMonitor("a"));
    EXPECT_EQ(nullptr, n->currentMonitor());

    // When even the newest alone does not fit, nothing is saved.
    store->tried.clear();
    store->saved = Variant("earlier");
    store->limit = 10;
    auto m = make("0", {location("a", 1), location("b", 1)});
    feed(*m, "a", 2000);
    feed(*m, "b", 2000);
    m->close();
    EXPECT_EQ(2u, store->tried.size());
    EXPECT_EQ(Variant("earlier"), store->saved);
}

TEST_F(NetworkMonitorTest, TheListenerHearsLoadsUpdatesAndStores) {
    auto events = std::make_shared<RecordingEvents>();
    auto n = make("1", {location("a", 1)});
    n->setListener(events);
    feed(*n, "a", 3000);
    feed(*n, "a", 3000);
    feed(*n, "a", 3000);
    ASSERT_FALSE(events->events.empty());
    const Variant& update = events->events.front();
    EXPECT_EQ("update", update["event"].string());
    EXPECT_EQ(1, update["type"].integer());
    EXPECT_EQ(1u, update["monitors"].size());
    EXPECT_EQ(Variant::Type::Integer, update["monitors"]["a"]["p"].type());

    // Monitors made later get the listener too; from one listener to
    // another the monitors are not touched; none turns it off.
    n->addServingLocations({location("b", 1)});
    auto other = std::make_shared<RecordingEvents>();
    n->setListener(other);
    feed(*n, "b", 3000);
    feed(*n, "b", 3000);
    EXPECT_FALSE(other->events.empty());
    n->setListener(nullptr);
    const size_t heard = other->events.size();
    feed(*n, "b", 3000);
    feed(*n, "b", 3000);
    EXPECT_EQ(heard, other->events.size());
}

// Downloads that follow the 8 -> 1.5 -> 8 Mbit/s trace without a pause, in
// 100 ms chunks on the virtual clock: how long each monitor kind takes to
// see the drop and the recovery. The window monitor forgets within its 15 s
// window; the filter halves the gap every 5 s.
TEST_F(NetworkMonitorTest, MonitorsFollowAStepDownAndBackUp) {
    const std::vector<int> trace = loadTrace("step-8-1.5-8");
    ASSERT_EQ(600u, trace.size());
    struct Case {
        const char* type;
        int downWithin, upWithin;  // seconds after the step
    };
    for (const Case& c : {Case{"0", 16, 16}, Case{"1", 26, 21}}) {
        SCOPED_TRACE(c.type);
        auto n = make(c.type, {location("cdn", 1)});
        auto m = n->locationSetMonitor("cdn");
        int sawDown = -1, sawUp = -1;
        for (int second = 0; second < 300; ++second) {
            for (int tenth = 0; tenth < 10; ++tenth) {
                clock.advance(100);
                m->dataReceived(MEDIA_VIDEO, static_cast<uint32_t>(trace[second]) * 100 / 8, false);
            }
            int32_t source = -1;
            double confidence = 0;
            const uint32_t seen = n->predictThroughputForKey("cdn", source, confidence);
            if (second >= 20) {
                EXPECT_EQ(INetworkMonitor::SOURCE_MEASURED, source) << second;
            }
            if (second >= 30 && second < 120) {
                EXPECT_NEAR(8000.0, seen, 400.0) << second;
            }
            if (second >= 120 && sawDown < 0 && seen < 1700) sawDown = second - 120;
            if (second >= 240 && sawUp < 0 && seen > 7600) sawUp = second - 240;
        }
        EXPECT_GE(sawDown, 0);
        EXPECT_LE(sawDown, c.downWithin);
        EXPECT_GE(sawUp, 0);
        EXPECT_LE(sawUp, c.upWithin);
    }
}

// A real download on the real clock: a local peer sends at 4000 kbit/s and
// each chunk that arrives on the socket is reported as the track downloaders
// report theirs; both monitor kinds measure the rate.
TEST(NetworkMonitorDownloadTest, BothMonitorKindsMeasureARealPacedDownload) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py")));
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(type);
        auto config = std::make_shared<MapConfig>();
        config->values["locationSetMonitorType"] = type;
        auto n = NetworkMonitor::create(config, nullptr, {location("peer", 1)}, nullptr, "");
        auto monitor = n->locationSetMonitor("peer");

        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = net::MicroTime::now();
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        monitor->connectionEstablished(net::MicroTime::now() - start, "127.0.0.1");
        const std::string request = "GET /paced?size=1000000&kbps=4000 HTTP/1.1\r\nHost: peer\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), 0));
        std::string head;
        size_t body = 0;
        char buffer[16384];
        while (body < 1000000) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            ASSERT_GT(got, 0);
            size_t chunk = static_cast<size_t>(got);
            if (head.find("\r\n\r\n") == std::string::npos) {
                head.append(buffer, chunk);
                const size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                chunk = head.size() - end - 4;
            }
            if (chunk == 0) continue;
            body += chunk;
            monitor->dataReceived(MEDIA_VIDEO, static_cast<uint32_t>(chunk), false);
        }
        close(fd);
        monitor->downloadStopped(MEDIA_VIDEO);
        int32_t source = -1;
        double confidence = 0;
        const uint32_t measured = n->predictThroughputForKey("peer", source, confidence);
        EXPECT_EQ(INetworkMonitor::SOURCE_MEASURED, source);
        EXPECT_NEAR(4000.0, measured, 800.0);
        EXPECT_EQ("127.0.0.1", monitor->lastServerIp());
        n->close();
    }
}

// The document on file: what python reads of it, what a second monitor
// (as in the next playback) makes of it, and the length limit.
class NetworkMonitorFileTest : public NetworkMonitorTest {
protected:
    std::shared_ptr<FilePersistentStore> fileStore() {
        auto s = std::make_shared<FilePersistentStore>(folder.path());
        s->setSizeLimit(IPersistentStore::StreamDownloadSpeed, FilePersistentStore::networkMonitorLimit(""));
        return s;
    }
    std::shared_ptr<NetworkMonitor> makeOn(const std::shared_ptr<IPersistentStore>& s,
                                           const std::string& type,
                                           std::vector<std::shared_ptr<ManifestServingLocation>> locations) {
        config->values["locationSetMonitorType"] = type;
        return std::static_pointer_cast<NetworkMonitor>(
            NetworkMonitor::create(config, s, locations, nullptr, ""));
    }
    quorvex::test::TempDir folder;
};

TEST_F(NetworkMonitorFileTest, PythonReadsTheSavedDocument) {
    for (const char* type : {"0", "1"}) {
        auto n = makeOn(fileStore(), type, {location("cdn \"one\"", 1), location("two", 2)});
        feed(*n, "cdn \"one\"", 5000);
        feed(*n, "two", 2000);
        const Variant state = n->state();
        n->close();
        const quorvex::test::CommandResult decoded = quorvex::test::runPython(
            "import base64, json, sys, zlib\n"
            "doc = json.loads(zlib.decompress(base64.b64decode(open(sys.argv[1]).read())))\n"
            "print(json.dumps(doc, sort_keys=True, separators=(',', ':')))\n",
            "", {fileStore()->pathOf(IPersistentStore::StreamDownloadSpeed)});
        ASSERT_EQ(0, decoded.exitCode) << type;
        // Both sides read through JSON, which writes a whole double as an integer.
        std::istringstream ours(state.toString());
        std::istringstream theirs(decoded.output);
        EXPECT_EQ(Variant::fromJSON(ours), Variant::fromJSON(theirs)) << type;
        EXPECT_NE(std::string::npos, decoded.output.find("cdn \\\"one\\\"")) << decoded.output;
    }
}

TEST_F(NetworkMonitorFileTest, TheNextPlaybackStartsFromTheStoredThroughput) {
    {
        auto n = makeOn(fileStore(), "0", {location("a", 1)});
        feed(*n, "a", 6400);
        n->close();
    }
    const struct {
        uint64_t laterMs;
        double confidence;
    } ages[] = {{1000, 0.75}, {600000, 0.3}, {604800000, 0.1}};
    const uint64_t mono = clock.monoMs();
    for (const auto& a : ages) {
        clock.advanceTo(mono + a.laterMs);
        auto next = makeOn(fileStore(), "0", {location("a", 1)});
        int32_t source = -1;
        double confidence = 0;
        EXPECT_EQ(6400u, next->predictThroughputForKey("a", source, confidence)) << a.laterMs;
        EXPECT_EQ(INetworkMonitor::SOURCE_MONITOR, source);
        EXPECT_EQ(a.confidence, confidence) << a.laterMs;
    }

    // The distribution variant restores its history as well.
    {
        auto n = makeOn(fileStore(), "1", {location("a", 1)});
        for (int i = 0; i < 10; ++i) feed(*n, "a", 3000);
        n->close();
    }
    clock.advance(60000);
    auto next = makeOn(fileStore(), "1", {location("a", 1)});
    int32_t source = -1;
    double confidence = 0;
    const uint32_t predicted = next->predictThroughputForKey("a", source, confidence);
    EXPECT_EQ(INetworkMonitor::SOURCE_MONITOR, source);
    EXPECT_NEAR(3000.0, predicted, 300.0);
}

TEST_F(NetworkMonitorFileTest, OverTheLimitTheOldestMonitorsGo) {
    const int count = 300;
    const auto key = [](int i) { return "location-" + std::to_string(i); };
    std::vector<std::shared_ptr<ManifestServingLocation>> locations;
    for (int i = 0; i < count; ++i) locations.push_back(location(key(i), i % 4));
    auto n = makeOn(fileStore(), "1", locations);
    for (int i = 0; i < count; ++i) {
        n->locationSetMonitor(key(i))->connectionEstablished(net::MicroTime(1000 + i * 7919 % 50000),
                                                             "10." + std::to_string(i * 37 % 251) + ".0.1");
        feed(*n, key(i), 1000 + 37 * i);
        clock.advance(1000);
    }
    n->close();
    const std::string text = fileStore()->loadString(IPersistentStore::StreamDownloadSpeed);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 4096u);
    const Variant saved = fileStore()->loadVariant(IPersistentStore::StreamDownloadSpeed);
    const auto& kept = saved["monitors"].map();
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), static_cast<size_t>(count));
    // The newest are kept, in one run up to the last.
    for (size_t i = count - kept.size(); i < static_cast<size_t>(count); ++i)
        EXPECT_TRUE(kept.count(key(i))) << i;
}

TEST_F(NetworkMonitorFileTest, CorruptDocumentsLoadClean) {
    // Written by python, as another program or a damaged flash would leave them.
    const std::string path = fileStore()->pathOf(IPersistentStore::StreamDownloadSpeed);
    const std::vector<std::pair<const char*, const char*>> documents = {
        {"nan", R"({"type":1,"monitors":{"a":{"t":NaN,"cn":-5,"cs":1e400,"d":{"c":3,"a":NaN,"as":-1,)"
                R"("cl":[[1000,2,NaN],[2000,1,500]],"m":1000,"ec":NaN,"ect":5},"ip":3}}})"},
        {"negative weights",
         R"({"type":1,"monitors":{"a":{"d":{"cl":[[1000,-2,-500],[3000,1,-9],[4000,1,700]],)"
         R"("m":1000,"ec":2.5,"ect":0}}}})"},
        {"scale not positive",
         R"({"type":1,"monitors":{"a":{"d":{"cl":[[1000,1,500]],"m":0}},)"
         R"("b":{"d":{"cl":[[1000,1,500]],"m":-3.5}},"c":{"d":{"cl":[[1000,1,5]],"m":"x"}}}})"},
        {"wrong kinds", R"({"type":1,"monitors":{"a":"x","b":[1,2],"c":{"d":[],"t":"t","cn":{}},"d":null}})"},
        {"simple nan", R"({"type":0,"monitors":{"a":{"b":NaN,"ct":-1,"cv":"x","t":-9},"b":{"b":-1.0},)"
                       R"("c":{"b":1e300}}})"},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.first);
        const quorvex::test::CommandResult written = quorvex::test::runPython(
            "import base64, sys, zlib\n"
            "open(sys.argv[1], 'w').write(base64.b64encode(zlib.compress(sys.argv[2].encode())).decode())\n",
            "", {path, d.second});
        ASSERT_EQ(0, written.exitCode);
        const std::string type = std::string(d.first) == "simple nan" ? "0" : "1";
        auto n = makeOn(fileStore(), type, {location("a", 1)});
        for (const auto& key : {"a", "b", "c", "d"}) {
            int32_t source = 0;
            double confidence = 0;
            const uint32_t predicted = n->predictThroughputForKey(key, source, confidence);
            EXPECT_TRUE(std::isfinite(confidence)) << key;
            EXPECT_GE(confidence, 0.0) << key;
            EXPECT_LE(confidence, 1.0) << key;
            EXPECT_LT(predicted, 1000000u) << key;
            if (const auto m = n->locationSetMonitor(key)) {
                uint32_t mean = 1, variance = 1;
                m->connectTimeStats(mean, variance);
                EXPECT_EQ(0u, mean) << key;
                if (const auto dist = m->distribution()) {
                    EXPECT_TRUE(std::isfinite(dist->cdf(2000))) << key;
                    EXPECT_TRUE(std::isfinite(dist->effectiveCount(clock.now()))) << key;
                }
            }
        }
        feed(*n, "a", 2000);
        n->close();
        // What is saved again reads back as JSON without a null number.
        EXPECT_EQ(std::string::npos,
                  fileStore()->loadVariant(IPersistentStore::StreamDownloadSpeed).toString().find("null"));
    }
}

TEST(FilePersistentStoreTest, LimitsAndKeysAsThePlayersStore) {
    quorvex::test::TempDir folder;
    FilePersistentStore s(folder.path());
    EXPECT_EQ(4096u, FilePersistentStore::networkMonitorLimit(""));
    EXPECT_EQ(4096u, FilePersistentStore::networkMonitorLimit("32"));
    EXPECT_EQ(4096u, FilePersistentStore::networkMonitorLimit("100000"));
    EXPECT_EQ(64u, FilePersistentStore::networkMonitorLimit("64"));
    EXPECT_TRUE(s.loadVariant(IPersistentStore::StreamDownloadSpeed).isNull());
    EXPECT_EQ(0, s.saveString(IPersistentStore::PersistedLnc, "4"));
    EXPECT_EQ("4", s.loadString(IPersistentStore::PersistedLnc));
    const auto seven = static_cast<IPersistentStore::PersistentStoreKey>(7);
    EXPECT_EQ(0, s.saveString(seven, "x"));
    EXPECT_EQ("", s.loadString(seven));

    s.setSizeLimit(IPersistentStore::StreamDownloadSpeed, 4096);
    Variant small;
    small["k"] = "v";
    EXPECT_EQ(0, s.saveVariant(IPersistentStore::StreamDownloadSpeed, small));
    EXPECT_EQ(IPersistentStore::TOO_LONG,
              s.saveString(IPersistentStore::StreamDownloadSpeed, std::string(4097, 'A')));
    EXPECT_EQ(small, s.loadVariant(IPersistentStore::StreamDownloadSpeed));
    // Text that does not compress: over the limit once encoded.
    std::string noise;
    std::mt19937 random(7);
    for (int i = 0; i < 6000; ++i) noise += static_cast<char>('a' + random() % 26);
    Variant big;
    big["k"] = noise;
    EXPECT_EQ(IPersistentStore::TOO_LONG, s.saveVariant(IPersistentStore::StreamDownloadSpeed, big));
    EXPECT_EQ(small, s.loadVariant(IPersistentStore::StreamDownloadSpeed));
    EXPECT_EQ(0, s.saveString(IPersistentStore::StreamDownloadSpeed, std::string(4096, 'A')));
    EXPECT_EQ(std::string(4096, 'A'), s.loadString(IPersistentStore::StreamDownloadSpeed));
    // Text that does not decode is no document.
    EXPECT_EQ(0, s.saveString(IPersistentStore::StreamDownloadSpeed, "!!not base64!!"));
    EXPECT_TRUE(s.loadVariant(IPersistentStore::StreamDownloadSpeed).isNull());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
