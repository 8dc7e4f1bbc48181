#ifndef QUORVEX_BASE_CONSOLESINK_H
#define QUORVEX_BASE_CONSOLESINK_H

#include <cstdint>
#include <memory>
#include <string>

#include "Log.h"
#include "LogSink.h"
#include "Mutex.h"

namespace quorvex {
namespace base {

// Prints records on standard output, one line (or block of lines) each,
// behind a time, thread and area prefix, optionally in colour. It also
// carries the console commands: debug consoles hand every typed line to
// handleCommand, which offers it to the registered handlers and then to the
// built-in commands "/threads", "/objects", "/time" and "/commandline".
class Log::ConsoleSink : public LogSink {
public:
    class CommandHandler {
    public:
        virtual ~CommandHandler() = default;
        // True when the handler dealt with the line; it appends its answer to
        // reply. It must not add or remove handlers from here.
        virtual bool handleCommand(const std::string& line, std::string& reply) = 0;
        // Raw console input (a partial line, an escape sequence); true when consumed.
        virtual bool handleRawInput(const std::string& input);
    };

    // Relative time prefixes count from the construction of the last sink.
    ConsoleSink();
    ~ConsoleSink() override = default;

    int getLogLevel() const;
    void setLogLevel(int level);

    // Prints a record whose level reaches the sink's or whose area is on.
    void receive(const Log::Message& message) override;
    // Prints a finished text; subclasses print elsewhere.
    virtual void write(int level, const std::string& text);

    static void addCommandHandler(const std::shared_ptr<CommandHandler>& handler);
    static void removeCommandHandler(const std::shared_ptr<CommandHandler>& handler);
    // The handlers in registry order, then the built-in commands; false when
    // nobody dealt with the line, the reply then untouched.
    static bool handleCommand(const std::string& line, std::string& reply);
    static bool handleRawInput(const std::string& input);

private:
    std::string format(const Log::Message& message) const;
    void appendTimePrefix(std::string& line, const Log::Message& message) const;

    // Guards the level and keeps the lines of different threads apart.
    mutable Mutex m_mutex{MutexRank_ConsoleSink, "ConsoleSink"};
    int m_level = Log::Warn;
    // The date part of absolute prefixes for one second, under the mutex.
    mutable uint64_t m_dateSecond = 0;
    mutable std::string m_date;
};

}  // namespace base
}  // namespace quorvex

#endif
