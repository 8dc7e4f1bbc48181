#ifndef QUORVEX_NET_TELNETSERVER_H
#define QUORVEX_NET_TELNETSERVER_H

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "RateLimitedCount.h"
#include "TelnetConnection.h"
#include "Thread.h"
#include "Time.h"
#include "ZokIpAddr.h"

namespace quorvex {
namespace net {

// The telnet debug console: one thread ("TELNET_SERVER") that listens on a
// TCP port and serves every client (a TelnetConnection, which receives the
// log and runs console commands) from one poll loop. The console is for a
// developer on the device, so it listens on the loopback address unless its
// owner names another. Every local process can reach that port, so the
// clients are few, MAX_CONNECTIONS, and a client that says nothing cannot
// keep its place: it is closed when it has made no request (its hello, or
// any other line) within its hello time-out, or, after that, when it has
// sent nothing for its idle time-out. A client's place counts against its
// source: its local user (the owner of its socket), or its address when it
// is on another host. A newcomer that finds every place taken takes the
// place of a client of the source holding most, when that source holds more
// than the newcomer's: at once, whatever that client does, so that another
// user's clients, however active or many, never keep the developer out.
// Else it takes the place of a client of a source holding as many as its
// own once that client has been silent for a while. Either way the one
// taken is silent longest (one that never made a request before one that
// did). Past that a client is closed as soon as it is accepted. A spare
// descriptor is kept for when the process has none left: a client then is
// taken with it and closed at once, and the listening socket stays. A
// listening socket that breaks is made anew; only failures in a row, with
// no listening in between, end the console. Refusals and dropped silent
// clients are logged as counts, a line per second.
//
// Use: construct, Start, and at shutdown stop and release it; the
// destructor waits for the thread, and the thread ends every connection.
class TelnetServer : public base::Thread {
public:
    static constexpr int MAX_LISTEN_FAILURES = 6;
    static constexpr uint64_t LISTEN_RETRY_MS = 3000;
    // Clients served at once.
    static constexpr size_t MAX_CONNECTIONS = 4;
    static constexpr uint64_t REFUSAL_LOG_INTERVAL_MS = 1000;
    // What a refused client, or one whose place a newcomer took, reads
    // before its socket closes.
    static constexpr char REFUSAL_TEXT[] = "Too many telnet clients\n";
    // How long a client may stay silent before its first request and
    // after its last input, and how long before a newcomer may take its
    // place.
    static constexpr uint64_t HELLO_TIMEOUT_MS = 10000;
    static constexpr uint64_t EVICTABLE_AFTER_MS = 2000;
    static constexpr uint64_t IDLE_TIMEOUT_MS = 30 * 60 * 1000;
    // Accepting rests this long when the process has no descriptor left and
    // no spare either.
    static constexpr uint64_t ACCEPT_PAUSE_MS = 100;
    struct Limits {
        uint64_t helloTimeoutMs;
        uint64_t evictableAfterMs;
        uint64_t idleTimeoutMs = IDLE_TIMEOUT_MS;
        uint64_t listenRetryMs = LISTEN_RETRY_MS;
    };

    // port 0 listens on a port the system picks (see waitListening).
    explicit TelnetServer(uint16_t port, const ZokIpAddr& address = ZokIpAddr("127.0.0.1"));
    TelnetServer(uint16_t port, const ZokIpAddr& address, const Limits& limits);
    // Stops the thread if needed and waits for it; closes the listening socket.
    ~TelnetServer() override;

    void Run() override;
    // Any thread: asks the server thread to end; a second call does nothing.
    void stop();
    // Any thread: wakes the server thread so that it looks at its
    // connections again (output waits, a connection is to close). Never
    // blocks.
    void wake();
    bool isStopping() const { return m_stopping; }

    // Any thread: waits until the server listens and returns its port; 0
    // when the time-out passed or the server ended without listening.
    uint16_t waitListening(const base::Time& timeout);
    // Any thread: the clients served now.
    size_t connectionCount() const { return m_connectionCount; }

private:
    enum Wake { WOKEN, STOP, FAILED };

    bool startListening();
    // Reads every wake-up byte waiting.
    Wake readWake();
    void accept();
    void serve(const std::vector<pollfd>& fds);
    void reap();
    void end(const std::shared_ptr<TelnetConnection>& connection);
    // With no descriptor left: takes one waiting client on the spare
    // descriptor and closes it; false when there was no spare.
    bool refuseWithSpare();
    // The monotonic time at which a client's silence ends it.
    uint64_t silenceDeadline(const TelnetConnection& connection) const;
    // The earliest silence deadline; 0 without clients.
    uint64_t nextSilenceDeadline() const;
    // Closes the clients whose silence deadline has passed.
    void closeSilent(uint64_t now);
    // Whom a client's place counts against: its local user, for a client on
    // this host, else its address.
    static int64_t sourceOf(int fd, const sockaddr_in& peer);
    size_t placesOf(int64_t source) const;
    // Makes room for a newcomer of the source: false when no client may give
    // up its place to it.
    bool makeRoom(int64_t source, uint64_t now);
    void countSilentDrop();
    void logRefusals(uint64_t count);
    void logSilentDrops(uint64_t count);
    void setListening(uint16_t port);

    const uint16_t m_port;
    const ZokIpAddr m_address;
    const Limits m_limits;
    int m_listenSocket = -1;
    TelnetWakePipe m_wakePipe;
    std::atomic<bool> m_stopping{false};
    bool m_bindFailureLogged = false;
    int m_listenFailures = 0;
    // No listening is tried before then (monotonic ms).
    uint64_t m_listenRetryAt = 0;
    int m_acceptFailures = 0;
    int m_spare = -1;
    // Without a spare, accepting waits until then (monotonic ms).
    uint64_t m_acceptPausedUntil = 0;
    // Touched only by the server thread.
    std::vector<std::shared_ptr<TelnetConnection>> m_connections;
    std::atomic<size_t> m_connectionCount{0};
    base::RateLimitedCount m_refusals{REFUSAL_LOG_INTERVAL_MS};
    base::RateLimitedCount m_silentDrops{REFUSAL_LOG_INTERVAL_MS};

    // The port while listening, for waitListening.
    base::Mutex m_listenMutex{MutexRank_Unranked, "TelnetListen"};
    base::ConditionVariable m_listenCondition;
    uint16_t m_listeningPort = 0;
    bool m_ended = false;
};

}  // namespace net
}  // namespace quorvex

#endif
