// The UI debug console against a real UI application whose loop runs on a
// thread of the test: lines written into a pipe as the console's input, the
// log records and key events they give, the command table, the dumps and
// the console's output files.
#include "VelmarConsole.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleDumps.h"
#include "ConsoleSupport.h"
#include "DumpFiles.h"
#include "KeyEvent.h"
#include "LogRecorder.h"
#include "PosixEventLoop.h"
#include "Screen.h"
#include "Style.h"
#include "TempDir.h"
#include "TextLayout.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "VelmarConsoleSink.h"
#include "WaitFor.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;

struct SeenKey {
    int type;
    int key;
    std::string text;
    bool repeat;
    Clock::time_point at;
};

// Records the key events that reach the script side.
class ConsoleTestApplication : public VelmarApplication {
public:
    ConsoleTestApplication() : VelmarApplication(0, nullptr) {}
    void sendInputEvent(const InputEvent& event) override {
        const auto* key = dynamic_cast<const KeyEvent*>(&event);
        if (!key) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.push_back({event.type(), key->key(), key->text(), key->repeat(), Clock::now()});
        m_changed.notify_all();
    }
    std::vector<SeenKey> waitForKeys(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_keys.size() >= count; });
        return m_keys;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SeenKey> m_keys;
};

// The application, built, run and deleted on a UI thread of its own. The
// application's own console (standard input) is left unregistered: the
// tests' consoles read pipes.
class UiThread {
public:
    UiThread() {
        std::promise<void> built;
        m_thread = std::thread([&] {
            m_app = new ConsoleTestApplication;
            base::Log::ConsoleSink::removeCommandHandler(m_app->console()->handler());
            std::shared_ptr<PosixEventLoop> loop = m_app->eventLoop();
            built.set_value();
            loop->run();
            delete m_app;
        });
        built.get_future().wait();
    }
    ~UiThread() {
        m_app->eventLoop()->quit();
        m_thread.join();
    }
    ConsoleTestApplication& app() { return *m_app; }

    // Runs the call on the UI thread and waits for it.
    template <typename F>
    auto run(F call) -> decltype(call()) {
        using R = decltype(call());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(call));
        std::future<R> result = task->get_future();
        m_app->postEvent(std::make_shared<Call>([task] { (*task)(); }));
        return result.get();
    }

private:
    class Call : public VelmarEvent {
    public:
        explicit Call(std::function<void()> call) : m_call(std::move(call)) {}
        void run() override { m_call(); }

    private:
        std::function<void()> m_call;
    };

    ConsoleTestApplication* m_app = nullptr;
    std::thread m_thread;
};

// The lines the UI thread reported as executed, in order.
std::vector<std::string> executedLines(const quorvex::test::RecordingSink& sink) {
    std::vector<std::string> lines;
    for (const std::string& text : sink.texts(TRACE_LOG)) {
        if (text.compare(0, 10, "Executed: ") != 0) continue;
        // "Executed: <line>: hh:mm:ss.mmm"
        lines.push_back(text.substr(10, text.size() - 10 - 14));
    }
    return lines;
}

// The log keeps a record's text without its final newline.
std::string logged(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
    for (const std::string& text : texts)
        if (text == logged(wanted)) return true;
    return false;
}

class VelmarConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        DumpFiles::setDirectory(m_dumps.path() + "/dumps");
        ASSERT_EQ(0, pipe(m_input));
        m_console = std::make_shared<VelmarConsole>(m_input[0]);
    }
    void TearDown() override {
        m_console->stop();
        m_console.reset();
        closeInput();
        close(m_input[0]);
        DumpFiles::setDirectory(std::string());
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(ssize_t(bytes.size()), write(m_input[1], bytes.data(), bytes.size()));
    }
    void closeInput() {
        if (m_input[1] >= 0) close(m_input[1]);
        m_input[1] = -1;
    }
    // Closes the input, waits for the reader to end and for the UI thread to
    // have run everything it was given.
    void finishInput() {
        closeInput();
        m_console->Wait(base::Time(0));
        ui.run([] {});
    }

    quorvex::test::TempDir m_dumps;
    UiThread ui;
    quorvex::test::ScopedRecordingSink log;
    int m_input[2] = {-1, -1};
    std::shared_ptr<VelmarConsole> m_console;
};

