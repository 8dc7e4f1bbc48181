#ifndef QUILB_CONTAINER_H
#define QUILB_CONTAINER_H

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// What the embedded web server lends a plug-in: its HTTP objects, named
// loggers, locks and the error it expects a plug-in to raise. The server
// process defines every symbol here; a plug-in only declares and calls them.
namespace Container {

// The error a plug-in raises for a failure that ends a request.
class DomainException : public std::runtime_error {
public:
    explicit DomainException(const std::string& what) : std::runtime_error(what) {}
};

// Throws DomainException(text). Never returns.
[[noreturn]] void raiseError(const std::string& text);

template <class T>
using SharedPtr = std::shared_ptr<T>;

// The request URI as the client sent it.
class Uri {
public:
    virtual ~Uri() = default;
    // The path, still percent-encoded, without the query.
    virtual std::string getFile() const = 0;
    // The text after '?', still encoded; empty when there is none.
    virtual std::string getQuery() const = 0;
};

// One request, valid for the duration of the handler call, on the server's
// worker thread that called the handler.
class HttpRequest {
public:
    virtual ~HttpRequest() = default;
    // "GET", "POST" …, as the client wrote it.
    virtual std::string getMethod() const = 0;
    // A server variable ("HTTP_ACCEPT", "REMOTE_ADDR", "REQUEST_METHOD" …):
    // true and value set when the request has it. "REMOTE_OWN" is "1" for
    // the machine's own client (the server's own local user, or the
    // administrator, over loopback) and "0" for any other, another local
    // user's loopback connection included.
    virtual bool getVariable(const std::string& name, std::string& value) const = 0;
    virtual const Uri& getUri() const = 0;
    // The body; reads end at the content length. The server has read it
    // whole before the handler runs: a read never waits on the client.
    virtual std::istream& getInputStream() = 0;
    // Bytes of body announced; 0 without a body; -1 when the length is not
    // known before reading (a chunked body, which quilbhost refuses with
    // 411 before the handler runs).
    virtual long long getContentLength() const = 0;
    // The path below the plug-ins' mount point ("epg2/channels" for
    // "/ws/epg2/channels"), still percent-encoded.
    virtual std::string getPathInfo() const = 0;
};

// The answer to one request. Headers and status are set before
// commitHeaders(); the body stream is written after it.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    virtual void setStatus(int status) = 0;
    virtual std::ostream& getOutputStream() = 0;
    virtual void commitHeaders() = 0;
};

// A named logger. Each line goes to standard error as "<level> <name>: text"
// when its level is at least the process level (the environment variable
// QUILB_LOG_LEVEL: trace, debug, warning, error or none; warning when unset),
// and to the sink when one is set. A line is cut at 4096 bytes. Thread-safe.
class Logger {
public:
    // NONE is a process level only: no line goes to standard error.
    enum Level { TRACE = 0, DEBUG = 1, WARNING = 2, ERROR = 3, NONE = 4 };
    using Sink = std::function<void(Level level, const std::string& name, const std::string& text)>;

    // The logger of that name; the same object on every call.
    static Logger& logger(const std::string& name);
    // Receives every line at or above the sink level (trace by default)
    // whatever the process level; an empty sink removes it.
    static void setSink(Sink sink, Level level = TRACE);
    static void setLevel(Level level);

    bool isTraceEnabled() const;
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const std::string& name() const { return m_name; }
    explicit Logger(std::string name) : m_name(std::move(name)) {}

private:
    void write(Level level, const char* format, va_list args) const;
    std::string m_name;
};

// A lock whose lock() waits at most the server's lock deadline (60 s) and
// then raises DomainException: a stuck holder ends one request, not the
// server.
class Mutex {
public:
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_locked = false;
};

// Holds a Mutex for its lifetime.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

// The clients paired with the TV: only they may change what the TV does
// (schedule, record, tune). Addresses as the server reports "REMOTE_ADDR".
// The server sets the list from its settings; "127.0.0.1" and "::1" until
// then, which stand for the machine's own client only: a loopback client
// whose "REMOTE_OWN" is not "1" is another local user. Thread-safe.
class PairedClients {
public:
    static void set(const std::vector<std::string>& addresses);
    static bool contains(const std::string& address);
};

}  // namespace Container

#endif
