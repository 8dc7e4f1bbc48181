#ifndef QUORVEX_NET_TELNETCONNECTION_H
#define QUORVEX_NET_TELNETCONNECTION_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "Log.h"
#include "LogSink.h"
#include "Mutex.h"
#include "TelnetInputParser.h"
#include "Time.h"

namespace quorvex {
namespace net {

// The self-pipe of the console's thread, which waits in poll for it and its
// sockets. Both ends are non-blocking: a writer never waits, and a full pipe
// already holds a wake-up.
class TelnetWakePipe {
public:
    TelnetWakePipe();
    ~TelnetWakePipe();
    TelnetWakePipe(const TelnetWakePipe&) = delete;
    TelnetWakePipe& operator=(const TelnetWakePipe&) = delete;

    bool valid() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    bool write(char byte);
    // The read's result: 1 with the byte, 0 at end of file, -1 on an error
    // (errno tells), also when no byte is there (EAGAIN).
    int read(char& byte);

private:
    int m_fds[2] = {-1, -1};
};

// One client of the telnet console, served by the console's thread
// (TelnetServer): what the client types is cut into requests
// (TelnetInputParser) and run there, and as a direct log sink the
// connection queues the log lines the client chose (by level and trace
// area). A client costs its socket and this object, no thread.
//
// Writing never blocks a logging thread: the socket is non-blocking, what
// the socket does not take at once waits in a queue of this connection that
// the console's thread drains, and a client whose queue would grow beyond
// MAX_PENDING_BYTES (a client that stopped reading) is dropped.
class TelnetConnection : public base::LogSink {
public:
    static constexpr size_t MAX_PENDING_BYTES = 512 * 1024;

    // Takes the accepted socket, which it makes non-blocking and closes at
    // the end. wake tells the console's thread (from any thread, possibly
    // under this connection's lock) that output waits or that the
    // connection is to close; it must not block. source: whom the console
    // counts the client's place against (see TelnetServer).
    TelnetConnection(int socket, std::function<void()> wake, int64_t source);
    // Closes the socket.
    ~TelnetConnection() override;
    TelnetConnection(const TelnetConnection&) = delete;
    TelnetConnection& operator=(const TelnetConnection&) = delete;

    // The console's thread: the socket, -1 once closed.
    int socket() const { return m_socket; }
    // The console's thread, when the socket is readable: receives once and
    // runs the complete requests; false when the connection is to close
    // (the client left, a line too long, a failed reply).
    bool readInput();
    // The console's thread, when the socket is writable: sends what waits;
    // false when the socket failed.
    bool flushOutput();
    // Any thread: output waits for room in the socket.
    bool hasPendingOutput() const;
    // Any thread: the connection is to close (a failed send, or dropped
    // because its output backed up; overflowed tells which).
    bool isClosing() const { return m_closing; }
    bool overflowed() const;
    // The console's thread: closes the socket; the sink and every call do
    // nothing afterwards, and wake is no longer called.
    void close();
    // The same, telling the client why first when the socket takes the
    // text at once behind what it has been sent.
    void close(const std::string& reason);
    // The console's thread: the client has made a request (its hello, or
    // any other complete line). Until then it is a silent client, which the
    // console closes after a while or to make room.
    bool madeRequest() const { return m_madeRequest; }
    // When the connection was made, on the monotonic clock.
    const base::Time& startTime() const { return m_startTime; }
    // The console's thread: when the client last sent bytes (its connect
    // before it sent any), in ms on the monotonic clock.
    uint64_t lastInputMs() const { return m_lastInputMs; }
    int64_t source() const { return m_source; }

    // Any thread: the log sink operation. Never blocks on the client.
    void receive(const base::Log::Message& message) override;

    // The text a client receives for a record: a time prefix, absolute (the
    // wall clock) or relative to start, then the area, level, type, text and
    // attributes, inner lines indented by a tab, one line break at the end.
    static std::string formatLine(const base::Log::Message& message, const base::Time& start,
                                  bool absoluteTime);

private:
    // Runs the complete requests of the input; false when the connection
    // is to close.
    bool processInput();
    void setThreshold(int level);
    void selectAreas(const std::string& specification);
    bool sendLogLevel();
    bool sendTraceAreas();
    // Queues the bytes behind what is pending and sends what the socket
    // takes; false when the connection is closing or has just been dropped.
    bool send(const std::string& bytes);
    // Under the mutex: sends pending bytes; false on a socket error.
    bool flushPending();
    // Under the mutex: marks the connection closing and wakes the thread.
    void closeSoon(bool overflow);
    bool passes(const base::Log::Message& message) const;

    TelnetInputParser m_input;
    // Serialises writes to the socket and guards the pending output, the
    // threshold, the selected areas and the wake function.
    mutable base::Mutex m_mutex{MutexRank_Unranked, "TelnetMutex"};
    int m_socket;
    std::function<void()> m_wake;
    std::atomic<bool> m_closing{false};
    const base::Time m_startTime;
    std::set<TraceArea*> m_selectedAreas;
    int m_threshold = base::Log::Warn;
    // Output the socket has not taken yet, from m_pendingOffset on.
    std::string m_pending;
    size_t m_pendingOffset = 0;
    bool m_overflowed = false;
    bool m_madeRequest = false;
    uint64_t m_lastInputMs;
    const int64_t m_source;
};

}  // namespace net
}  // namespace quorvex

#endif
