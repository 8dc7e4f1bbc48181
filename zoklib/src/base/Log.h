#ifndef QUORVEX_BASE_LOG_H
#define QUORVEX_BASE_LOG_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace base {

class LogSink;

// The logging front end. Every call builds one record for a trace area and
// a level and hands it to the sinks; the front end filters nothing, each
// sink decides what it shows.
class Log {
public:
    enum Level { Console = -1, Trace = 10, Debug = 20, Info = 30, Warn = 40, Error = 50, Fatal = 60 };

    // "trace" ... "fatal"; "" for the console level and any other number.
    static const char* logLevelName(int level);

    // Identifiers that structured records carry; set by the system data store.
    static int64_t getXid();
    static int64_t getAppId();
    static int64_t getSessionId();
    static void setXid(int64_t xid);
    static void setAppId(int64_t appId);
    static void setSessionId(int64_t sessionId);

    // One log record. Records with a type are structured records (playback,
    // start-up, network and instrumentation events).
    class Message {
    public:
        // Stamped with both clocks and the writing thread.
        Message(const TraceArea& area, int level, const std::string& type);
        Message();

        // An empty value sets nothing and keeps what is there.
        void setTag(const std::string& key, const std::string& value);
        // Bytes of the text and of every tag's key and value.
        int size() const;
        // "<seconds> type=<type>,sev=<level>[,msg=<text>][,<key>=<value>...]".
        std::string toString() const;
        // Strips trailing newlines, tags a structured record with the
        // identifiers and the SDK version, and dispatches it on this thread.
        void send();

        typedef std::pair<std::string, std::string> Tag;
        static Tag stringTag(const std::string& key, const std::string& value);
        static Tag intTag(const std::string& key, int value);
        static Tag int64Tag(const std::string& key, int64_t value);
        static Tag floatTag(const std::string& key, float value);
        static Tag doubleTag(const std::string& key, double value);
        static Tag pointerTag(const std::string& key, const void* value);

        Time time;  // wall clock
        Time monoTime;
        const TraceArea* area;
        int level;
        std::string text;
        std::map<std::string, std::string> tags;
        std::string type;
        std::string threadName;  // empty unless a runtime Thread wrote it
        unsigned long threadId;
        bool marked;  // for the log upload; nothing here sets it

    private:
        Message(const TraceArea* area, int level, const std::string& type);
    };

    // Collects text with the stream operators and sends one record when it
    // is flushed or ends. The usual statement is
    //     Log::warn(TRACE_HTTP) << "status " << code;
    class stream {
    public:
        stream(const TraceArea& area, int level, const std::string& type);
        // Takes over the pending record and the text collected so far.
        stream(stream&& other);
        stream(const stream&) = delete;
        stream& operator=(const stream&) = delete;
        ~stream();

        template <typename T>
        stream& operator<<(const T& value) {
            begin();
            m_buffer << value;
            return *this;
        }
        stream& operator<<(std::ostream& (*manipulator)(std::ostream&));
        stream& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

        // Starts a record unless one is pending.
        void begin();
        stream& tag(const Message::Tag& tag);
        void setType(const std::string& type);
        // Sends the pending record; later output starts a new one.
        void flush();

    private:
        friend std::ostream& operator<<(std::ostream& out, const stream& s);

        const TraceArea* m_area;
        int m_level;
        std::string m_type;
        std::unique_ptr<Message> m_pending;
        std::ostringstream m_buffer;
    };

    // printf-style records, one per level.
    static void console(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void trace(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void debug(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void info(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void warn(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Only the level differs from error: the process goes on.
    static void fatal(const TraceArea& area, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Streams of the level of their name.
    static stream console(const TraceArea& area);
    static stream debug(const TraceArea& area);
    static stream info(const TraceArea& area);
    static stream warn(const TraceArea& area);
    static stream error(const TraceArea& area);
    static stream fatal(const TraceArea& area);

    // Straight to standard output, flushed; no record, no sink.
    static void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Rows of 32 bytes: offset, hexadecimal and printable characters.
    static std::string hexDump(const void* bytes, int length);

    // Sinks and the message sender (LogSink.cpp). Direct sinks are called on
    // the logging thread for every record; queued sinks on the sender's
    // thread for the records that pass its level, or on the logging thread
    // for every record while no sender runs.
    static void addSink(const std::shared_ptr<LogSink>& sink, bool queued);
    // A start that can fail before it sets up its log: from hold (when the
    // process has no sink then) to release, warnings and errors that no sink
    // would receive (a few dozen) are kept; release hands them to the sinks
    // there are by then.
    static void holdEarlyRecords();
    static void releaseEarlyRecords();
    // The queued entry first when the sink is in both sets.
    static void removeSink(const std::shared_ptr<LogSink>& sink);
    static void dispatch(const Message& message);
    static void deliver(const Message& message, bool queued);
    static void startMessageSender();
    // Delivers what is still queued and waits for the sender's thread.
    // Not for queued sinks: the sender's thread cannot wait for itself.
    static void stopMessageSender();
    // The running sender's level, and the level every later sender starts
    // with (info until set).
    static void setMessageSenderLevel(int level);

    class ConsoleSink;
    class LogFileSink;
};

// The pending record's text form; nothing when no record is pending.
std::ostream& operator<<(std::ostream& out, const Log::stream& s);

}  // namespace base
}  // namespace quorvex

#endif
