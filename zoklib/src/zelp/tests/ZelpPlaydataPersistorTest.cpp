// The play-data persistor over the real secure store: records written by an
// independent python writer (tests/peers/play_records.py) loaded back, the
// queue's bound, the saves' pacing, the per-stream play times, preview
// transitions and the clearing of a factory reset. The sender only meets a
// server that refuses connections, so records stay queued.
#include "ZelpPlaydataPersistor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <locale>
#include <sstream>

#include "HeartbeatRequest.h"
#include "LogRecorder.h"
#include "PlaydataRequest.h"
#include "ProcessRunner.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace zelp {
namespace {

const char kPersistorProvisioning[] =
    "esn=ESN-PLAYDATA\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

const std::string kWriter = quorvex::test::sourcePath("tests/peers/play_records.py");

std::atomic<uint64_t> g_monoMs{1000};
base::Time testMono() {
    return base::Time(g_monoMs.load());
}
std::atomic<uint64_t> g_wallMs{1700000000000};
base::Time testWall() {
    return base::Time(g_wallMs.load());
}

ScaledTime ms(uint64_t count) {
    return ScaledTime(count, 1);
}

// The records of a stored queue, in order.
std::vector<MoviePlaydata> queuedRecords(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<MoviePlaydata> all;
    for (;;) {
        MoviePlaydata record;
        record.parseRecord(in);
        if (!in) return all;
        all.push_back(record);
    }
}

// The movie ids of a stored queue, in order.
std::vector<uint32_t> movies(const std::string& text) {
    std::vector<uint32_t> ids;
    for (const MoviePlaydata& record : queuedRecords(text)) ids.push_back(record.movieId);
    return ids;
}

class ZelpPlaydataPersistorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_monoMs = 1000;
        g_wallMs = 1700000000000;
        base::Time::setCurrentTimeCallback(testWall);
        // Registered, at a server that refuses connections.
        data().setZelpUrl("https://127.0.0.1:1");
        ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
        ASSERT_TRUE(data().setCTicket({'T'}, {"id", "sid"}, 2000000000, std::string()).ok());
    }
    void TearDown() override { base::Time::setCurrentTimeCallback(nullptr); }

    config::SystemData& data() { return *lib.getSystemData(); }
    std::string stored(unsigned key) { return data().getSecureStore()->getGlobal(key); }
    std::unique_ptr<ZelpPlaydataPersistor> persistor() {
        return std::make_unique<ZelpPlaydataPersistor>(handler, nullptr, testMono);
    }
    // Writes the records with the python writer, then starts the runtime
    // anew over them.
    void writeRecords(const std::string& json) {
        lib.owner.stop();
        const test::CommandResult written =
            test::runCommand({ZV_PYTHON3, kWriter, "write", dir.path() + "/system"}, json);
        ASSERT_EQ("ok\n", written.output);
        lib.restart();
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kPersistorProvisioning};
    const std::shared_ptr<test::RecordingZelpHandler> handler =
        std::make_shared<test::RecordingZelpHandler>(&lib);
    std::string account;
};

// A cut-off playback under "PD" is queued last, as finished; foreign words
// are skipped one by one and a truncated record ends the queue.
TEST_F(ZelpPlaydataPersistorTest, LoadsWhatTheIndependentWriterStored) {
    writeRecords(R"({"PD": {"movie": 4, "account": ")" + account +
                 R"("},)"
                 R"( "PDQ": [{"movie": 1, "downloadables": [["v a|b", 5000, 1]]}, "P3| xy| ",)"
                 R"( {"movie": 2}, {"movie": 0}, {"movie": 3, "lastpts": 4294967295},)"
                 R"( "P2| 1| | | 0| 0| 77|1700000000|1|"]})");
    test::ScopedRecordingSink log;
    auto records = persistor();
    EXPECT_EQ(4u, records->queueLength());
    EXPECT_FALSE(records->createHeartbeatRequest());
    EXPECT_EQ(2u, log->texts(TRACE_PLAYDATA).size()) << log->joined(TRACE_PLAYDATA);
    records.reset();  // saves
    EXPECT_EQ("", stored(config::GlobalKey_PlayData));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), movies(stored(config::GlobalKey_PlayDataQueue)));
    // Read back by the writer's own reader: the first record byte for byte.
    const test::CommandResult read = test::runCommand({ZV_PYTHON3, kWriter, "read", dir.path() + "/system"});
    EXPECT_NE(std::string::npos,
              read.output.find("P2| 1| | | 0| 0| 1|1700000000|1|99|5000|0|1700000000|5000|1700000100|-1|1|"
                               "diBhfGI=| 5000|1|P2| 1| | | 0| 0| 2|"))
        << read.output;
}

