// The log-upload sink without a server: the blob text, the stored form of
// critical records, what the sink keeps and when, and listener mode, which
// shows the batch as the blob text it would upload.
#include "ZelpLogSink.h"

#include <gtest/gtest.h>

#include <sstream>

#include "PeriodicWorker.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace zelp {
namespace {

using base::Log;

std::string provisioning(int64_t secureStoreCapacity) {
    return "esn=ESN-LOGS\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n"
           "secureStoreCapacity=" +
           std::to_string(secureStoreCapacity) + "\n";
}

Log::Message record(int level, const std::string& text, const std::string& type = std::string()) {
    Log::Message message(TRACE_HTTP, level, type);
    message.text = text;
    return message;
}

Log::Message critical(const std::string& text) {
    Log::Message message = record(Log::Error, text, "networkerror");
    message.marked = true;
    return message;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The fields after the seconds of a blob line.
std::string fields(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

TEST(ZelpLogBlobTest, QuotedFields) {
    struct Case {
        const char* key;
        const char* value;
        const char* field;
    };
    const Case cases[] = {
        {"msg", "hello", R"("msg=hello")"},
        {"msg", "say \"hi\"", R"("msg=say ""hi""")"},
        {"msg", "a,b=c", R"("msg=a,b=c")"},
        // A record cannot start a line of its own.
        {"msg", "one\n123 \"lver=forged\"", R"("msg=one\n123 ""lver=forged""")"},
        {"msg", "cr\rlf\r\n", R"("msg=cr\rlf\r\n")"},
        {"k\"ey", "", R"("k""ey=")"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.field, ZelpLogSink::quoteLogField(c.key, c.value)) << c.value;
}

class ZelpLogSinkTest : public ::testing::Test {
protected:
    IZelpLib* zelpLib() { return &lib; }
    config::SecureStore& store() { return *lib.getSystemData()->getSecureStore(); }
    std::shared_ptr<ZelpLogSink> makeSink() { return std::make_shared<ZelpLogSink>(&lib, &lib.owner); }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, provisioning(1048576)};
};

TEST_F(ZelpLogSinkTest, BlobLines) {
    auto batch = std::make_shared<ZelpLogSink::Batch>();
    Log::Message hello = record(Log::Info, "hello");
    hello.setTag("appid", "5");
    hello.setTag("zone", "a\"b");
    batch->push_back(hello);
    batch->push_back(record(Log::Console, "not uploaded"));
    batch->push_back(record(Log::Warn, "", "startplay"));
    batch->push_back(record(77, "odd level"));
    const std::string writes = std::to_string(store().getWriteCount());

    const std::vector<std::string> text = lines(ZelpLogSink::serializeBlob(batch, zelpLib()));
    ASSERT_EQ(4u, text.size());
    EXPECT_EQ(R"("lver=2013.2.64","type=debug","sev=info","esn=ESN-LOGS","msg=hello","appid=5","zone=a""b")",
              fields(text[0]));
    EXPECT_EQ(R"("lver=2013.2.64","type=startplay","sev=warn","esn=ESN-LOGS")", fields(text[1]));
    EXPECT_EQ(R"("lver=2013.2.64","type=debug","sev=","esn=ESN-LOGS","msg=odd level")", fields(text[2]));
    EXPECT_EQ(R"("lver=2013.2.64","type=securestore","sev=info","esn=ESN-LOGS","writeCount=)" + writes + "\"",
              fields(text[3]));
    // Each serialisation adds its own store record.
    EXPECT_EQ(5u, lines(ZelpLogSink::serializeBlob(batch, zelpLib())).size());
    EXPECT_EQ("", ZelpLogSink::serializeBlob(std::make_shared<ZelpLogSink::Batch>(), zelpLib()));
    EXPECT_EQ("", ZelpLogSink::serializeBlob(nullptr, zelpLib()));
}

// Seconds come from a record's age on the monotonic clock: the wall time
// it carries, and clock changes since, do not matter.
TEST_F(ZelpLogSinkTest, BlobSecondsFromTheMonotonicAge) {
    const uint64_t mono = base::Time::mono().ms();
    const uint64_t wall = base::Time::now().ms();
    auto batch = std::make_shared<ZelpLogSink::Batch>();
    Log::Message old = record(Log::Info, "old");
    old.monoTime = base::Time(mono - 5000);
    old.time = base::Time(1);
    Log::Message future = record(Log::Info, "future");
    future.monoTime = base::Time(mono + 600000);
    batch->push_back(old);
    batch->push_back(future);
    const std::vector<std::string> text = lines(ZelpLogSink::serializeBlob(batch, zelpLib()));
    ASSERT_EQ(3u, text.size());
    const uint64_t oldSeconds = std::stoull(text[0]);
    const uint64_t futureSeconds = std::stoull(text[1]);
    // Within the second that the two clocks were read apart.
    EXPECT_GE(oldSeconds + 1, (wall - 5000) / 1000);
    EXPECT_LE(oldSeconds, (wall - 5000) / 1000 + 1);
    EXPECT_GE(futureSeconds + 1, wall / 1000);
    EXPECT_LE(futureSeconds, wall / 1000 + 1);
}

TEST_F(ZelpLogSinkTest, CriticalRecordsRoundTrip) {
    Log::Message first = critical("connect \"failed\"");
    first.time = base::Time(1700000000123);
    first.monoTime = base::Time(4000999);
    Log::Message second = record(Log::Warn, "second", "");
    ZelpLogSink::saveCriticalRecords({first, second}, zelpLib());
    const std::vector<Log::Message> loaded = ZelpLogSink::loadCriticalRecords(zelpLib());
    ASSERT_EQ(2u, loaded.size());
    EXPECT_EQ(Log::Error, loaded[0].level);
    EXPECT_EQ("connect \"failed\"", loaded[0].text);
    EXPECT_EQ("networkerror", loaded[0].type);
    EXPECT_EQ(1700000000000u, loaded[0].time.ms());
    EXPECT_EQ(4000000u, loaded[0].monoTime.ms());
    EXPECT_EQ(nullptr, loaded[0].area);
    // The flag is set on every record read back, whatever was stored.
    EXPECT_TRUE(loaded[1].marked);

    // The stored text is the zlib of compact JSON with its keys in order.
    std::string json;
    ASSERT_TRUE(base::ZLib::uncompressBase64(json, store().getGlobal(config::GlobalKey_CriticalErrors)).ok());
    EXPECT_EQ(0u, json.find(R"([{"critical":true,"level":50,"message":"connect \"failed\"","mono":")"))
        << json;

    ZelpLogSink::saveCriticalRecords({}, zelpLib());
    ASSERT_TRUE(base::ZLib::uncompressBase64(json, store().getGlobal(config::GlobalKey_CriticalErrors)).ok());
    EXPECT_EQ("null", json);
    EXPECT_TRUE(ZelpLogSink::loadCriticalRecords(zelpLib()).empty());
}

TEST(ZelpCriticalRecordsTest, StoredFormsThatAreNotRecords) {
    auto stored = [](const std::string& json) {
        std::string text;
        base::ZLib::compressBase64(text, json);
        return text;
    };
    struct Case {
        std::string stored;
        size_t records;
    };
    const Case cases[] = {
        {"", 0},
        {"not base64!", 0},
        {"AAAA", 0},  // Base64, but not zlib
        {stored("{\"level\":50}"), 0},
        {stored("[1,\"two\",null,{\"level\":40}]"), 1},
        {stored("[{\"type\":\"t\"}]"), 1},
        {stored("[{\"level\":\"x\",\"mono\":5,\"time\":\"never\"}]"), 1},
        {stored("[{\"level\":50"), 0},
    };
    for (const Case& c : cases) {
        const std::vector<Log::Message> records = ZelpLogSink::decodeCriticalRecords(c.stored);
        EXPECT_EQ(c.records, records.size()) << c.stored;
        for (const Log::Message& r : records) EXPECT_TRUE(r.marked);
    }
}

// Records held to the level: what came before the first level is filtered
// once, typed and flush records always pass, the sink's own area never.
class ListenerProbe : public ZelpLogSink::Listener {
public:
    void messageReceived(uint32_t count, uint32_t bytes) override {
        counts.push_back(count);
        lastBytes = bytes;
    }
    void logBlobReady(const std::string& blob) override { blobs.push_back(blob); }

    std::vector<uint32_t> counts;
    uint32_t lastBytes = 0;
    std::vector<std::string> blobs;
};

class ZelpLogSinkListenerTest : public ZelpLogSinkTest {
protected:
    void SetUp() override {
        sink = makeSink();
        sink->addListener(&probe);
        sink->addListener(&probe);
        sink->setForwardToListeners(true);
        sink->setPeriodicWorker(worker);
    }
    void TearDown() override {
        sink->setPeriodicWorker(nullptr);
        worker->stop();
    }
    void setLevel(int level) {
        lib.getSystemData()->setLogLevel(level);
        sink->dataChanged(config::SystemData::logLevel);
    }
    // The texts of the batch, by forcing it out.
    std::vector<std::string> flushTexts() {
        probe.blobs.clear();
        sink->schedule(true);
        std::vector<std::string> texts;
        if (probe.blobs.empty()) return texts;
        EXPECT_EQ(1u, probe.blobs.size());
        for (const std::string& line : lines(probe.blobs.back())) {
            const size_t msg = line.find("\"msg=");
            if (msg != std::string::npos)
                texts.push_back(line.substr(msg + 5, line.find('"', msg + 5) - msg - 5));
        }
        return texts;
    }

    std::shared_ptr<util::PeriodicWorker> worker =
        std::make_shared<util::PeriodicWorker>(std::make_shared<test::RecordingZelpHandler>(&lib));
    std::shared_ptr<ZelpLogSink> sink;
    ListenerProbe probe;
};

TEST_F(ZelpLogSinkListenerTest, LevelFiltering) {
    sink->receive(record(Log::Debug, "debug before"));
    sink->receive(record(Log::Warn, "warn before"));
    sink->receive(record(Log::Trace, "typed before", "startplay"));
    Log::Message own(TRACE_ZELPLOGGER, Log::Error, "");
    own.text = "own area";
    sink->receive(own);
    // No level yet: nothing is reported or sent.
    EXPECT_TRUE(probe.counts.empty());
    EXPECT_TRUE(flushTexts().empty());

    setLevel(Log::Warn);
    sink->receive(record(Log::Info, "info after"));
    sink->receive(record(Log::Error, "error after"));
    EXPECT_EQ((std::vector<std::string>{"warn before", "typed before", "error after"}), flushTexts());
    // Every accepted record reports once to each distinct listener.
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), probe.counts);