TEST_F(VelmarConsoleTest, LinesFromTheInputRunOnTheUiThread) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> executed;
        const char* logged;  // a text some record must have, or null
    } cases[] = {
        {"one command", {"/views\n"}, {"/views"}, "No views!\n"},
        {"abbreviation", {"/vi\n"}, {"/vi"}, "No views!\n"},
        {"repeat the last line", {"/views\n/\n"}, {"/views", "/views"}, nullptr},
        {"an empty line after a command logs once", {"/help\n\n\n"}, {"/help", ""}, nullptr},
        // Right after the empty line above: nothing was executed last.
        {"repeat as the first line runs the empty line",
         {"/\n/help\n"},
         {"/help"},
         "/help -- This helpful document!"},
        {"carriage return kept", {"/help\r\n"}, {"/help\r"}, nullptr},
        {"line split across reads", {"/he", "lp\n"}, {"/help"}, nullptr},
        {"several lines in one read", {"/help\n/views\n"}, {"/help", "/views"}, nullptr},
        {"last line without newline never runs", {"/help\n/views"}, {"/help"}, nullptr},
        {"ambiguous abbreviation", {"/l\n"}, {"/l"}, "Ambiguous commandline: l"},
        {"script line", {"1+1\n"}, {"1+1"}, "Result:\nundefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        quorvex::test::ScopedRecordingSink records;
        m_console->Start();
        for (const std::string& chunk : c.chunks) {
            send(chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        finishInput();
        EXPECT_EQ(c.executed, executedLines(*records));
        if (c.logged) {
            std::vector<std::string> texts = records->texts(TRACE_UI_ENGINE);
            for (const std::string& text : records->texts(TRACE_JAVASCRIPT)) texts.push_back(text);
            EXPECT_TRUE(contains(texts, c.logged)) << records->lines();
        }
    }
}

TEST_F(VelmarConsoleTest, ExactlyOneChunkWaitsForMoreInputBeforeSplitting) {
    m_console->Start();
    // 1023 characters and the newline: one full read.
    const std::string line = "/" + std::string(1022, 'x');
    send(line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ui.run([] {});
    EXPECT_TRUE(executedLines(*log).empty());
    send("/help\n");
    finishInput();
    EXPECT_EQ((std::vector<std::string>{line, "/help"}), executedLines(*log));
}

TEST_F(VelmarConsoleTest, StopEndsTheReaderWhileTheInputStaysOpen) {
    const struct {
        const char* name;
        std::string pending;
    } cases[] = {
        {"nothing written", ""},
        {"a partial line", "/hel"},
        {"exactly one chunk, waiting for more", std::string(1023, 'y') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_console->Start();
        if (!c.pending.empty()) send(c.pending);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto began = Clock::now();
        m_console->stop();
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    }
}

// The kernel's number of the system call the thread waits in, -1 while it
// runs.
long waitingIn(const std::string& task) {
    std::ifstream syscall("/proc/self/task/" + task + "/syscall");
    std::string number;
    syscall >> number;
    return number.empty() || number == "running" ? -1 : std::stol(number);
}

// The system id of the one thread with this name, empty without one.
std::string taskNamed(const std::string& name) {
    std::string found;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            if (std::getline(comm, text) && text == name) found = entry->d_name;
        }
        closedir(tasks);
    }
    return found;
}

// A read that blocks after the poll announced input: the poll finds a byte,
// and the terminal (set to wait for 255 bytes, or 25.5 s after the last)
// holds the read for more. A bounded stop returns at its bound all the same,
// and the stop after the reader has ended still closes everything.
TEST_F(VelmarConsoleTest, ABoundedStopReturnsWhileTheReaderIsStuckInARead) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(0, grantpt(terminal));
    ASSERT_EQ(0, unlockpt(terminal));
    const int input = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(input, 0) << std::strerror(errno);
    termios settings{};
    ASSERT_EQ(0, tcgetattr(input, &settings));
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 255;
    settings.c_cc[VTIME] = 255;
    ASSERT_EQ(0, tcsetattr(input, TCSANOW, &settings));
    m_console = std::make_shared<VelmarConsole>(input);
    m_console->Start();
    std::string reader;
    ASSERT_TRUE(quorvex::test::waitFor([&] { return !(reader = taskNamed("VELMAR_CONSOLE")).empty(); }));
    ASSERT_EQ(1, write(terminal, "x", 1));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return waitingIn(reader) == SYS_read; }));

    auto stopped = std::async(std::launch::async, [this] { return m_console->stop(base::Time(200)); });
    const bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "stop waited on for the stuck reader";
    // The rest of the bytes end the read; the reader then sees the stop.
    const std::string rest(254, 'x');
    ASSERT_EQ(ssize_t(rest.size()), write(terminal, rest.data(), rest.size()));
    EXPECT_FALSE(stopped.get());
    EXPECT_TRUE(m_console->stop());
    EXPECT_EQ(base::Thread::Joined, m_console->GetState());
    close(input);
    close(terminal);
}

