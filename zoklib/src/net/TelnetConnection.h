#ifndef QUORVEX_NET_TELNETCONNECTION_H
#define QUORVEX_NET_TELNETCONNECTION_H

#include <atomic>
#include <cstddef>
#include <set>
#include <string>

#include "Log.h"
#include "LogSink.h"
#include "Mutex.h"
#include "TelnetInputParser.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace net {

class TelnetServer;

// The self-pipe of a console thread, which waits in poll for it and its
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

// One client of the telnet console: a thread that reads what the client
// types and runs it (TelnetInputParser), and a direct log sink that writes
// the log lines the client chose (by level and trace area) to it.
//
// Writing never blocks a logging thread: the socket is non-blocking, what
// the socket does not take at once waits in a buffer of this connection
// that its thread drains, and a client whose buffer would grow beyond
// MAX_PENDING_BYTES (a client that stopped reading) is dropped.
class TelnetConnection : public base::Thread, public base::LogSink {
public:
    static constexpr size_t MAX_PENDING_BYTES = 512 * 1024;

    // Takes the accepted socket, which it makes non-blocking and closes at
    // the end. The server is not owned: it must outlive the thread.
    TelnetConnection(int socket, TelnetServer* server);
    // Stops the thread, waits for it and closes the socket.
    ~TelnetConnection() override;

    void Run() override;
    // Any thread: asks the thread to end; a second call does nothing.
    void stop();
    // Any thread: the log sink operation. Never blocks on the client.
    void receive(const base::Log::Message& message) override;

    // False once the thread's loop has ended; the server then reaps it.
    bool isAlive() const { return m_alive; }
    bool isStopping() const { return m_stopping; }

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
    // takes; false when the client is gone or has just been dropped.
    bool send(const std::string& bytes);
    // Under the mutex: sends pending bytes; false on a socket error.
    bool flushPending();
    bool hasPending() const;
    bool passes(const base::Log::Message& message) const;
    void wakeSelf(char byte);

    TelnetServer* const m_server;
    TelnetInputParser m_input;
    // Serialises writes to the socket and guards the pending output, the
    // threshold and the selected areas.
    mutable base::Mutex m_mutex{MutexRank_Unranked, "TelnetMutex"};
    int m_socket;
    TelnetWakePipe m_wakePipe;
    std::atomic<bool> m_stopping{false};
    const base::Time m_startTime;
    std::set<TraceArea*> m_selectedAreas;
    int m_threshold = base::Log::Warn;
    std::atomic<bool> m_alive{true};
    // Output the socket has not taken yet, from m_pendingOffset on.
    std::string m_pending;
    size_t m_pendingOffset = 0;
    // Set when the client was dropped because its output backed up.
    bool m_overflowed = false;
};

}  // namespace net
}  // namespace quorvex

#endif
