#include "Log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <iomanip>
#include <string>
#include <vector>

#include "FunctionThread.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace base {
namespace {

// The identifiers of structured records, put back after a test.
class ScopedIdentifiers {
public:
    ScopedIdentifiers() : m_xid(Log::getXid()), m_appId(Log::getAppId()), m_sessionId(Log::getSessionId()) {}
    ~ScopedIdentifiers() {
        Log::setXid(m_xid);
        Log::setAppId(m_appId);
        Log::setSessionId(m_sessionId);
    }

private:
    int64_t m_xid, m_appId, m_sessionId;
};

TEST(LogTest, LevelNames) {
    const std::pair<int, const char*> names[] = {
        {10, "trace"}, {20, "debug"}, {30, "info"}, {40, "warn"}, {50, "error"},
        {60, "fatal"}, {-1, ""},      {0, ""},      {15, ""},     {70, ""},
    };
    for (const auto& name : names) EXPECT_STREQ(name.second, Log::logLevelName(name.first)) << name.first;
}

TEST(LogTest, PrintfStyleRecordsCarryLevelAreaTimeAndThread) {
    test::ScopedRecordingSink log;
    const Time wallBefore = Time::now();
    const Time monoBefore = Time::mono();
    const std::string longText(300, 'q');
    Log::console(TRACE_HTTP, "c%d", 1);
    Log::trace(TRACE_HTTP, "t%s", "2");
    Log::debug(TRACE_HTTP, "d");
    Log::info(TRACE_HTTP, "i");
    Log::warn(TRACE_HTTP, "w");
    Log::error(TRACE_HTTP, "e");
    Log::fatal(TRACE_HTTP, "%s", longText.c_str());
    const std::vector<Log::Message> records = log->records();
    ASSERT_EQ(7u, records.size());
    const int levels[] = {-1, 10, 20, 30, 40, 50, 60};
    const char* texts[] = {"c1", "t2", "d", "i", "w", "e", longText.c_str()};
    for (size_t i = 0; i < records.size(); ++i) {
        const Log::Message& record = records[i];
        EXPECT_EQ(levels[i], record.level);
        EXPECT_EQ(texts[i], record.text);
        EXPECT_EQ(&TRACE_HTTP, record.area);
        EXPECT_TRUE(record.type.empty());
        EXPECT_TRUE(record.tags.empty());
        EXPECT_FALSE(record.marked);
        EXPECT_GE(record.time, wallBefore);
        EXPECT_LE(record.time, Time::now());
        EXPECT_GE(record.monoTime, monoBefore);
        EXPECT_LE(record.monoTime, Time::mono());
        // The main thread is no runtime Thread: no name, its own id.
        EXPECT_EQ("", record.threadName);
        EXPECT_EQ(static_cast<unsigned long>(pthread_self()), record.threadId);
    }

    ThreadConfig config("LOG_TEST", 0, 0);
    unsigned long id = 0;
    FunctionThread thread(&config, "worker", [&] {
        id = Thread::CurrentThreadId();
        Log::info(TRACE_THREAD, "from a thread");
    });
    thread.Start();
    thread.Wait(Time(0));
    const std::vector<Log::Message> fromThread = log->records();
    ASSERT_EQ(8u, fromThread.size());
    EXPECT_EQ("LOG_TEST [worker]", fromThread.back().threadName);
    EXPECT_EQ(id, fromThread.back().threadId);
}

TEST(LogTest, SendStripsTrailingNewlinesOnly) {
    test::ScopedRecordingSink log;
    const std::pair<const char*, const char*> cases[] = {
        {"abc\n\n", "abc"}, {"\n\n", ""}, {"abc\r\n", "abc\r"}, {"a\nb\n", "a\nb"}, {"", ""},
    };
    for (const auto& c : cases) Log::warn(TRACE_LOG, "%s", c.first);
    const std::vector<std::string> texts = log->texts(TRACE_LOG);
    ASSERT_EQ(5u, texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(cases[i].second, texts[i]);
}

TEST(LogTest, StructuredRecordsGetIdentifiersAndVersion) {
    ScopedIdentifiers identifiers;
    test::ScopedRecordingSink log;
    typedef std::map<std::string, std::string> Tags;
    Log::setXid(0);
    Log::setAppId(-1);
    Log::setSessionId(5);

    Log::Message typed(TRACE_INSTRUMENTATION, Log::Trace, "startup");
    typed.send();
    Log::Message own(TRACE_INSTRUMENTATION, Log::Info, "startup");
    Log::setXid(77);
    own.setTag("xid", "9");
    own.setTag("sdkver", "1.0");
    own.setTag("empty", "");
    own.send();
    Log::Message plain(TRACE_INSTRUMENTATION, Log::Info, "");
    plain.send();

    const std::vector<Log::Message> records = log->records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ((Tags{{"sessionid", "5"}, {"sdkver", "4.0.64"}}), records[0].tags);
    EXPECT_EQ((Tags{{"xid", "9"}, {"sessionid", "5"}, {"sdkver", "4.0.64"}}), records[1].tags);
    EXPECT_TRUE(records[2].tags.empty());
    // send works on the caller's record.
    EXPECT_EQ(records[1].tags, own.tags);
}

TEST(LogTest, SizeAndTextForm) {
    Log::Message message(TRACE_HTTP, Log::Info, "");
    message.time = Time(42123);
    message.text = "ready";
    message.setTag("id", "7");
    EXPECT_EQ("42 type=,sev=info,msg=ready,id=7", message.toString());
    message.setTag("id", "");
    EXPECT_EQ("7", message.tags["id"]);

    Log::Message typed(TRACE_HTTP, 70, "ev");
    typed.time = Time(999);
    EXPECT_EQ("0 type=ev,sev=", typed.toString());
    typed.text = "ab";
    typed.setTag("k", "vv");
    typed.setTag("key", "v");
    EXPECT_EQ(9, typed.size());
    EXPECT_EQ("0 type=ev,sev=,msg=ab,k=vv,key=v", typed.toString());

    const Log::Message empty;
    EXPECT_EQ(nullptr, empty.area);
    EXPECT_EQ(Log::Trace, empty.level);
}

TEST(LogTest, TagMakers) {
    int object = 0;
    std::ostringstream pointer;
    pointer << static_cast<const void*>(&object);
    const std::pair<Log::Message::Tag, Log::Message::Tag> cases[] = {
        {Log::Message::stringTag("s", "text"), {"s", "text"}},
        {Log::Message::intTag("i", -5), {"i", "-5"}},
        {Log::Message::int64Tag("l", -9000000000LL), {"l", "-9000000000"}},
        {Log::Message::floatTag("f", 0.1f), {"f", "0.1"}},
        {Log::Message::doubleTag("d", 1234567.0), {"d", "1.23457e+06"}},
        {Log::Message::pointerTag("p", &object), {"p", pointer.str()}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, c.first);
}

TEST(LogTest, StreamsSendOneRecordPerFlush) {
    test::ScopedRecordingSink log;
    { Log::stream unused = Log::warn(TRACE_HTTP); }
    EXPECT_TRUE(log->records().empty());

    Log::warn(TRACE_HTTP) << "status " << 404 << ' ' << std::hex << 255 << " " << 16 << std::endl;
    {
        Log::stream s(TRACE_HTTP, Log::Error, "");
        s << "first";
        s.flush();
        s << "second";
        s.flush();
        s.flush();
    }
    {
        Log::stream typed(TRACE_INSTRUMENTATION, Log::Debug, "");
        typed.tag(Log::Message::intTag("n", 3)).tag(Log::Message::stringTag("empty", "")) << "with tags";
        typed.setType("ev");
    }
    {
        Log::stream onlyTag(TRACE_INSTRUMENTATION, Log::Info, "ev2");
        onlyTag.tag(Log::Message::stringTag("k", ""));
    }
    Log::info(TRACE_HTTP) << "a"
                          << "b";
    Log::debug(TRACE_HTTP) << 1;
    Log::error(TRACE_HTTP) << 2;
    Log::fatal(TRACE_HTTP) << 3;
    Log::console(TRACE_HTTP) << 4;

    const std::vector<Log::Message> records = log->records();
    ASSERT_EQ(10u, records.size());
    EXPECT_EQ("status 404 ff 10", records[0].text);
    EXPECT_EQ(Log::Warn, records[0].level);
    EXPECT_EQ("first", records[1].text);
    EXPECT_EQ("second", records[2].text);
    EXPECT_EQ("with tags", records[3].text);
    EXPECT_EQ("ev", records[3].type);
    EXPECT_EQ("3", records[3].tags.at("n"));
    EXPECT_FALSE(records[3].tags.count("empty"));
    EXPECT_EQ("4.0.64", records[3].tags.at("sdkver"));
    EXPECT_EQ("", records[4].text);
    EXPECT_EQ("ev2", records[4].type);
    EXPECT_EQ("ab", records[5].text);
    const int levels[] = {Log::Info, Log::Debug, Log::Error, Log::Fatal, Log::Console};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(levels[i], records[5 + i].level);
}

TEST(LogTest, StreamTextFormAndHandOver) {
    test::ScopedRecordingSink log;
    Log::stream s(TRACE_HTTP, Log::Info, "ev");
    std::ostringstream nothing;
    nothing << s;
    EXPECT_EQ("", nothing.str());
    s << "part";
    std::ostringstream pending;
    pending << s;
    EXPECT_NE(std::string::npos, pending.str().find(" type=ev,sev=info,msg=part"));

    // The moved-to stream goes on with the text and sends the record once.
    Log::stream moved(std::move(s));
    moved << " more";
    s.flush();
    EXPECT_TRUE(log->records().empty());
    moved.flush();
    ASSERT_EQ(1u, log->records().size());
    EXPECT_EQ("part more", log->records()[0].text);
}

TEST(LogTest, HexDump) {
    EXPECT_EQ("", Log::hexDump("", 0));
    EXPECT_EQ("", Log::hexDump("x", -1));
    const std::string expected = std::string("0000) ") + " 41 42 0a" + std::string(5 * 3, ' ') + ' ' +
                                 std::string(8 * 3, ' ') + ' ' + std::string(8 * 3, ' ') + ' ' +
                                 std::string(8 * 3, ' ') + "  |AB." + std::string(29 * 2, ' ') + "|\n";
    EXPECT_EQ(expected, Log::hexDump("AB\n", 3));

    // An independent rendering of the same rows.
    std::string bytes;
    for (int i = 0; i < 70; ++i) bytes += static_cast<char>(i * 7 + 20);
    const char* oracle = R"(
import sys
data = sys.stdin.buffer.read()
out = ''
for i in range(0, len(data), 32):
    out += '%04d)' % i
    for j in range(32):
        if j % 8 == 0: out += ' '
        out += ' %02x' % data[i + j] if i + j < len(data) else '   '
    out += '  |'
    for j in range(32):
        if i + j < len(data):
            out += chr(data[i + j]) if 33 <= data[i + j] <= 126 else '.'
        else:
            out += '  '
    out += '|\n'
sys.stdout.write(out)
)";
    for (int length : {1, 31, 32, 33, 64, 70}) {
        const std::string dump = Log::hexDump(bytes.data(), length);
        EXPECT_EQ(test::runPython(oracle, bytes.substr(0, static_cast<size_t>(length))).output, dump)
            << length;
    }
    const std::string full = Log::hexDump(bytes.data(), 32);
    EXPECT_EQ(142u, full.size());
    EXPECT_EQ(std::string::npos, Log::hexDump(bytes.data(), 33).find("0064)"));
    EXPECT_NE(std::string::npos, Log::hexDump(bytes.data(), 33).find("\n0032)"));
}

TEST(LogTest, PrintfWritesStandardOutputWithoutARecord) {
    test::ScopedRecordingSink log;
    testing::internal::CaptureStdout();
    Log::printf("plain %d\n", 5);
    EXPECT_EQ("plain 5\n", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(log->records().empty());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
