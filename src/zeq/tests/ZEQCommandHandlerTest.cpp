#include "ZEQCommandHandler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Log;
using base::Variant;
using test::RecordingConnection;
using test::Widget;

typedef std::vector<std::string> Words;

// A line as the console hands it over: handled, and the reply.
std::pair<bool, std::string> console(const std::string& line) {
    std::string reply;
    const bool handled = Log::ConsoleSink::handleCommand(line, reply);
    return {handled, reply};
}

TEST(ZEQWordSplitTest, Table) {
    struct Case {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/zeq zoka m", {"/zeq", "zoka", "m"}},
        {"/zeq\tzoka \t  m  ", {"/zeq", "zoka", "m"}},
        {"/zeq zoka s \"a b\"", {"/zeq", "zoka", "s", "\"a b\""}},
        {"a\"b c\"d e", {"a", "\"b c\"", "d", "e"}},
        {"\"\"", {"\"\""}},
        {"x \"\"y", {"x", "\"\"", "y"}},
        {"x \"unclosed rest  of\tline", {"x", "\"unclosed rest  of\tline"}},
        {"x\"", {"x", "\""}},
        {"\"a\"\"b\"", {"\"a\"", "\"b\""}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.words, ZEQ::CommandHandler::splitWords(c.line)) << c.line;
}

class ZEQCommandHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.hub->init());
        fixture.stripSystemObjects();
        widget = std::make_shared<Widget>("w");
        ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
        connection = fixture.connect("ui");
    }

    test::HubFixture fixture;
    std::shared_ptr<Widget> widget;
    std::shared_ptr<RecordingConnection> connection;
};

TEST_F(ZEQCommandHandlerTest, ObjectCommandReplies) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"/zeq zoka", "usage: zeq <object> <method|property> [arguments|value]"},
        {"/zeq zoka.w", "usage: zeq <object> <method|property> [arguments|value]"},
        {"/zeq zoka.none colour", "zeq: could not find object zoka.none"},
        {"/zeq zoka.w colour", "zeq: zoka.w.colour = red"},
        {"/zeq zoka.w size", "zeq: zoka.w.size = 3"},
        {"/zeq zoka.w size 4 5", "zeq: too many arguments (try fewer)"},
        {"/zeq zoka.w sync", "zeq: unhandled command /zeq zoka.w sync"},
        {"/zeq zoka.w nothing x", "zeq: unhandled command /zeq zoka.w nothing x"},
        {"/zeq zokaroot x", "zeq: could not find object zokaroot"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::make_pair(true, std::string(c.reply)), console(c.line)) << c.line;
    widget->failingGetters = true;
    EXPECT_EQ(std::make_pair(true, std::string("zeq: failed to get property zoka.w.title")),
              console("/zeq zoka.w title"));
    for (const char* other : {"/zeq zok", "/zeq  zoka.w colour", "zeq zoka.w colour", "/log", " /logfile"})
        EXPECT_EQ(std::make_pair(false, std::string()), console(other)) << other;
    // Nothing was posted: the connection holds only its sync (markers, root
    // and widget).
    EXPECT_EQ(4u, connection->writeCount());
}

TEST_F(ZEQCommandHandlerTest, ObjectCommandsPostRequestsWithFlagsZero) {
    struct Case {
        const char* line;
        const char* reply;
        const char* event;  // what the object answers
    } cases[] = {
        {"/zeq zoka.w colour \"blue\"", "zeq: set property zoka.w.colour", "SetProperty zoka.w colour blue"},
        {"/zeq zoka.w size 12", "zeq: set property zoka.w.size", "SetProperty zoka.w size 12"},
        {"/zeq zoka.w echo hello", "zeq: invoke method zoka.w.echo()", "Event zoka.w echoed hello"},
        // Quotes stay part of a method argument.
        {"/zeq zoka.w echo \"two words\" extra", "zeq: invoke method zoka.w.echo()",
         "Event zoka.w echoed \"two words\""},
        {"/zeq zoka.w echo", "zeq: invoke method zoka.w.echo()", "Method zoka.w echo value"},
    };
    size_t written = connection->writeCount();
    for (const Case& c : cases) {
        EXPECT_EQ(std::make_pair(true, std::string(c.reply)), console(c.line)) << c.line;
        connection->waitForWrites(++written);
        EXPECT_EQ(c.event, connection->lines().back()) << c.line;
    }
    EXPECT_EQ(std::make_pair(true, std::string("zeq: invoke method zoka.w.pair()")),
              console("/zeq zoka.w pair one"));
    connection->waitForWrites(written);
    // Arguments without a word are left out. The pair method answers
    // nothing, and the pool may run it after a later request: wait for its
    // call itself.
    quorvex::test::waitFor([&] { return !widget->lastRequest().isNull(); });
    EXPECT_EQ(Variant(Variant::StringMap{{"first", "one"}, {"method", "pair"}, {"object", "zoka.w"}}),
              widget->lastRequest());
}

// The log-file commands, with the hub's own log file in the data folder.
class LogFileCommandTest : public ZEQCommandHandlerTest {
protected:
    std::string logged(const std::string& line) {
        test::ScopedRecordingSink log;
        EXPECT_EQ(std::make_pair(true, std::string()), console(line)) << line;
        return log->joined(TRACE_ZEQ);
    }
    std::string folder() { return fixture.settings.data.path(); }
};