    // A later level change filters nothing that is held.
    sink->receive(record(Log::Warn, "warn held"));
    setLevel(Log::Error);
    EXPECT_EQ((std::vector<std::string>{"warn held"}), flushTexts());

    // A flush record of the sink's own area passes whatever its level.
    Log::Message flush(TRACE_ZELPLOGGER, Log::Trace, "flush");
    flush.text = "flush";
    probe.blobs.clear();
    sink->receive(flush);
    ASSERT_EQ(1u, probe.blobs.size());
    EXPECT_NE(std::string::npos, probe.blobs[0].find("\"msg=flush\""));
}

// While nothing can be uploaded the sink holds the newest records, up to
// its bound, and counts what it drops.
TEST_F(ZelpLogSinkListenerTest, HeldRecordsAreBounded) {
    const size_t extra = 25;
    for (size_t i = 0; i < ZelpLogSink::heldRecordsBound + extra; ++i)
        sink->receive(record(Log::Info, "r" + std::to_string(i)));
    EXPECT_EQ(ZelpLogSink::heldRecordsBound, sink->heldRecords());
    EXPECT_EQ(extra, sink->droppedRecords());
    setLevel(Log::Info);
    const std::vector<std::string> texts = flushTexts();
    ASSERT_EQ(ZelpLogSink::heldRecordsBound, texts.size());
    EXPECT_EQ("r" + std::to_string(extra), texts.front());
}

TEST_F(ZelpLogSinkListenerTest, CriticalRecordsAreKeptApartAndBounded) {
    setLevel(Log::Info);
    for (size_t i = 0; i < ZelpLogSink::criticalRecordsBound + 2; ++i)
        sink->receive(critical("c" + std::to_string(i)));
    EXPECT_EQ(ZelpLogSink::criticalRecordsBound, sink->criticalRecords());
    // Past the bound critical records travel in the batch like others.
    EXPECT_EQ((std::vector<std::string>{"c100", "c101"}), flushTexts());
    EXPECT_EQ(ZelpLogSink::criticalRecordsBound, ZelpLogSink::loadCriticalRecords(zelpLib()).size());
    // A new sink finds them in the secure store.
    EXPECT_EQ(ZelpLogSink::criticalRecordsBound, makeSink()->criticalRecords());
}

TEST(ZelpLogSinkCapacityTest, SmallSecureStoresKeepNoCriticalRecords) {
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, provisioning(131071)};
    auto sink = std::make_shared<ZelpLogSink>(&lib, &lib.owner);
    sink->receive(critical("kept in the batch"));
    EXPECT_EQ(0u, sink->criticalRecords());
    EXPECT_EQ(1u, sink->heldRecords());
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
