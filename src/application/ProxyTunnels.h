#ifndef QUORVEX_APPLICATION_PROXYTUNNELS_H
#define QUORVEX_APPLICATION_PROXYTUNNELS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Admission.h"
#include "ProxyCertificates.h"
#include "ProxyConnection.h"
#include "RateLimitedCount.h"
#include "RequestHead.h"

namespace quorvex {
namespace application {
namespace http {

// The proxy's tunnels once their CONNECT has passed the filter. One event
// loop reaches each tunnel's host (the upstream connect runs on the
// transfers' thread, its outcome comes back here), answers the CONNECT, and
// waits for the tunnel's TLS handshake and then for each request inside
// it, head and body, so that a tunnel holds no thread while its host or its
// client is silent or slow. A local user has at most reachesPerUser
// connects under way, and other users together leave some of the connects'
// places to the proxy's own user (the others wait here for their turn,
// within their time). A few workers make host certificates and set complete
// requests up, and a local user's take at most half of them while they do;
// an answer is then written out elsewhere, and its tunnel waits for it to be
// done. Tunnels are counted per local user (the owner of the client's
// socket) and in all, and other users together leave places to the proxy's
// own user (its own local user, or the administrator), whose count is the
// total: a tunnel waiting on an upstream that never answers is held, and
// may not give way. Who gives way
// is the admission policy's (net::Admission): a newcomer beyond its user's
// count takes the place of that user's tunnel quiet longest; with every
// place taken (or every place other users may have) the quietest tunnel
// that may go to it, never one of the proxy's own user to another's. A
// tunnel whose certificate or request a worker has, or that waits for one,
// is kept; when none may go, the newcomer is refused. Each wait has its
// time: the connect its own, the
// answer to the CONNECT, the handshake and each next head the head time, a
// request's body the request time; a wait that has run out is judged once
// what has come meanwhile is taken, so that a loop running late ends no
// tunnel whose client was in time. Refusals are logged as rate-limited
// counts.
class ProxyTunnels {
public:
    struct Settings {
        // Of another local user than the proxy's own (which may have every
        // place).
        size_t perUser = 32;
        size_t total = 128;
        // Of total, those other local users together leave to the proxy's
        // own user.
        size_t reservedForOwnUser = 32;
        uint64_t headTimeoutMs = 3000;
        uint64_t requestTimeoutMs = 30000;
        size_t workers = 10;
        // Head and body of one request.
        size_t capacity = 131072;
        // The upstream connect of a CONNECT, from its admission: past it the
        // CONNECT is answered 504. Connects under way at once, of a local
        // user and in all (the connects' thread's places), of which other
        // users together leave some to the proxy's own user.
        uint64_t reachTimeoutMs = 12000;
        size_t reachesPerUser = 5;
        size_t reaches = 10;
        size_t reachesReservedForOwnUser = 3;
    };
    // Called once, on any thread, when the tunnel's answer is done: true
    // when the tunnel goes on, false when it is to end.
    typedef std::function<void(bool goOn)> Done;
    // One request of a tunnel, on a worker: the head (empty when it could
    // not be parsed), its framing and its body. The connection is the
    // caller's until done is called (at once or later, from any thread).
    typedef std::function<void(net::ProxyConnection& client, const std::string& origin,
                               const net::RequestHead& head, const net::BodyFraming& framing,
                               const std::string& body, Done done)>
        Serve;
    // Called once, on any thread: 0 when the host was reached, else the
    // status to answer and why.
    typedef std::function<void(int status, const std::string& why)> Reached;
    // How a tunnel's host is reached and its certificate had.
    struct Upstream {
        // Starts the upstream connect for a client of the local user
        // without waiting; its identifier, or 0 when it could not start
        // (reached is then never called).
        std::function<uint32_t(int64_t user, const std::string& host, const std::string& port,
                               Reached reached)>
            reach;
        // Ends a connect under way; returns once its reached has been
        // called.
        std::function<void(uint32_t id)> cancel;
        // On a worker: the host's certificate, or null.
        std::function<std::shared_ptr<SSLProxyCertificatePair>(const std::string& host)> certificate;
        // The whole answer of a refused CONNECT.
        std::function<std::string(int status, const std::string& why, const std::string& origin)> refusal;
    };