TEST_F(LogFileCommandTest, StatusMarksAndClearWithoutALogFile) {
    EXPECT_EQ("LOGFILE:  [0]\n", logged("/logfile"));
    EXPECT_EQ("", logged("/logfile clear"));
    EXPECT_EQ("", fixture.hub->logFileName());
    EXPECT_EQ("** LOGFILE MARK *** [1] (/logfile mark)\n", logged("/logfile mark"));
    EXPECT_EQ("** LOGFILE MARK *** [2] (/logfile  mark  words after it)\n",
              logged("/logfile  mark  words after it"));
    EXPECT_EQ("LOGFILE:  [2]\n", logged("/logfile"));
}

TEST_F(LogFileCommandTest, NewNamesArePlainFilesInTheLogFolder) {
    EXPECT_EQ("", logged("/logfile session.log"));
    EXPECT_EQ(folder() + "/session.log", fixture.hub->logFileName());
    EXPECT_EQ("LOGFILE: " + folder() + "/session.log [0]\n", logged("/logfile"));
    for (const char* refused :
         {"/logfile ../escape.log", "/logfile /tmp/abs.log", "/logfile ..", "/logfile ."}) {
        EXPECT_EQ("LOGFILE: " + folder() + "/session.log [0]\n", logged(refused)) << refused;
        EXPECT_EQ(folder() + "/session.log", fixture.hub->logFileName());
    }
    // A symbolic link in the folder is not followed.
    const std::string target = fixture.settings.data.write("target.txt", "keep me");
    ASSERT_EQ(0, symlink(target.c_str(), (folder() + "/link.log").c_str()));
    test::ScopedRecordingSink log;
    EXPECT_EQ(std::make_pair(true, std::string()), console("/logfile link.log"));
    EXPECT_EQ("Can't open " + folder() + "/link.log for writing\n", log->joined(TRACE_LOG));
    EXPECT_EQ("LOGFILE:  [0]\n", log->joined(TRACE_ZEQ));
    EXPECT_EQ("keep me", fixture.settings.data.read("target.txt"));
}

// A console names only a new file: one it did not make (here a device's
// provisioning file) is neither written nor emptied, and "clear" empties
// only the hub's own.
TEST_F(LogFileCommandTest, AConsoleNameOpensOnlyANewFileAndClearEmptiesOnlyThat) {
    const std::string provisioning = "esn=SDK-1\nkpe=AAECAwQFBgcICQoLDA0ODw==\n";
    fixture.settings.data.write("provisioning", provisioning);
    EXPECT_EQ("", logged("/logfile fresh.log"));
    {
        test::ScopedRecordingSink log;
        EXPECT_EQ(std::make_pair(true, std::string()), console("/logfile provisioning"));
        EXPECT_EQ("Can't open " + folder() + "/provisioning for writing\n", log->joined(TRACE_LOG));
        EXPECT_EQ("LOGFILE:  [0]\n", log->joined(TRACE_ZEQ));
    }
    EXPECT_EQ("", fixture.hub->logFileName());
    EXPECT_EQ("", logged("/logfile clear"));
    Log::warn(TRACE_ZEQ, "a record after the refusal");
    test::waitForQueuedDelivery();
    EXPECT_EQ(provisioning, fixture.settings.data.read("provisioning"));

    // Existing now, fresh.log is refused too.
    EXPECT_EQ("LOGFILE:  [0]\n", logged("/logfile fresh.log"));
    EXPECT_EQ("", fixture.hub->logFileName());
    // A file the console made is the hub's own: "clear" starts it again.
    EXPECT_EQ("", logged("/logfile other.log"));
    Log::warn(TRACE_ZEQ, "a record before the clear");
    test::waitForQueuedDelivery();
    EXPECT_NE(std::string::npos, fixture.settings.data.read("other.log").find("a record before the clear"));
    EXPECT_EQ("", logged("/logfile clear"));
    test::waitForQueuedDelivery();
    EXPECT_EQ(folder() + "/other.log", fixture.hub->logFileName());
    EXPECT_EQ(std::string::npos, fixture.settings.data.read("other.log").find("a record before the clear"));
}

TEST_F(LogFileCommandTest, ClearStartsTheBaseFileAgainAfterARollover) {
    const uint64_t saved = Log::LogFileSink::rolloverThreshold();
    Log::LogFileSink::setRolloverThreshold(2000);
    EXPECT_EQ("", logged("/logfile roll.log"));
    quorvex::test::TempDir& data = fixture.settings.data;
    for (int i = 0; data.read("roll.log1").empty(); ++i) {
        ASSERT_LT(i, 200);
        Log::warn(TRACE_ZEQ, "filler record %d", i);
        test::waitForQueuedDelivery();
    }
    EXPECT_GT(data.read("roll.log").size(), 2000u);
    EXPECT_EQ("", logged("/logfile clear"));
    test::waitForQueuedDelivery();
    EXPECT_LT(data.read("roll.log").size(), 500u);
    EXPECT_EQ(folder() + "/roll.log", fixture.hub->logFileName());
    Log::LogFileSink::setRolloverThreshold(saved);
}

TEST_F(LogFileCommandTest, TwoConsolesAtOnce) {
    const int marks = ZEQ::logFileMarks();
    std::vector<std::thread> consoles;
    for (int c = 0; c < 2; ++c) {
        consoles.emplace_back([c] {
            for (int i = 0; i < 40; ++i) {
                std::string reply;
                Log::ConsoleSink::handleCommand(
                    i % 2 ? "/logfile mark"
                          : "/logfile c" + std::to_string(c) + "-" + std::to_string(i) + ".log",
                    reply);
                Log::ConsoleSink::handleCommand("/logfile", reply);
            }
        });
    }
    for (std::thread& thread : consoles) thread.join();
    EXPECT_EQ(marks + 40, ZEQ::logFileMarks());
    const std::string name = fixture.hub->logFileName();
    EXPECT_TRUE(name == folder() + "/c0-38.log" || name == folder() + "/c1-38.log") << name;
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
