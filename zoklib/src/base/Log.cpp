#include "Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "StringFormatter.h"
#include "Thread.h"

namespace quorvex {
namespace base {
namespace {

// Read and written without a lock by any thread; 0 means none.
std::atomic<int64_t> xid{0};
std::atomic<int64_t> appId{0};
std::atomic<int64_t> sessionId{0};

const char* const sdkVersion = "4.0.64";

void sendFormatted(const TraceArea& area, int level, const char* format, va_list args) {
    Log::Message message(area, level, std::string());
    message.text = StringFormatter::vformat(format, args);
    message.send();
}

template <typename T>
Log::Message::Tag streamedTag(const std::string& key, const T& value) {
    std::ostringstream text;
    text << value;
    return Log::Message::Tag(key, text.str());
}

}  // namespace

const char* Log::logLevelName(int level) {
    switch (level) {
        case Trace:
            return "trace";
        case Debug:
            return "debug";
        case Info:
            return "info";
        case Warn:
            return "warn";
        case Error:
            return "error";
        case Fatal:
            return "fatal";
        default:
            return "";
    }
}

int64_t Log::getXid() {
    return xid.load(std::memory_order_relaxed);
}
int64_t Log::getAppId() {
    return appId.load(std::memory_order_relaxed);
}
int64_t Log::getSessionId() {
    return sessionId.load(std::memory_order_relaxed);
}
void Log::setXid(int64_t value) {
    xid.store(value, std::memory_order_relaxed);
}
void Log::setAppId(int64_t value) {
    appId.store(value, std::memory_order_relaxed);
}
void Log::setSessionId(int64_t value) {
    sessionId.store(value, std::memory_order_relaxed);
}

Log::Message::Message(const TraceArea& area, int level, const std::string& type)
    : Message(&area, level, type) {}

Log::Message::Message() : Message(nullptr, Trace, std::string()) {}

Log::Message::Message(const TraceArea* area, int level, const std::string& type)
    : time(Time::now()),
      monoTime(Time::mono()),
      area(area),
      level(level),
      type(type),
      threadName(Thread::CurrentThreadName()),
      threadId(Thread::CurrentThreadId()),
      marked(false) {}

void Log::Message::setTag(const std::string& key, const std::string& value) {
    if (!value.empty()) tags[key] = value;
}

int Log::Message::size() const {
    size_t bytes = text.size();
    for (const auto& tag : tags) bytes += tag.first.size() + tag.second.size();
    return static_cast<int>(bytes);
}

std::string Log::Message::toString() const {
    std::string line =
        StringFormatter::format("%llu type=%s,sev=%s", static_cast<unsigned long long>(time.ms() / 1000),
                                type.c_str(), logLevelName(level));
    if (!text.empty()) line += ",msg=" + text;
    for (const auto& tag : tags) line += "," + tag.first + "=" + tag.second;
    return line;
}

void Log::Message::send() {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n') --end;
    text.resize(end);
    if (!type.empty()) {
        const std::pair<const char*, int64_t> identifiers[] = {
            {"xid", getXid()}, {"appid", getAppId()}, {"sessionid", getSessionId()}};
        for (const auto& identifier : identifiers) {
            if (identifier.second != 0 && identifier.second != -1 && !tags.count(identifier.first))
                tags[identifier.first] = std::to_string(identifier.second);
        }
        tags["sdkver"] = sdkVersion;
    }
    dispatch(*this);
}

Log::Message::Tag Log::Message::stringTag(const std::string& key, const std::string& value) {
    return Tag(key, value);
}
Log::Message::Tag Log::Message::intTag(const std::string& key, int value) {
    return streamedTag(key, value);
}
Log::Message::Tag Log::Message::int64Tag(const std::string& key, int64_t value) {
    return streamedTag(key, value);
}
Log::Message::Tag Log::Message::floatTag(const std::string& key, float value) {
    return streamedTag(key, static_cast<double>(value));
}
Log::Message::Tag Log::Message::doubleTag(const std::string& key, double value) {
    return streamedTag(key, value);
}
Log::Message::Tag Log::Message::pointerTag(const std::string& key, const void* value) {
    return streamedTag(key, value);
}

Log::stream::stream(const TraceArea& area, int level, const std::string& type)
    : m_area(&area), m_level(level), m_type(type) {}

Log::stream::stream(stream&& other)
    : m_area(other.m_area),
      m_level(other.m_level),
      m_type(other.m_type),
      m_pending(std::move(other.m_pending)),
      m_buffer(other.m_buffer.str(), std::ios_base::out | std::ios_base::ate) {}

Log::stream::~stream() {
    flush();
}

Log::stream& Log::stream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    begin();
    manipulator(m_buffer);
    return *this;
}

Log::stream& Log::stream::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    begin();
    manipulator(m_buffer);
    return *this;
}

void Log::stream::begin() {
    if (m_pending) return;
    m_pending.reset(new Message(*m_area, m_level, m_type));
    m_buffer.str(std::string());
}

Log::stream& Log::stream::tag(const Message::Tag& tag) {
    begin();
    m_pending->setTag(tag.first, tag.second);
    return *this;
}

void Log::stream::setType(const std::string& type) {
    m_type = type;
    if (m_pending) m_pending->type = type;
}

void Log::stream::flush() {
    if (!m_pending) return;
    std::unique_ptr<Message> message = std::move(m_pending);
    message->text = m_buffer.str();
    message->send();
}

std::ostream& operator<<(std::ostream& out, const Log::stream& s) {
    if (s.m_pending) {
        s.m_pending->text = s.m_buffer.str();
        out << s.m_pending->toString();
    }
    return out;
}

#define ZV_LOG_PRINTF(name, level)                                   \
    void Log::name(const TraceArea& area, const char* format, ...) { \
        va_list args;                                                \
        va_start(args, format);                                      \
        sendFormatted(area, level, format, args);                    \
        va_end(args);                                                \
    }                                                                \
    Log::stream Log::name(const TraceArea& area) {                   \
        return stream(area, level, std::string());                   \
    }

ZV_LOG_PRINTF(console, Console)
ZV_LOG_PRINTF(debug, Debug)
ZV_LOG_PRINTF(info, Info)
ZV_LOG_PRINTF(warn, Warn)
ZV_LOG_PRINTF(error, Error)
ZV_LOG_PRINTF(fatal, Fatal)
#undef ZV_LOG_PRINTF

void Log::trace(const TraceArea& area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sendFormatted(area, Trace, format, args);
    va_end(args);
}

void Log::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

std::string Log::hexDump(const void* data, int length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string dump;
    char cell[16];
    for (int row = 0; row < length; row += 32) {
        std::snprintf(cell, sizeof cell, "%04d)", row);
        dump += cell;
        for (int j = 0; j < 32; ++j) {
            if (j % 8 == 0) dump += ' ';
            if (row + j < length) {
                std::snprintf(cell, sizeof cell, " %02x", bytes[row + j]);
                dump += cell;
            } else {
                dump += "   ";
            }
        }
        dump += "  |";
        for (int j = 0; j < 32; ++j) {
            if (row + j < length) {
                const unsigned char c = bytes[row + j];
                dump += c >= 33 && c <= 126 ? static_cast<char>(c) : '.';
            } else {
                dump += "  ";
            }
        }
        dump += "|\n";
    }
    return dump;
}

}  // namespace base
}  // namespace quorvex