TEST_F(VelmarConsoleTest, QuitEndsReadingAndStillRuns) {
    m_console->Start();
    send("/quit\n/help\n");
    // The reader stops after the line that holds "/quit"'s read; nothing
    // more is read once it has seen it.
    m_console->Wait(base::Time(0));
    ui.run([] {});
    EXPECT_TRUE(m_console->ended());
    const std::vector<std::string> executed = executedLines(*log);
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ("/quit", executed[0]);
}

TEST_F(VelmarConsoleTest, OtherThreadsWaitForTheUiThreadsAnswer) {
    // Another console (telnet) passes lines in from its own thread.
    std::string reply;
    EXPECT_TRUE(base::Log::ConsoleSink::handleCommand("/help", reply));
    EXPECT_FALSE(base::Log::ConsoleSink::handleCommand("/nosuchcommand", reply));
    EXPECT_EQ((std::vector<std::string>{"/help", "/nosuchcommand"}), executedLines(*log));
    EXPECT_EQ("/nosuchcommand", m_console->lastLine());
    // On the UI thread the line runs at once and is not reported.
    EXPECT_TRUE(ui.run([] {
        std::string output;
        return base::Log::ConsoleSink::handleCommand("/help", output);
    }));
    EXPECT_EQ(2u, executedLines(*log).size());
}

