// The log-upload sink against the python control server over verified TLS,
// with the real periodic worker, secure store and log cache: when a batch
// leaves, what the server reads of it, critical records across restarts,
// the log cache, and a stalled server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "Configuration.h"
#include "ControlServerPeer.h"
#include "LogRecorder.h"
#include "PeriodicWorker.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "TraceArea.h"
#include "Variant.h"
#include "WaitFor.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpLogSink.h"
#include "ZelpWorkerEngine.h"

namespace quorvex {
namespace zelp {
namespace {

using base::Log;

const char kLogUploadEsn[] = "ESN-LOGUPLOAD";
const char kKey[] = "000102030405060708090a0b0c0d0e0f";

Log::Message record(const std::string& text, int level = Log::Info) {
    Log::Message message(TRACE_HTTP, level, "");
    message.text = text;
    return message;
}

Log::Message flushRecord() {
    Log::Message message(TRACE_ZELPLOGGER, Log::Info, "flush");
    message.text = "flush";
    return message;
}

// What the blob's records say: the "msg" of each line (the store line gives
// "<securestore>").
std::vector<std::string> messages(const base::Variant& entry) {
    std::vector<std::string> texts;
    for (const base::Variant& line : entry["logblob"]["records"].array()) {
        std::string msg = "<securestore>";
        for (const base::Variant& field : line["fields"].array())
            if (field[size_t(0)].string() == "msg") msg = field[size_t(1)].string();
        texts.push_back(msg);
    }
    return texts;
}

// The log cache and the disk store it lives in, set before the stores start.
struct LogCacheSettings {
    explicit LogCacheSettings(const test::TempDir& dir) {
        base::Configuration::cachePath = dir.path() + "/cache";
        base::Configuration::logCacheCapacity = 1 << 20;
    }
    ~LogCacheSettings() { base::Configuration::logCacheCapacity = 0; }
};

class ZelpLogUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_EQ(R"({"ok": true})",
                  server.command(std::string(R"({"op": "device", "esn": ")") + kLogUploadEsn + R"(", "kpe": ")" +
                                 kKey + R"(", "kph": ")" + kKey + "\"}"));
        lib.getSystemData()->setZelpUrl(server.url());
        ZelpWorkerEngine::install();
        worker = std::make_shared<util::PeriodicWorker>(std::make_shared<test::RecordingZelpHandler>(&lib));
        // Every answer applies the server's level.
        parameters(R"({"loglevel": "info"})");
        startSink();
    }
    void TearDown() override {
        server.command(R"({"op": "cancel", "name": "logblob"})");
        server.command(R"({"op": "release"})");
        stopSink();
        if (worker) worker->stop();
    }

    // Without a store owner the sink's uploads have no log cache.
    void startSink(bool logCache = true) {
        sink = std::make_shared<ZelpLogSink>(&lib, logCache ? &lib.owner : nullptr);
        lib.getSystemData()->addListener(sink);
        lib.getSystemData()->setLogLevel(Log::Info);
        // A level set before the sink was registered.
        sink->dataChanged(config::SystemData::logLevel);
        sink->setPeriodicWorker(worker);
    }
    void stopSink() {
        if (!sink) return;
        sink->setPeriodicWorker(nullptr);
        lib.getSystemData()->removeListener(sink);
        sink.reset();
    }
    void waitForCriticalRecords(size_t count) {
        test::waitFor([&] { return sink->criticalRecords() == count; });
        EXPECT_EQ(count, sink->criticalRecords());
    }
    // The server's parameters, which every answer applies.
    void parameters(const std::string& set) {
        EXPECT_NE(std::string::npos,
                  server.command(R"({"op": "parameters", "set": )" + set + "}").find("parameters"));
    }
    void inject(const std::string& fault, int times) {
        EXPECT_NE(std::string::npos, server
                                         .command(R"({"op": "inject", "name": "logblob", "fault": )" + fault +
                                                  ", \"times\": " + std::to_string(times) + "}")
                                         .find("\"ok\": true"));
    }
    // Waits for the count of logged uploads; the logged uploads.
    std::vector<base::Variant> uploads(size_t count) {
        test::parseJson(server.command(
            R"({"op": "wait", "name": "logblob", "count": )" + std::to_string(count) + R"(, "timeout": 30})",
            40000));
        std::vector<base::Variant> found;
        const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].string() == "logblob") found.push_back(entry);
        return found;
    }
    // The blobs "first" and "second", refused by the server and kept in the
    // log cache.
    void cacheRefusedBlobs() {
        inject(R"({"kind": "servererror", "actionid": 11})", 2);
        for (const char* text : {"first", "second"}) {
            sink->receive(record(text));
            sink->receive(flushRecord());
        }
        uploads(2);
    }
    // An upload that the server read and accepted.
    static void expectDelivered(const base::Variant& entry) {
        EXPECT_TRUE(entry["error"].isNull()) << entry["error"].toString();
        EXPECT_TRUE(entry["fault"].isNull());
        EXPECT_NE(std::string::npos, entry["answer"]["body"].string().find("<zelp:success>true"));
    }

    test::TempDir dir;
    LogCacheSettings settings{dir};
    test::ZelpLibStandIn lib{dir, std::string("esn=") + kLogUploadEsn +
                                      "\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\n"
                                      "kph=AAECAwQFBgcICQoLDA0ODw==\n"};
    test::ControlServerPeer server;
    std::shared_ptr<util::PeriodicWorker> worker;
    std::shared_ptr<ZelpLogSink> sink;
};

