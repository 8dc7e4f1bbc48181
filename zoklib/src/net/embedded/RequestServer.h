#ifndef QUORVEX_NET_REQUESTSERVER_H
#define QUORVEX_NET_REQUESTSERVER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "RateLimitedCount.h"
#include "RequestHead.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

// A small HTTP/1.1 server for ports that face the whole network: one event
// loop reads every connection, a few workers run the handler on complete
// requests only, so that no peer holds a worker or a blocking read. Each
// connection is a state machine with its own limits: a count per client
// address and in all, a short time for the head and a longer one for the
// whole request, bounded head and body sizes; a connection beyond the count
// per address is closed at once, and when all are taken the one quiet
// longest (a slow head, a reply's lingering end) makes room first.
// Refusals are logged as rate-limited counts. A spare descriptor is kept
// for when the process has none left: a connection then is taken with it
// and closed at once, rather than left for the next pass.
//
// Every reply ends its connection ("Connection: close"): after it has gone
// out the server stops sending, reads what is left for a moment and closes.
// A handler may instead take the connection's descriptor for itself
// (an upgrade to another protocol).
class RequestServer {
public:
    struct Settings {
        // Connections open at once, from one client address and in all.
        size_t connectionsPerSource = 6;
        size_t maxConnections = 256;
        // From the accept: until the head is complete, and until the whole
        // request is.
        uint64_t headTimeoutMs = 3000;
        uint64_t requestTimeoutMs = 10000;
        // For a reply to go out.
        uint64_t writeTimeoutMs = 10000;
        // Reply bytes one client address may leave untaken, summed over its
        // connections; past it the reply of that address that has waited
        // longest is dropped with its connection (one reply alone may be
        // larger). 0: no such limit.
        size_t outputBytesPerSource = 0;
        size_t maxHeadBytes = 8192;
        uint64_t maxBodyBytes = 4096;
        // Threads that run the handler, and complete requests that may wait
        // for one; past those a request is answered 503.
        size_t workers = 4;
        size_t queueLimit = 32;
        // Where refusals are counted.
        const TraceArea* area = &TRACE_NETWORK;
    };

    // One complete request, on the worker that runs the handler.
    class Exchange {
    public:
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

        const RequestHead& head() const { return m_head; }
        const std::string& method() const { return m_head.method; }
        // The target's path, percent-decoded (a "+" stays), without its
        // query; empty when the target is no path.
        const std::string& path() const { return m_path; }
        // Null without a query; else the text after "?".
        const std::string* query() const { return m_hasQuery ? &m_query : nullptr; }
        // The first field of that name (any case), or null.
        const char* header(const char* name) const;
        const std::string& body() const { return m_body; }
        // The stream ended before the body it announced: body() holds what came.
        bool truncated() const { return m_truncated; }
        // What the client sent after this request and the server had read
        // already: the start of a pipelined next one.
        const std::string& following() const { return m_following; }
        // IPv4 addresses, most significant byte first.
        uint32_t remoteIp() const { return m_remoteIp; }
        int remotePort() const { return m_remotePort; }
        uint32_t localIp() const { return m_localIp; }
        int localPort() const { return m_localPort; }

        // The whole reply; the connection ends once it has gone out. At most
        // once, and not after detach.
        void respond(std::string reply);
        // Takes the connection from the server: from here on the caller owns
        // the descriptor (non-blocking) and closes it. -1 after respond.
        int detach();

    private:
        friend class RequestServer;
        Exchange() = default;

        RequestServer* m_server = nullptr;
        uint64_t m_id = 0;
        int m_socket = -1;
        bool m_finished = false;
        bool m_handedBack = false;
        RequestHead m_head;
        std::string m_path;
        std::string m_query;
        bool m_hasQuery = false;
        std::string m_body;
        bool m_truncated = false;
        std::string m_following;
        uint32_t m_remoteIp = 0;
        int m_remotePort = 0;
        uint32_t m_localIp = 0;
        int m_localPort = 0;
    };

    // Runs on a worker; an exchange the handler neither answers nor takes
    // is closed without a reply.
    typedef std::function<void(Exchange&)> Handler;