    ProxyTunnels();
    ~ProxyTunnels();
    ProxyTunnels(const ProxyTunnels&) = delete;
    ProxyTunnels& operator=(const ProxyTunnels&) = delete;

    bool start(const Settings& settings, Serve serve, Upstream upstream);
    // Any thread but a worker: ends every tunnel and waits for the workers.
    void stop();

    // From the thread that took a CONNECT to host and port (port empty:
    // 443), before anything was answered: takes the client's descriptor
    // (non-blocking) of the local user, to reach the host, answer "200
    // Connection established" (or why not) and run a tunnel to origin
    // ("https://host[:port]") with the host's certificate. False when it is
    // refused (or stopping): the descriptor stays the caller's, to answer.
    bool open(int socket, int64_t user, const std::string& host, const std::string& port,
              const std::string& origin);
    // Tunnels open now, those reaching their host included.
    size_t open() const;
    // A local user as the admission policy's source: the proxy's own user
    // (and the administrator) ranks as the machine's own; an unknown one
    // (-1) is a stranger of its own.
    static net::Admission::Source sourceOf(int64_t user);

private:
    struct Tunnel;
    struct Opening {
        std::unique_ptr<Tunnel> tunnel;
        std::promise<bool> admitted;
    };
    struct Completion {
        uint64_t id;
        bool goOn;
    };
    struct Reach {
        uint64_t id;
        int status;
        std::string why;
    };

    void loop();
    void work();
    struct Counted {
        explicit Counted(const char* what) : what(what) {}
        const char* what;
        base::RateLimitedCount count{10000};
    };

    void admit(Opening& opening);

    // The tunnel that gives way to a newcomer of the user (ofItsOwn: one of
    // its own, the user holding its count), or null.
    Tunnel* giveWayTo(int64_t user, bool ofItsOwn, uint64_t now);
    // Drives the tunnel as far as what has come allows; false when it ended.
    bool advance(Tunnel& tunnel);
    // Starts the connects of waiting tunnels, as far as their users' counts
    // allow.
    void startReaches();
    // The tunnel's connect is over: its user may start another.
    void endReach(Tunnel& tunnel);
    // The tunnel's host was reached (status 0) or not.
    void reached(Tunnel& tunnel, int status, const std::string& why);
    // Answers the CONNECT with a refusal, the tunnel to end once it is out.
    void refuse(Tunnel& tunnel, int status, const std::string& why);
    // Hands complete requests to the workers, as far as their users' shares
    // allow.
    void dispatchReady();
    void close(uint64_t id);
    void takeCompletions();
    void wakeLoop();
    void count(Counted& counted);

    Settings m_settings;
    Serve m_serve;
    Upstream m_upstream;
    bool m_running = false;
    int m_wake[2] = {-1, -1};
    std::thread m_loop;
    std::vector<std::thread> m_workers;

    mutable std::mutex m_mutex;
    std::condition_variable m_jobsReady;
    std::deque<Tunnel*> m_jobs;
    std::vector<Opening> m_openings;
    std::vector<Completion> m_completions;
    // The users of the jobs whose workers are done with them.
    std::vector<int64_t> m_workersFreed;
    std::vector<Reach> m_reached;
    bool m_stopping = false;
    size_t m_open = 0;

    // The loop's own.
    std::map<uint64_t, std::unique_ptr<Tunnel>> m_tunnels;
    // Tunnels by user, in all and of other users.
    net::Admission m_places;
    // Workers by user: from its job's hand-over to the worker's return, not
    // for the answer that goes out after.
    std::map<int64_t, size_t> m_workingPerUser;
    // Connects under way, by user, in all and of other users.
    net::Admission m_reaching;
    // Tunnels waiting for their connect to start, in order.
    std::deque<uint64_t> m_toReach;
    std::deque<uint64_t> m_ready;
    uint64_t m_nextId = 1;
    uint64_t m_heard = 0;
    Counted m_refused{"Tunnels refused, their user's or every place taken by tunnels that may not go"};
    Counted m_gaveWay{"Tunnels closed to make room, quiet longest"};
    Counted m_timedOut{"Tunnels closed, their handshake or request not complete in time"};
    Counted m_failedHandshakes{"Tunnels closed, their TLS handshake failed"};
    Counted m_unreached{"CONNECTs answered with an error, their host not reached in time or at all"};
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