TEST_F(ZelpPlaydataPersistorTest, EleventhRecordDropsTheOldest) {
    test::ScopedRecordingSink log;
    auto records = persistor();
    for (uint32_t movie = 1; movie <= 11; ++movie) {
        records->startSession(movie, 1700000000, ms(0), 1, movie, false);
        records->update("v", "a", "", ms(1000), ms(1000));
        records->endSession(ms(1000));
    }
    EXPECT_EQ(10u, records->queueLength());
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_PLAYDATA).find("Dropped oldest playdata because queue too large: 11"));
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
              movies(stored(config::GlobalKey_PlayDataQueue)));
}

// A playback that never ended is queued, not lost, when the next starts.
TEST_F(ZelpPlaydataPersistorTest, SecondStartQueuesTheEarlierRecord) {
    auto records = persistor();
    records->startSession(1, 1700000000, ms(0), 1, 1, false);
    records->update("v", "a", "", ms(1000), ms(1000));
    records->startSession(2, 1700000000, ms(0), 1, 2, false);
    EXPECT_EQ((std::vector<uint32_t>{1}), movies(stored(config::GlobalKey_PlayDataQueue)));
    const std::shared_ptr<HeartbeatRequest> heartbeat = records->createHeartbeatRequest();
    ASSERT_TRUE(heartbeat);
}

// An hour of one update a second saves at most five times, paced on the
// monotonic clock: the wall clock set back by the server does not stop it.
TEST_F(ZelpPlaydataPersistorTest, SavesArePacedOnTheMonotonicClock) {
    auto records = persistor();
    records->startSession(1, 1700000000, ms(0), 1, 1, false);
    int saves = 0;
    std::string last = stored(config::GlobalKey_PlayData);
    for (uint32_t second = 1; second <= 3600; ++second) {
        g_monoMs += 1000;
        g_wallMs = second == 1800 ? g_wallMs - 3600000 : g_wallMs + 1000;
        records->update("v", "a", "t", ms(1000), ms(second * 1000));
        const std::string now = stored(config::GlobalKey_PlayData);
        saves += now != last;
        last = now;
    }
    EXPECT_GE(saves, 4);
    EXPECT_LE(saves, 5);
    records->endSession(ms(3600000));
    EXPECT_EQ("", stored(config::GlobalKey_PlayData));
    EXPECT_EQ((std::vector<uint32_t>{1}), movies(stored(config::GlobalKey_PlayDataQueue)));
}