    RequestServer();
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // listening: "port" (every IPv4 address) or "a.b.c.d:port" entries
    // separated by commas; port 0 lets the system choose. False (nothing
    // started) for another text or a port that cannot be had.
    bool start(const std::string& listening, const Settings& settings, Handler handler);
    // Any thread but a worker: closes every connection the server holds and
    // waits for the workers' handlers to return.
    void stop();
    bool isRunning() const { return m_running; }
    // From a handler that detached a connection and answered it itself, to
    // keep it open: the loop takes the descriptor back and reads its next
    // request as it does a new connection's (counted, with its own time-outs),
    // from the bytes already received. Closed when the server is full or
    // stopping.
    void readNext(int socket, std::string received);
    // The first listening port as bound; 0 while stopped.
    int port() const { return m_ports.empty() ? 0 : m_ports.front(); }

    // The bare reply of a status, "Connection: close" and no body.
    static std::string statusReply(int status);
    static const char* reasonPhrase(int status);

private:
    struct Connection;
    // Refusals, logged as counts: at once, then at most one line per 10 s.
    struct Refusals {
        explicit Refusals(const char* what) : what(what) {}
        const char* what;
        base::RateLimitedCount count{10000};
    };

    struct Completion {
        uint64_t id;
        enum Kind { Reply, Detached, Closed, Resumed } kind;
        // The reply, or for Resumed the bytes received.
        std::string reply;
        // For Resumed: the descriptor handed back.
        int socket = -1;
    };

    void loop();
    void work();
    void acceptFrom(int listener);
    // With every connection taken: closes the one that has been quiet
    // longest while its request comes or after its reply; false when none
    // may go.
    bool evictIdlest();
    // Counts the connection against its source and the total and starts
    // reading it; null (the descriptor closed) when a count is full.
    Connection* admit(int socket, const sockaddr_in& peer);
    void resume(int socket, const std::string& received, uint64_t now);
    // With no descriptor left: takes one waiting connection on the spare
    // descriptor and closes it; false when there was none to take, or no
    // spare.
    bool refuseWithSpare(int listener);
    // Reads what the connection holds; false when it is gone.
    bool readFrom(Connection& connection, uint64_t now);
    // Takes bytes of the stream: 1 when the request wants more, 0 when it is
    // dispatched or refused, -1 when the connection is gone.
    int take(Connection& connection, const char* data, size_t length, uint64_t now);
    void dispatch(Connection& connection, uint64_t now);
    void startReply(Connection& connection, std::string reply, uint64_t now);
    // Writes what is pending; false when the connection is gone.
    bool flush(Connection& connection);
    // Closes the source's connections whose replies have waited longest
    // until what it leaves untaken is within its limit; never keep's.
    void limitOutputOf(uint32_t source, uint64_t keep);
    void drain(Connection& connection, uint64_t now);
    void close(uint64_t id);
    void takeCompletions(uint64_t now);
    // From a worker: false when the loop has ended and takes it no more.
    bool complete(Completion completion);
    void wakeLoop();
    void refuse(Refusals& refusals);
    // The loop: logs counts whose interval is over; the milliseconds until
    // the next is due, or -1.
    int logDueRefusals();

    Settings m_settings;
    Handler m_handler;
    bool m_running = false;
    std::vector<int> m_listeners;
    std::vector<int> m_ports;
    int m_wake[2] = {-1, -1};
    int m_spare = -1;
    // Without a spare, accepting waits until then (a monotonic ms time).
    uint64_t m_acceptPausedUntil = 0;
    std::thread m_loop;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_jobsReady;
    std::deque<std::unique_ptr<Exchange>> m_jobs;
    std::vector<Completion> m_completions;
    bool m_stopping = false;
    bool m_loopDone = false;

    // The loop's own.
    std::map<uint64_t, std::unique_ptr<Connection>> m_connections;
    std::map<uint32_t, size_t> m_perSource;
    uint64_t m_nextId = 1;
    // Counts every connect and read, ordering the connections' last ones.
    uint64_t m_heard = 0;
    Refusals m_overCap{"Connections closed at once, over the count per client or in all"};
    Refusals m_evicted{"Connections closed to make room, quiet longest when all were taken"};
    Refusals m_timedOut{"Connections closed, their request not complete in time"};
    Refusals m_refused{"Requests refused (malformed, too large or busy)"};
    Refusals m_noDescriptor{"Connections refused, no descriptor left"};
    Refusals m_overOutput{"Replies dropped, their client leaving too many bytes untaken"};
};

}  // namespace net
}  // namespace quorvex

#endif