// The reader, the UI thread and two other consoles at once; then a stop
// while the input stays open. Meant for the race detector as much as for
// the counts.
TEST_F(VelmarConsoleTest, ReaderUiAndOtherThreadsAtOnce) {
    constexpr int kLines = 20;
    m_console->Start();
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t) {
        others.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                std::string reply;
                base::Log::ConsoleSink::handleCommand("/repeat", reply);
            }
        });
    }
    for (int i = 0; i < kLines; ++i) send("/views\n");
    for (std::thread& other : others) other.join();
    // The reader's lines all arrive before the marker line does.
    send("/lines\n");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && !contains(executedLines(*log), "/lines"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> executed = executedLines(*log);
    EXPECT_EQ(kLines, std::count(executed.begin(), executed.end(), "/views"));
    EXPECT_EQ(2 * kLines, std::count(executed.begin(), executed.end(), "/repeat"));
    const auto began = Clock::now();
    m_console->stop();
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

TEST_F(VelmarConsoleTest, CommandDispatch) {
    const struct {
        const char* line;
        bool handled;
        const char* logged;  // in UI_ENGINE, or null
    } cases[] = {
        {"/", false, nullptr},
        {"/   ", false, nullptr},
        {"", false, nullptr},
        {"/nosuch", false, nullptr},
        {"/l", false, "Ambiguous commandline: l"},
        {"/g", true, nullptr},
        {"/repeat", true, nullptr},
        {"/key", false, nullptr},
        {"/grab 123456", false, nullptr},
        {"/update 123456", false, nullptr},
        {"/se", true, "/se <cache|thread|debug|screen>"},
        {"/set cache disk", true, "Cache: disk: Disabled"},
        {"/set cache", true, "/set cache <memory|disk|surface> <capacity>"},
        {"/set thread NO_SUCH_THREAD 5", true, "Cannot find thread: NO_SUCH_THREAD"},
        {"/set screen bogus x", true, "Cannot find format type: bogus"},
        {"/overlay 10,20+30x40", true, "Creating overlay: [10,20+30x40]"},
        {"/overlay [1,2+3x4]", true, "Creating overlay: [1,2+3x4]"},
        {"/overlay clear", true, "Creating overlay: [0,0+0x0]"},
        {"/text", true, "/text [widget]"},
        {"/text 123456", true, "Widget not found!"},
        {"/views", true, "No views!\n"},
        {"/gc", true, "Collected garbage, 0kB freed\n"},
        {"/memory js", true, "JSHeap: ******\n\n******\n"},
        {"// a b", true, "\n\n\n\n\n\n\na b \n"},
        {"//", true, "\n\n\n\n\n\n\n \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        quorvex::test::ScopedRecordingSink records;
        const std::string line = c.line;
        EXPECT_EQ(c.handled, ui.run([&] { return m_console->executeCommand(line); }));
        if (c.logged) {
            EXPECT_TRUE(contains(records->texts(TRACE_UI_ENGINE), c.logged)) << records->lines();
        }
    }
}

TEST_F(VelmarConsoleTest, HelpListsTheRowsWithHelpText) {
    ui.run([&] { return m_console->executeCommand("/help"); });
    const std::vector<std::string> lines = log->texts(TRACE_UI_ENGINE);
    ASSERT_EQ(34u, lines.size());
    EXPECT_EQ("/memory -- Dump memory information", lines.front());
    EXPECT_EQ("/views -- Display information about <widget>", lines[12]);
    EXPECT_EQ("// -- Draws a handy line separator, useful for debugging", lines.back());
}

TEST_F(VelmarConsoleTest, CommandlineHidesSecrets) {
    const std::string saved = VelmarConfiguration::values.userPassword;
    VelmarConfiguration::values.userPassword = "pass-word-kept-secret";
    ui.run([&] { return m_console->executeCommand("/commandline"); });
    VelmarConfiguration::values.userPassword = saved;
    const std::string text = log->joined(TRACE_SYSTEM);
    EXPECT_NE(std::string::npos, text.find("Commandline: ")) << text;
    EXPECT_NE(std::string::npos, text.find("--user-password")) << text;
    EXPECT_EQ(std::string::npos, text.find("pass-word-kept-secret")) << text;
}

TEST_F(VelmarConsoleTest, KeysAreInjectedAsPressAndRelease) {
    EXPECT_TRUE(ui.run([&] { return m_console->executeCommand("/key a,0x1b,left"); }));
    const std::vector<SeenKey> keys = ui.app().waitForKeys(6);
    const struct {
        int type;
        int key;
        const char* text;
    } expected[] = {{1, 65, "a"}, {2, 65, "a"}, {1, 27, ""}, {2, 27, ""}, {1, 37, ""}, {2, 37, ""}};
    ASSERT_EQ(6u, keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(expected[i].type, keys[i].type) << i;
        EXPECT_EQ(expected[i].key, keys[i].key) << i;
        EXPECT_EQ(expected[i].text, keys[i].text) << i;
        EXPECT_FALSE(keys[i].repeat) << i;
    }
}

TEST_F(VelmarConsoleTest, KeyNames) {
    const struct {
        const char* word;
        int key;
        const char* text;
    } cases[] = {
        {"up", 38, ""},   {"down", 40, ""},  {"left", 37, ""},   {"right", 39, ""},
        {"end", 35, ""},  {"home", 36, ""},  {"f1", 112, ""},    {"f9", 120, ""},
        {"f12", 123, ""}, {"enter", 13, ""}, {"select", 13, ""}, {"0x41", 65, ""},
        {"b", 66, "b"},   {"7", 55, "7"},    {"%", 0, "%"},      {"hello", 72, "hello"},
    };
    for (const auto& c : cases) {
        const ConsoleKey key = consoleKey(c.word);
        EXPECT_EQ(c.key, key.key) << c.word;
        EXPECT_EQ(c.text, key.text) << c.word;
    }
}

TEST_F(VelmarConsoleTest, KeyRepeatSendsRepeatsOnTheTimerThenReleases) {
    const auto began = Clock::now();
    EXPECT_TRUE(ui.run([&] { return m_console->executeCommand("/key up 3 200"); }));
    const std::vector<SeenKey> keys = ui.app().waitForKeys(4);
    ASSERT_EQ(4u, keys.size());
    const struct {
        int type;
        bool repeat;
    } expected[] = {{1, false}, {1, true}, {1, true}, {2, false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(38, keys[i].key) << i;
        EXPECT_EQ(expected[i].type, keys[i].type) << i;
        EXPECT_EQ(expected[i].repeat, keys[i].repeat) << i;
    }
    using std::chrono::milliseconds;
    // The first repeat after the repeat delay (120 ms), the second and the
    // release the repeat interval (200 ms) later.
    EXPECT_GE(keys[1].at - began, milliseconds(110));
    EXPECT_GE(keys[2].at - keys[1].at, milliseconds(190));
    EXPECT_LT(keys[3].at - keys[2].at, milliseconds(100));
    const std::vector<std::string> texts = log->texts(TRACE_UI_ENGINE);
    EXPECT_TRUE(contains(texts, "Send Key:  [38] (2/3)")) << log->lines();
    EXPECT_TRUE(contains(texts, "Send Key:  [38] (3/3)")) << log->lines();
}

TEST_F(VelmarConsoleTest, RawInputEscapeSequences) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<int> keys;
        const char* printed;
    } cases[] = {
        {"split escape sequence", {"\x1b", "[B"}, {40}, "Handled: 40 (0x42)\n"},
        {"arrows",
         {"\x1b[A\x1b[C\x1b[D"},
         {38, 39, 37},
         "Handled: 38 (0x41)\nHandled: 39 (0x43)\nHandled: 37 (0x44)\n"},
        {"carriage return", {"\r"}, {13}, "Handled: 13 (0xd)\n"},
        {"letter", {"x"}, {}, "Unhandled: 0x78\n"},
        {"escape then letter", {"\x1bx"}, {}, "Unhandled: 0x78\n"},
        {"unknown sequence", {"\x1b[Z"}, {}, "Unhandled: 0x5a\n"},
        {"empty", {""}, {}, ""},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarConsole::CommandHandler handler(m_console.get());
        testing::internal::CaptureStdout();
        for (const std::string& chunk : c.chunks) EXPECT_TRUE(handler.handleRaw(chunk));
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
        const size_t wanted = before + 2 * c.keys.size();
        ui.run([] {});
        const std::vector<SeenKey> keys = ui.app().waitForKeys(wanted, 2000);
        ASSERT_EQ(wanted, keys.size());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(1, keys[before + 2 * i].type);
            EXPECT_EQ(c.keys[i], keys[before + 2 * i].key);
            EXPECT_EQ(2, keys[before + 2 * i + 1].type);
        }
        before = wanted;
    }
}