// A batch leaves at 200 records, at the maximum bytes, and after a quiet log
// interval; the server reads every line.
TEST_F(ZelpLogUploadTest, WhenABatchLeaves) {
    parameters(R"({"loglevel": "info", "maxlogsize": 3000})");
    lib.getSystemData()->setMaxLogSize(3000);
    for (int i = 0; i < 199; ++i) sink->receive(record("short " + std::to_string(i)));
    EXPECT_EQ(199u, sink->heldRecords());
    sink->receive(record("short 199"));
    std::vector<base::Variant> sent = uploads(1);
    ASSERT_EQ(1u, sent.size());
    expectDelivered(sent[0]);
    EXPECT_EQ(0, sent[0]["logblob"]["sequencenumber"].integer());
    std::vector<std::string> texts = messages(sent[0]);
    ASSERT_EQ(201u, texts.size());
    EXPECT_EQ("short 0", texts.front());
    EXPECT_EQ("<securestore>", texts.back());

    const std::string kilobyte(1000, 'k');
    sink->receive(record(kilobyte));
    sink->receive(record(kilobyte + "\n\"forged\""));
    EXPECT_EQ(2u, sink->heldRecords());
    sink->receive(record(kilobyte));
    sent = uploads(2);
    ASSERT_EQ(2u, sent.size());
    expectDelivered(sent[1]);
    texts = messages(sent[1]);
    ASSERT_EQ(4u, texts.size());
    // A line break inside a record stays inside its field.
    EXPECT_EQ(kilobyte + "\\n\"forged\"", texts[1]);

    parameters(R"({"loginterval": 1})");
    lib.getSystemData()->setLogInterval(1);
    sink->receive(record("quiet 1"));
    sink->receive(record("quiet 2"));
    sent = uploads(3);
    ASSERT_EQ(3u, sent.size());
    expectDelivered(sent[2]);
    EXPECT_EQ((std::vector<std::string>{"quiet 1", "quiet 2", "<securestore>"}), messages(sent[2]));
    EXPECT_EQ(2, sent[2]["logblob"]["sequencenumber"].integer());
}

// Critical records go with every upload and survive restarts until one is
// delivered; an answer with action 3 counts as delivered.
TEST_F(ZelpLogUploadTest, CriticalRecordsLastUntilDelivered) {
    Log::Message critical = record("connection refused", Log::Error);
    critical.type = "networkerror";
    critical.marked = true;
    sink->receive(critical);
    inject(R"({"kind": "servererror", "actionid": 11})", 1);
    sink->receive(flushRecord());
    std::vector<base::Variant> sent = uploads(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("servererror", sent[0]["fault"].string());

    // A restart, once the refused blob is in the log cache, finds the
    // record stored.
    test::waitFor([&] { return sink->pendingUploads() == 0; });
    ASSERT_EQ(0, sink->pendingUploads());
    stopSink();
    lib.restart();
    lib.getSystemData()->setZelpUrl(server.url());
    startSink();
    EXPECT_EQ(1u, sink->criticalRecords());

    // The next upload sends the refused blob from the log cache first, then
    // its own; both carry the record.
    sink->receive(flushRecord());
    sent = uploads(3);
    ASSERT_EQ(3u, sent.size());
    for (size_t i : {1, 2}) {
        expectDelivered(sent[i]);
        EXPECT_EQ(int64_t(i - 1), sent[i]["logblob"]["sequencenumber"].integer());
        const std::vector<std::string> texts = messages(sent[i]);
        EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "connection refused"));
    }
    waitForCriticalRecords(0);

    sink->receive(critical);
    EXPECT_EQ(1u, sink->criticalRecords());
    inject(R"({"kind": "servererror", "actionid": 3})", 1);
    sink->receive(flushRecord());
    uploads(4);
    waitForCriticalRecords(0);
    EXPECT_TRUE(ZelpLogSink::loadCriticalRecords(&lib).empty());
}