// Which streams an update credits, read back through the heartbeat.
TEST_F(ZelpPlaydataPersistorTest, UpdatesCreditEachStreamOnce) {
    test::ScopedRecordingSink log;
    auto records = persistor();
    records->startSession(1, 1700000000, ms(400), 1, 1, false);
    records->update("v", "a", "", ms(2000), ms(2400));
    records->update("v", "a", "t", ms(1000), ms(3400));
    // New ids get an entry each; an entry that matches two ids gets the
    // time twice.
    records->update("x", "x", "", ms(500), ms(3900));
    records->update("x", "x", "", ms(500), ms(4400));
    records->update("", "a", "t", ms(9000), ms(9000));
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_PLAYDATA).find("ZelpPlaydataPersistor::update with empty vdlid or adlid"));
    const std::shared_ptr<HeartbeatRequest> heartbeat = records->createHeartbeatRequest();
    ASSERT_TRUE(heartbeat);
    const std::shared_ptr<PlaybackTime> time = heartbeat->getPlaybackTime();
    EXPECT_EQ(4u, time->getTotal());
    const auto seconds = [](const std::vector<StreamPlayTime>& list) {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const StreamPlayTime& item : list)
            out.emplace_back(item.getDownloadableId(), item.getPlayTime());
        return out;
    };
    typedef std::vector<std::pair<std::string, uint32_t>> Times;
    std::vector<StreamPlayTime> list;
    time->getVideoStreamPlayTimes(list);
    EXPECT_EQ((Times{{"v", 3}, {"x", 2}}), seconds(list));
    time->getAudioStreamPlayTimes(list);
    EXPECT_EQ((Times{{"a", 3}, {"x", 1}}), seconds(list));
    time->getTimedTextStreamPlayTimes(list);
    EXPECT_EQ((Times{{"t", 1}}), seconds(list));
}

TEST_F(ZelpPlaydataPersistorTest, EndWithoutPositionPreviewTransitionAndClear) {
    auto records = persistor();
    records->startSession(1, 1700000000, ms(0), 1, 1, false);
    records->update("v", "a", "", ms(1000), ms(1000));
    records->endSessionWithoutPosition();
    records->startSession(2, 1700000005, ms(0), 4, 2, true);
    records->update("v", "a", "", ms(1000), ms(1000));
    records->previewTransition(handler, ms(61000));
    const std::vector<MoviePlaydata> queued = queuedRecords(stored(config::GlobalKey_PlayDataQueue));
    ASSERT_EQ(2u, queued.size());
    const MoviePlaydata &first = queued[0], &second = queued[1];
    EXPECT_EQ(MoviePlaydata::kNoPosition, first.lastPtsMs);
    EXPECT_TRUE(second.isPreview);
    EXPECT_TRUE(second.isPreviewTransition);
    EXPECT_EQ(61000u, second.lastPtsMs);
    // The next record of the same title starts where the transition was.
    const std::shared_ptr<HeartbeatRequest> heartbeat = records->createHeartbeatRequest();
    ASSERT_TRUE(heartbeat);

    records->clear();
    EXPECT_EQ(0u, records->queueLength());
    EXPECT_FALSE(records->createHeartbeatRequest());
    EXPECT_EQ("", stored(config::GlobalKey_PlayData));
    EXPECT_EQ("", stored(config::GlobalKey_PlayDataQueue));
}

// Positions past 32 bits of milliseconds (in any unit) are kept as the
// largest a record holds, never wrapped, and never as the "no position" mark.
TEST_F(ZelpPlaydataPersistorTest, PositionsSaturateInTheRecord) {
    auto records = persistor();
    records->startSession(1, 1700000000, ScaledTime(450000000000ull, 2), 1, 1, false);  // 5e9 ms at 90 kHz
    records->update("v", "a", "", ms(1000), ms(0xFFFFFFFFull));                            // saved: the first
    std::vector<MoviePlaydata> current = queuedRecords(stored(config::GlobalKey_PlayData));
    ASSERT_EQ(1u, current.size());
    EXPECT_EQ(MoviePlaydata::kNoPosition - 1, current[0].firstPtsMs);
    EXPECT_EQ(MoviePlaydata::kNoPosition - 1, current[0].lastPtsMs);
    records->startSession(2, 1700000005, ScaledTime(10000000ull * 3000000, 3), 1, 2,
                          false);  // 3e9 ms at 10 MHz
    g_monoMs += 3600000;           // the next update saves again
    records->update("v", "a", "", ms(1000), ms(1000));
    current = queuedRecords(stored(config::GlobalKey_PlayData));
    ASSERT_EQ(1u, current.size());
    EXPECT_EQ(3000000000u, current[0].firstPtsMs);
    const std::vector<MoviePlaydata> queued = queuedRecords(stored(config::GlobalKey_PlayDataQueue));
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(MoviePlaydata::kNoPosition - 1, queued[0].lastPtsMs);
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