TEST_F(VelmarConsoleTest, ViewsDumpAndPositionCheck) {
    std::shared_ptr<Widget> root = Widget::create(900);
    std::shared_ptr<Widget> inside = Widget::create(901);
    std::shared_ptr<Widget> offLeft = Widget::create(902);
    std::shared_ptr<Widget> grandchild = Widget::create(903);
    ui.run([&] {
        root->setRect(0, 0, 200, 100);
        root->setClip(false);
        inside->setRect(10, 10, 50, 50);
        offLeft->setRect(-5, 10, 20, 200);
        grandchild->setRect(1, 1, 5, 5);
        root->addChild(inside);
        root->addChild(offLeft);
        inside->addChild(grandchild);
        ui.app().screen()->setRoot(root);
    });
    const struct {
        const char* line;
        std::vector<std::string> logged;  // UI_ENGINE warnings in order
        size_t dumped;                    // widget lines (errors)
    } cases[] = {
        {"/views", {"Views: 4\n"}, 4},
        {"/views -0", {"Views: 1\n"}, 1},
        {"/views -1", {"Views: 3\n"}, 3},
        {"/views 901", {"Views: 2\n"}, 2},
        {"/views check", {}, 0},
        {"/views onscreen", {"Views: 4\n"}, 4},
        {"/views check onscreen",
         {offLeft->dump(false) + " is off the left!\n", offLeft->dump(false) + " is off the bottom!\n"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        quorvex::test::ScopedRecordingSink records;
        const std::string line = c.line;
        EXPECT_TRUE(ui.run([&] { return m_console->executeCommand(line); }));
        size_t dumped = 0;
        std::vector<std::string> warnings;
        for (const base::Log::Message& record : records->records()) {
            if (record.area != &TRACE_UI_ENGINE) continue;
            if (record.level == base::Log::Error)
                ++dumped;
            else
                warnings.push_back(record.text + "\n");
        }
        EXPECT_EQ(c.dumped, dumped) << records->lines();
        EXPECT_EQ(c.logged, warnings) << records->lines();
    }
    ui.run([&] { ui.app().screen()->setRoot(nullptr); });
}

TEST(ConsoleDumpsTest, TextLayoutDump) {
    auto style = std::make_shared<Style>();
    style->family = "Sans";
    style->size = 20;
    style->weight = 0;
    style->variant = 1;
    style->color = Color{0x11, 0x22, 0x33, 0xff};
    style->underline = true;
    style->maxLines = 2;
    style->truncation.position = Style::Truncation::Right;
    style->shadow.offsetX = 2;
    style->shadow.offsetY = 3;
    TextLayout layout;
    layout.style = style;
    layout.bounds = Rect{1, 2, 30, 40};
    TextLayoutLine line;
    line.rect = Rect{0, 0, 30, 20};
    line.firstChar = 0;
    line.lastChar = 4;
    TextLayoutRun text;
    text.text = "abc";
    text.rect = Rect{0, 0, 20, 20};
    text.style = style;
    text.firstChar = 0;
    text.lastChar = 2;
    TextLayoutRun ellipsis = text;
    ellipsis.text = "...";
    ellipsis.kind = TextLayoutRun::Ellipsis;
    ellipsis.firstChar = 3;
    ellipsis.lastChar = 4;
    line.runs = {text, ellipsis};
    layout.lines = {line};
    std::ostringstream out;
    dumpTextLayout(out, layout);
    const std::string font = "Style {(Sans, 20, Bold: no, Variant: italic) ([112233ff], U:1, S:0)}";
    EXPECT_EQ(
        "\nText layout - lines: 1 [1,2+30x40]\n"
        "Style {" +
            font +
            ", (richText=0, lineHeight=2147483647, maxLines=2, wrap=0), (Shadow ([2,3], color=[000000ff])), "
            "(Truncation (end, ellipsis=|...|)), (Edge effect (none, width=0, [000000ff], [000000ff]))}\n"
            "[01] Runs: 2 [0,0+30x20] (0 - 4)\n"
            "   |abc| [0,0+20x20] (0 - 2) T " +
            font +
            "\n"
            "   |...| [0,0+20x20] (3 - 4) E " +
            font + "\n",
        out.str());
    EXPECT_EQ("[2]    ", indentPrefix(2));
    EXPECT_EQ("[-1,2+3x4]", rectToString(Rect{-1, 2, 3, 4}));
}

TEST(ConsoleSupportTest, DumpOptions) {
    const struct {
        const char* word;
        const char* text;
        int32_t number;
        int32_t index;
    } cases[] = {
        {"0x1f", "", 31, -1},    {"12", "", 0, 12},     {"\"abc\"", "abc", 0, -1},
        {"\"\"", "\"\"", 0, -1}, {"abc", "abc", 0, -1}, {"9z", "", 0, 9},
    };
    for (const auto& c : cases) {
        DiskCache::DumpOptions options;
        parseDumpOption(options, c.word);
        EXPECT_EQ(c.text, options.text) << c.word;
        EXPECT_EQ(c.number, options.number) << c.word;
        EXPECT_EQ(c.index, options.index) << c.word;
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Console output files land in the private dump directory under their base
// name, keep a non-empty predecessor as ".bak", and never write through a
// link planted under the name.
TEST(ConsoleSupportTest, OutputFilesStayInThePrivateDirectory) {
    quorvex::test::TempDir base;
    const std::string directory = base.path() + "/dumps";
    DumpFiles::setDirectory(directory);
    const std::string outside = base.path() + "/outside";
    { std::ofstream(outside) << "precious"; }
    auto writeTo = [](const std::string& path, const std::string& text) {
        FILE* file = openWithBackup(path);
        if (!file) return false;
        std::fputs(text.c_str(), file);
        std::fclose(file);
        return true;
    };
    ASSERT_TRUE(writeTo("/tmp/sample", "one"));
    struct stat info;
    ASSERT_EQ(0, lstat(directory.c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    EXPECT_EQ("one", fileText(directory + "/sample"));
    // The earlier, non-empty file becomes the backup.
    ASSERT_TRUE(writeTo("sample", "two"));
    EXPECT_EQ("two", fileText(directory + "/sample"));
    EXPECT_EQ("one", fileText(directory + "/sample.bak"));
    // A path that climbs out is reduced to its last name.
    ASSERT_TRUE(writeTo("../../outside", "three"));
    EXPECT_EQ("three", fileText(directory + "/outside"));
    EXPECT_EQ("precious", fileText(outside));
    // A link under the name is moved aside, not followed.
    ASSERT_EQ(0, symlink(outside.c_str(), (directory + "/linked").c_str()));
    ASSERT_TRUE(writeTo("linked", "four"));
    EXPECT_EQ("precious", fileText(outside));
    EXPECT_EQ(0, lstat((directory + "/linked").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // An empty file needs no backup.
    { std::ofstream(directory + "/empty"); }
    ASSERT_TRUE(writeTo("empty", "five"));
    EXPECT_NE(0, access((directory + "/empty.bak").c_str(), F_OK));
    // Names that are no file name open nothing.
    EXPECT_EQ(nullptr, openWithBackup("/tmp/"));
    EXPECT_EQ(nullptr, openWithBackup(".."));
    DumpFiles::setDirectory(std::string());
}

TEST_F(VelmarConsoleTest, GrabAndSampleWriteIntoTheDumpDirectory) {
    const quorvex::test::TempDir& base = m_dumps;
    std::shared_ptr<Widget> root = Widget::create(910);
    ui.run([&] {
        root->setRect(0, 0, 40, 30);
        ui.app().screen()->setRoot(root);
    });
    EXPECT_TRUE(ui.run([&] { return m_console->executeCommand("/grab 910"); }));
    EXPECT_TRUE(ui.run([&] { return m_console->executeCommand("/sample /etc/evil"); }));
    const std::string js = fileText(base.path() + "/dumps/widget_0.js");
    EXPECT_EQ(0u, js.find("// Widget(910:")) << js;
    EXPECT_NE(std::string::npos, js.find("zoka.isReady ? makeScene() : zoka.init();\n")) << js;
    // The picture as a PNG file beside it.
    EXPECT_EQ(0u, fileText(base.path() + "/dumps/widget_0.img").find("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ("", fileText(base.path() + "/dumps/evil"));
    EXPECT_EQ(0, access((base.path() + "/dumps/evil").c_str(), F_OK));
    ui.run([&] { ui.app().screen()->setRoot(nullptr); });
}

TEST(VelmarConsoleSinkTest, PrintsOnlyWhileTheConsoleExists) {
    auto console = std::make_shared<VelmarConsole>(-1);
    VelmarConsoleSink sink(console);
    testing::internal::CaptureStdout();
    sink.write(base::Log::Warn, "while alive\n");
    console.reset();
    sink.write(base::Log::Warn, "after the console\n");
    EXPECT_EQ("while alive\n", testing::internal::GetCapturedStdout());
}

// A program that reads the runtime's standard output through a pipe (the
// framework's driver, scripts/run) gets each record as it is written, not
// when stdio's buffer fills or the process ends.
TEST(VelmarConsoleSinkTest, ARecordReachesAPipeAtOnce) {
    auto console = std::make_shared<VelmarConsole>(-1);
    VelmarConsoleSink sink(console);
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    sink.write(base::Log::Warn, "a record\n");
    pollfd reader{pipeEnds[0], POLLIN, 0};
    const int ready = poll(&reader, 1, 10000);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(pipeEnds[1]);
    char text[64] = {};
    const ssize_t got = ready == 1 ? read(pipeEnds[0], text, sizeof text - 1) : 0;
    close(pipeEnds[0]);
    EXPECT_EQ(1, ready) << "the record stayed in stdio's buffer";
    EXPECT_EQ("a record\n", std::string(text, got > 0 ? size_t(got) : 0));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