// A delivered upload removes the critical records it carried and no other,
// even one with the same wall time.
TEST_F(ZelpLogUploadTest, DeliveryRemovesCriticalRecordsByIdentity) {
    auto list = std::make_shared<ZelpLogSink::CriticalList>();
    Log::Message kept = record("kept", Log::Error);
    Log::Message sentRecord = record("sent", Log::Error);
    sentRecord.time = kept.time;
    list->records = {{1, kept}, {2, sentRecord}};
    auto batch = std::make_shared<ZelpLogSink::Batch>();
    batch->push_back(record("batch"));
    ZelpLogSink::SendAction action(&lib, &lib.owner, batch, list, {{2, sentRecord}}, 7,
                                   std::make_shared<ZelpLogSink::Losses>());
    action.execute(std::make_shared<Zelp>(std::make_shared<test::RecordingZelpHandler>(&lib)));
    const std::vector<base::Variant> sent = uploads(1);
    ASSERT_EQ(1u, sent.size());
    expectDelivered(sent[0]);
    EXPECT_EQ(7, sent[0]["logblob"]["sequencenumber"].integer());
    EXPECT_EQ((std::vector<std::string>{"batch", "sent", "<securestore>"}), messages(sent[0]));
    ASSERT_EQ(1u, list->records.size());
    EXPECT_EQ("kept", list->records[0].message.text);
}

// Failed uploads wait in the log cache and go first, oldest first, each
// with the next sequence number of the run; without a log cache a failed
// blob is counted and reported by the next upload.
TEST_F(ZelpLogUploadTest, FailedBlobsAreResentOldestFirst) {
    cacheRefusedBlobs();
    sink->receive(record("third"));
    sink->receive(flushRecord());
    const std::vector<base::Variant> sent = uploads(5);
    ASSERT_EQ(5u, sent.size());
    std::vector<int64_t> numbers;
    std::vector<std::string> firstTexts;
    for (size_t i = 2; i < 5; ++i) {
        expectDelivered(sent[i]);
        numbers.push_back(sent[i]["logblob"]["sequencenumber"].integer());
        firstTexts.push_back(messages(sent[i]).front());
    }
    EXPECT_EQ((std::vector<int64_t>{2, 3, 4}), numbers);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), firstTexts);

    stopSink();
    startSink(false);
    inject(R"({"kind": "servererror", "actionid": 11})", 1);
    sink->receive(record("lost"));
    sink->receive(flushRecord());
    uploads(6);
    test::waitFor([&] { return sink->lostBlobs() != 0; });
    EXPECT_EQ(1u, sink->lostBlobs());
    test::ScopedRecordingSink recorder;
    sink->receive(flushRecord());
    uploads(7);
    test::waitFor([&] { return sink->lostBlobs() == 0; });
    EXPECT_EQ(0u, sink->lostBlobs());
    EXPECT_NE(std::string::npos, recorder->joined(TRACE_ZELP).find("and 1 blobs for want of a log cache"));
}

// An upload that sends cached blobs first gives each blob its own retries:
// the one that used the retry limit up leaves the next its attempts. With a
// limit of 1, each blob here needs its second attempt.
TEST_F(ZelpLogUploadTest, EachBlobOfAnUploadHasItsRetries) {
    cacheRefusedBlobs();
    parameters(R"({"retrycontrol": 1})");
    lib.getSystemData()->setRetryControl(1);
    for (const char* fault : {R"({"kind": "status", "status": 500})", R"({"kind": "none"})",
                              R"({"kind": "status", "status": 500})"})
        inject(fault, 1);
    sink->receive(record("third"));
    sink->receive(flushRecord());
    const std::vector<base::Variant> sent = uploads(7);
    ASSERT_EQ(7u, sent.size());
    // Each blob's first attempt met a 500, its second got through.
    EXPECT_EQ("status", sent[2]["fault"].string());
    EXPECT_EQ("status", sent[4]["fault"].string());
    std::vector<std::string> delivered;
    for (size_t i : {3, 5, 6}) {
        // The "none" that held the second place is an ordinary answer.
        EXPECT_TRUE(sent[i]["error"].isNull()) << sent[i]["error"].toString();
        EXPECT_NE(std::string::npos, sent[i]["answer"]["body"].string().find("<zelp:success>true"));
        const std::vector<std::string> texts = messages(sent[i]);
        delivered.push_back(texts.empty() ? std::string() : texts.front());
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), delivered);
}

// While the server holds an upload, threads that log go on at once: the
// sink keeps a bounded number of records and uploads, and counts the rest.
TEST_F(ZelpLogUploadTest, AStalledServerNeverHoldsUpLogging) {
    inject(R"({"kind": "stall"})", 0);
    Log::addSink(sink, false);
    std::atomic<int64_t> slowestUs{0};
    auto logMany = [&](int thread) {
        for (int i = 0; i < 1500; ++i) {
            const auto start = std::chrono::steady_clock::now();
            Log::info(TRACE_HTTP, "thread %d record %d", thread, i);
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            int64_t seen = slowestUs.load();
            while (us > seen && !slowestUs.compare_exchange_weak(seen, us)) {
            }
        }
    };
    std::thread a(logMany, 1), b(logMany, 2);
    a.join();
    b.join();
    Log::removeSink(sink);
    EXPECT_NE(std::string::npos, server.command(R"({"op": "wait", "stalled": 1, "timeout": 20})").find("1"));
    // Well below any network time-out, even under sanitizers.
    EXPECT_LT(slowestUs.load(), 500000);
    EXPECT_LE(sink->heldRecords(), ZelpLogSink::heldRecordsBound);
    EXPECT_GT(sink->droppedRecords(), 0u);
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
