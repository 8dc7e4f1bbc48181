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

#include "ProxyCertificates.h"
#include "ProxyConnection.h"
#include "RateLimitedCount.h"
#include "RequestHead.h"

namespace quorvex {
namespace application {
namespace http {

// The proxy's tunnels once their CONNECT is granted. One event loop waits
// for every tunnel's TLS handshake and then for each request inside it,
// head and body, so that a tunnel holds no thread while its client is
// silent or slow; a few workers serve complete requests only, and a local
// user's requests take at most half of them. Tunnels are counted per local
// user (the owner of the client's socket) and in all. A newcomer beyond its
// user's count takes the place of that user's tunnel quiet longest; with
// every place taken, the quietest tunnel of the user holding most gives
// way. A tunnel being served, or whose request waits for a worker, is kept;
// when none may go, the newcomer is refused. Each wait has its time: the
// handshake and each next head the head time, a request's body the request
// time. Refusals are logged as rate-limited counts.
class ProxyTunnels {
public:
    struct Settings {
        size_t perUser = 32;
        size_t total = 128;
        uint64_t headTimeoutMs = 3000;
        uint64_t requestTimeoutMs = 30000;
        size_t workers = 10;
        // Head and body of one request.
        size_t capacity = 131072;
    };
    // One request of a tunnel, on a worker: the head (empty when it could
    // not be parsed), its framing and its body. True when the tunnel goes
    // on; false when it is to end (the worker has answered, or not).
    typedef std::function<bool(net::ProxyConnection& client, const std::string& origin,
                               const net::RequestHead& head, const net::BodyFraming& framing,
                               const std::string& body)>
        Serve;

    ProxyTunnels();
    ~ProxyTunnels();
    ProxyTunnels(const ProxyTunnels&) = delete;
    ProxyTunnels& operator=(const ProxyTunnels&) = delete;

    bool start(const Settings& settings, Serve serve);
    // Any thread but a worker: ends every tunnel and waits for the workers.
    void stop();

    // From the thread that granted a CONNECT, before anything was answered:
    // takes the client's descriptor (non-blocking) of the local user, to
    // answer "200 Connection established" and run a tunnel to origin
    // ("https://host[:port]") with the host's certificate. False when it is
    // refused (or stopping): the descriptor stays the caller's, to answer.
    bool open(int socket, int64_t user, std::shared_ptr<SSLProxyCertificatePair> certificate,
              const std::string& origin);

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

    void loop();
    void work();
    struct Counted {
        explicit Counted(const char* what) : what(what) {}
        const char* what;
        base::RateLimitedCount count{10000};
    };

    void admit(Opening& opening);
    // The tunnel that gives way to a newcomer of the user, or null.
    Tunnel* giveWayTo(int64_t user);
    // Drives the tunnel as far as what has come allows; false when it ended.
    bool advance(Tunnel& tunnel);
    // Hands complete requests to the workers, as far as their users' shares
    // allow.
    void dispatchReady();
    void close(uint64_t id);
    void takeCompletions();
    void wakeLoop();
    void count(Counted& counted);

    Settings m_settings;
    Serve m_serve;
    bool m_running = false;
    int m_wake[2] = {-1, -1};
    std::thread m_loop;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_jobsReady;
    std::deque<Tunnel*> m_jobs;
    std::vector<Opening> m_openings;
    std::vector<Completion> m_completions;
    bool m_stopping = false;

    // The loop's own.
    std::map<uint64_t, std::unique_ptr<Tunnel>> m_tunnels;
    std::map<int64_t, size_t> m_perUser;
    std::map<int64_t, size_t> m_servingPerUser;
    std::deque<uint64_t> m_ready;
    uint64_t m_nextId = 1;
    uint64_t m_heard = 0;
    Counted m_refused{"Tunnels refused, their user's or every place taken by tunnels that may not go"};
    Counted m_gaveWay{"Tunnels closed to make room, quiet longest"};
    Counted m_timedOut{"Tunnels closed, their handshake or request not complete in time"};
    Counted m_failedHandshakes{"Tunnels closed, their TLS handshake failed"};
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
