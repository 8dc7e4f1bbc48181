#ifndef QUORVEX_VELMAR_VELMARCONSOLE_H
#define QUORVEX_VELMAR_VELMARCONSOLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "ConsoleSink.h"
#include "Mutex.h"
#include "Thread.h"
#include "Variant.h"
#include "VelmarPlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarConsoleProcessEvent;

// The UI engine's debug console: a thread that reads lines typed on
// standard input and hands each to the UI thread, where the console sink
// offers it to every command handler. The UI application owns it; its
// handler also takes the lines of other consoles (telnet) and moves them to
// the UI thread.
class VelmarConsole : public base::Thread, public std::enable_shared_from_this<VelmarConsole> {
public:
    // The console's command handler, registered with the console sink. Held
    // by the console; the sink holds it weakly.
    class CommandHandler : public base::Log::ConsoleSink::CommandHandler {
    public:
        explicit CommandHandler(VelmarConsole* console) : m_console(console) {}
        // On the UI thread the line runs at once; from any other thread it
        // goes through the console's line path and the caller waits for the
        // UI thread's answer.
        bool handleCommand(const std::string& line, std::string& output) override;
        // Raw terminal input (the telnet console's raw mode).
        bool handleRawInput(const std::string& text) override { return handleRaw(text); }
        // Carriage return and the cursor keys' escape sequences become key
        // presses; an escape sequence may be split across calls. True for
        // every text.
        bool handleRaw(const std::string& text);

    private:
        void injectKey(int key, unsigned char byte);

        VelmarConsole* const m_console;
        int8_t m_escape = 0;  // 0, 27 after ESC, 91 after ESC [
    };

    // One row of the command table.
    struct Command {
        int id;
        const char* name;
        const char* help;
    };
    // The commands in table order, ending with {-1, nullptr, nullptr}.
    static const Command commands[];

    // Reads standard input.
    VelmarConsole();
    // Reads the descriptor instead (tests); it stays open and the caller's.
    explicit VelmarConsole(int inputFd);
    ~VelmarConsole() override;

    // The reading loop (the console thread).
    void Run() override;
    // Posts one line to the UI thread: "/" repeats the last line, "/quit"
    // also ends reading. Empty when no application exists. Any thread.
    std::shared_ptr<VelmarConsoleProcessEvent> handleLine(const std::string& line);
    // Wakes the reading thread and joins it, waiting at most bound (0: for
    // as long as it takes); once it has ended, closes the wake-up pipe.
    // False when the reader is still running after the bound: a read may
    // block after the poll (another process sharing the input took the
    // bytes, a terminal waits for more). Any thread; again after a false.
    bool stop(const base::Time& bound = base::Time(0));
    // Runs one line; true when handled. UI thread.
    bool executeCommand(const std::string& line);

    // The last non-empty line that went through handleLine, and whether
    // reading has been told to end. Any thread.
    std::string lastLine() const;
    bool ended() const;
    const std::shared_ptr<CommandHandler>& handler() const { return m_handler; }

    // Lines whose first word is not a command go to the script engine, and
    // only in debug builds: a production console runs no typed scripts.
    static bool scriptLinesAccepted();
    // A typed script's value: the UI's script engine evaluates the text as
    // "CONSOLE" (through the debugger while the page is held) and converts
    // the result down to depth. Null without a running engine and when the
    // script throws. UI thread.
    static base::Variant evaluateScript(const std::string& text, int depth);
    // The debugger's commands (ids 29 to 37) and "versions" (38), with the
    // line's words. UI thread.
    static void scriptCommand(int id, const std::vector<std::string>& args);

private:
    // Splits the complete lines off the buffer and hands them on.
    void takeLines(std::string& buffer);
    void setEnded();

    const int m_input;
    mutable base::Mutex m_lineMutex{MutexRank_Unranked, "VelmarConsoleLine"};
    std::string m_lastLine;
    bool m_ended = false;
    int m_pipe[2] = {-1, -1};
    base::Mutex m_timerMutex{MutexRank_VelmarConsoleTimer, "VelmarConsoleTimer"};
    std::shared_ptr<CommandHandler> m_handler;
    // Guards the wake-up pipe's descriptors against a second stop.
    base::Mutex m_stopMutex{MutexRank_Unranked, "VelmarConsoleStop"};
    bool m_woken = false;
};

// One console line on its way to the UI thread. The loop holds it until it
// has run; a thread that posted it may hold it too while it waits.
class VelmarConsoleProcessEvent : public VelmarPlatformIntegration::Event {
public:
    VelmarConsoleProcessEvent(std::weak_ptr<VelmarConsole> console, std::string line);

    // Offers the line to the console sink's handlers, logs "Executed: ..."
    // and marks the event done. UI thread.
    void run() override;
    std::string describe() const override { return "VelmarConsoleProcessEvent"; }

    // Waits until the event has run, or until no application is left to run
    // it (then false). Any thread but the UI thread.
    bool wait();
    bool done() const;
    // Valid once done.
    bool handled() const { return m_handled; }
    const std::string& output() const { return m_output; }
    const std::string& line() const { return m_line; }

private:
    std::weak_ptr<VelmarConsole> m_console;
    const std::string m_line;
    std::string m_output;
    mutable base::Mutex m_mutex{MutexRank_Default, "VelmarConsoleProcessEvent"};
    base::ConditionVariable m_condition;
    bool m_done = false;
    bool m_handled = false;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
