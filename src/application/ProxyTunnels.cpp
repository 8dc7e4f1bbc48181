#include "ProxyTunnels.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Log.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace http {

namespace {

const char kGrant[] = "HTTP/1.0 200 Connection established\r\n\r\n";
constexpr size_t kReadPiece = 16384;

}  // namespace

struct ProxyTunnels::Tunnel {
    // Reaching: the upstream connect waits for its turn or is under way;
    // Certifying: the host's certificate is made on a worker (or waits for
    // one); Refusing: the CONNECT's refusal goes out, and the tunnel ends;
    // Granting: the 200 goes out; then the handshake; then reading a
    // request; Ready: complete, waiting for a worker; Serving: its answer
    // is being set up or written.
    enum State { Reaching, Certifying, Refusing, Granting, Handshaking, Reading, Ready, Serving };

    // A worker or the answer's writer has it: the loop leaves it alone.
    bool held() const { return state == Certifying || state == Ready || state == Serving; }

    uint64_t id = 0;
    int64_t user = -1;
    std::string host;
    std::string port;
    std::string origin;
    // The connect under way; 0 for none.
    uint32_t reachId = 0;
    std::shared_ptr<SSLProxyCertificatePair> certificate;
    // Declared before the session, which uses it until it goes.
    std::unique_ptr<net::SocketConnection> plain;
    std::unique_ptr<net::TlsConnection> tls;
    State state = Reaching;
    // The answer to the CONNECT, and how much of it went out.
    std::string reply;
    size_t replied = 0;
    short wants = POLLOUT;
    // What came of the request being read, and of the next ones.
    std::string buffer;
    // How far the head's end was looked for in the buffer.
    size_t scanned = 0;
    // Once the head is complete: its length, and that of head and body.
    size_t headLength = 0;
    size_t total = 0;
    net::RequestHead head;
    net::BodyFraming framing;
    // Of the current wait; 0 for none.
    uint64_t deadlineMs = 0;
    // Where the client's last progress stands in the order of all, and when.
    uint64_t lastHeard = 0;
    uint64_t lastHeardMs = 0;
};

ProxyTunnels::ProxyTunnels() = default;

ProxyTunnels::~ProxyTunnels() {
    stop();
}

bool ProxyTunnels::start(const Settings& settings, Serve serve, Upstream upstream) {
    if (m_running) return true;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_settings = settings;
    m_settings.workers = std::max<size_t>(1, m_settings.workers);
    net::Admission::Limits places;
    places.perSource = m_settings.perUser;
    // The proxy's own user may have every place: its tunnels waiting on
    // upstreams that never answer do not refuse its next CONNECT.
    places.perOwnSource = m_settings.total;
    places.total = m_settings.total;
    places.reserved = m_settings.reservedForOwnUser;
    m_places = net::Admission(places);
    net::Admission::Limits reaches;
    reaches.perSource = m_settings.reachesPerUser;
    reaches.total = m_settings.reaches;
    reaches.reserved = m_settings.reachesReservedForOwnUser;
    m_reaching = net::Admission(reaches);
    m_serve = std::move(serve);
    m_upstream = std::move(upstream);
    m_stopping = false;
    m_running = true;
    for (size_t i = 0; i < m_settings.workers; ++i) m_workers.emplace_back(&ProxyTunnels::work, this);
    m_loop = std::thread(&ProxyTunnels::loop, this);
    return true;
}

void ProxyTunnels::stop() {
    if (!m_running) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_jobsReady.notify_all();
    wakeLoop();
    m_loop.join();
    for (std::thread& worker : m_workers) worker.join();
    // No reached callback comes after this.
    for (const auto& entry : m_tunnels)
        if (entry.second->reachId) m_upstream.cancel(entry.second->reachId);
    m_workers.clear();
    m_jobs.clear();
    m_completions.clear();
    m_workersFreed.clear();
    m_reached.clear();
    m_ready.clear();
    m_toReach.clear();
    m_tunnels.clear();
    m_places.clear();
    m_workingPerUser.clear();
    m_reaching.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = 0;
    }
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    m_running = false;
}

bool ProxyTunnels::open(int socket, int64_t user, const std::string& host, const std::string& port,
                        const std::string& origin) {
    Opening opening;
    opening.tunnel = std::make_unique<Tunnel>();
    Tunnel& tunnel = *opening.tunnel;
    tunnel.user = user;
    tunnel.host = host;
    tunnel.port = port;
    tunnel.origin = origin;
    tunnel.plain = std::make_unique<net::SocketConnection>(socket);
    std::future<bool> admitted = opening.admitted.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping) {
            tunnel.plain->release();
            return false;
        }
        m_openings.push_back(std::move(opening));
    }
    wakeLoop();
    return admitted.get();
}

size_t ProxyTunnels::open() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

void ProxyTunnels::wakeLoop() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void ProxyTunnels::count(Counted& counted) {
    uint64_t events = 0;
    if (counted.count.add(events))
        base::Log::warn(TRACE_MONGOOSE_PROXY, "%s: %llu", counted.what,
                        static_cast<unsigned long long>(events));
}

void ProxyTunnels::loop() {
    std::vector<pollfd> watched;
    std::vector<uint64_t> ids;
    for (;;) {
        const uint64_t now = base::Time::monoMS();
        int timeout = -1;
        const auto wakeIn = [&timeout](uint64_t ms) {
            const int due = static_cast<int>(std::min<uint64_t>(ms, INT_MAX));
            timeout = timeout < 0 ? due : std::min(timeout, due);
        };
        std::vector<uint64_t> expired;
        for (const auto& entry : m_tunnels) {
            const uint64_t deadline = entry.second->deadlineMs;
            if (!deadline) continue;
            if (deadline <= now)
                expired.push_back(entry.first);
            else
                wakeIn(deadline - now);
        }
        for (const uint64_t id : expired) {
            const auto found = m_tunnels.find(id);
            if (found == m_tunnels.end()) continue;
            Tunnel& tunnel = *found->second;
            if (tunnel.state == Tunnel::Reaching) {
                // Its connect ends with it.
                if (tunnel.reachId) m_upstream.cancel(tunnel.reachId);
                reached(tunnel, 504, "No connection to the host in time");
                if (tunnel.state == Tunnel::Refusing && advance(tunnel)) continue;
                close(id);
                continue;
            }
            // A loop that runs late (handshakes of other tunnels, a burst of
            // work) first takes what has come meanwhile: a deadline is judged
            // on what is still missing, never on bytes that were in on time.
            if (!tunnel.held() && !advance(tunnel)) {
                close(id);
                continue;
            }
            if (!tunnel.deadlineMs || tunnel.deadlineMs > now) continue;
            count(m_timedOut);
            close(id);
        }
        if (!expired.empty()) {
            // What that took may have made requests ready, and moved
            // deadlines: handed on, and looked at again before the wait.
            startReaches();
            dispatchReady();
            continue;
        }
        for (Counted* counted : {&m_refused, &m_gaveWay, &m_timedOut, &m_failedHandshakes, &m_unreached}) {
            uint64_t events = 0;
            if (counted->count.due(events))
                base::Log::warn(TRACE_MONGOOSE_PROXY, "%s: %llu", counted->what,
                                static_cast<unsigned long long>(events));
            if (counted->count.pending()) wakeIn(counted->count.untilDue());
        }

        watched.assign(1, pollfd{m_wake[0], POLLIN, 0});
        ids.clear();
        for (const auto& entry : m_tunnels) {
            const Tunnel& tunnel = *entry.second;
            if (tunnel.held() || tunnel.state == Tunnel::Reaching) continue;
            watched.push_back(pollfd{tunnel.plain->descriptor(), tunnel.wants, 0});
            ids.push_back(entry.first);
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (watched[0].revents) {
            char bytes[64];
            while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) break;
            }
            takeCompletions();
        }
        for (size_t i = 0; ready > 0 && i < ids.size(); ++i) {
            if (!watched[1 + i].revents) continue;
            const auto found = m_tunnels.find(ids[i]);
            if (found != m_tunnels.end() && !advance(*found->second)) close(ids[i]);
        }
        startReaches();
        dispatchReady();
    }
    // Workers' writes end with their clients; openings are refused.
    std::vector<Opening> openings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openings.swap(m_openings);
    }
    for (Opening& opening : openings) {
        opening.tunnel->plain->release();
        opening.admitted.set_value(false);
    }
    for (const auto& entry : m_tunnels) ::shutdown(entry.second->plain->descriptor(), SHUT_RDWR);
}

void ProxyTunnels::work() {
    for (;;) {
        Tunnel* tunnel = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_jobsReady.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            tunnel = m_jobs.front();
            m_jobs.pop_front();
        }
        // The loop leaves a tunnel a worker or its answer has alone: once
        // done is called it may be gone.
        const uint64_t id = tunnel->id;
        const int64_t user = tunnel->user;
        const Done done = [this, id](bool goOn) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_completions.push_back(Completion{id, goOn});
            }
            wakeLoop();
        };
        if (tunnel->state == Tunnel::Certifying) {
            tunnel->certificate = m_upstream.certificate(tunnel->host);
            done(tunnel->certificate != nullptr);
        } else {
            const std::string body =
                tunnel->buffer.substr(tunnel->headLength, tunnel->total - tunnel->headLength);
            m_serve(*tunnel->tls, tunnel->origin, tunnel->head, tunnel->framing, body, done);
        }
        // The answer, set up, goes out elsewhere (its transfer waits on its
        // upstream within its own time): the worker is its user's no more.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workersFreed.push_back(user);
        }
        wakeLoop();
    }
}

void ProxyTunnels::takeCompletions() {
    std::vector<Opening> openings;
    std::vector<Completion> completions;
    std::vector<int64_t> freed;
    std::vector<Reach> reaches;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openings.swap(m_openings);
        completions.swap(m_completions);
        freed.swap(m_workersFreed);
        reaches.swap(m_reached);
    }
    for (const int64_t user : freed) {
        const auto working = m_workingPerUser.find(user);
        if (working != m_workingPerUser.end() && --working->second == 0) m_workingPerUser.erase(working);
    }
    for (const Reach& reach : reaches) {
        const auto found = m_tunnels.find(reach.id);
        if (found == m_tunnels.end() || found->second->state != Tunnel::Reaching) continue;
        reached(*found->second, reach.status, reach.why);
        if (!advance(*found->second)) close(reach.id);
    }
    for (Completion& completion : completions) {
        const auto found = m_tunnels.find(completion.id);
        if (found == m_tunnels.end()) continue;
        Tunnel& tunnel = *found->second;
        if (tunnel.state == Tunnel::Certifying) {
            if (completion.goOn) {
                tunnel.state = Tunnel::Granting;
                tunnel.reply = kGrant;
                tunnel.wants = POLLOUT;
            } else {
                refuse(tunnel, 502, "No certificate for the host");
            }
            tunnel.deadlineMs = base::Time::monoDeadlineMS(m_settings.headTimeoutMs);
            if (!advance(tunnel)) close(completion.id);
            continue;
        }
        if (!completion.goOn) {
            close(completion.id);
            continue;
        }
        // The next request, from what followed this one.
        tunnel.buffer.erase(0, tunnel.total);
        tunnel.scanned = tunnel.headLength = tunnel.total = 0;
        tunnel.state = Tunnel::Reading;
        tunnel.wants = POLLIN;
        tunnel.deadlineMs = base::Time::monoDeadlineMS(m_settings.headTimeoutMs);
        if (!advance(tunnel)) close(completion.id);
    }
    for (Opening& opening : openings) admit(opening);
}

void ProxyTunnels::admit(Opening& opening) {
    std::unique_ptr<Tunnel> tunnel = std::move(opening.tunnel);
    const int64_t user = tunnel->user;
    const net::Admission::Source source = sourceOf(user);
    const net::Admission::Verdict verdict = m_places.ask(source);
    if (verdict != net::Admission::Verdict::Enter) {
        const uint64_t now = base::Time::monoMS();
        Tunnel* const givingWay = giveWayTo(user, verdict == net::Admission::Verdict::SourceFull, now);
        if (!givingWay) {
            count(m_refused);
            tunnel->plain->release();
            opening.admitted.set_value(false);
            return;
        }
        count(m_gaveWay);
        close(givingWay->id);
    }
    tunnel->id = m_nextId++;
    tunnel->lastHeard = ++m_heard;
    tunnel->lastHeardMs = base::Time::monoMS();
    tunnel->deadlineMs = base::Time::monoDeadlineMS(m_settings.reachTimeoutMs);
    m_places.entered(source);
    m_toReach.push_back(tunnel->id);
    m_tunnels.emplace(tunnel->id, std::move(tunnel));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = m_tunnels.size();
    }
    opening.admitted.set_value(true);
}

void ProxyTunnels::startReaches() {
    for (auto it = m_toReach.begin(); it != m_toReach.end();) {
        const auto found = m_tunnels.find(*it);
        if (found == m_tunnels.end()) {
            it = m_toReach.erase(it);
            continue;
        }
        Tunnel& tunnel = *found->second;
        const net::Admission::Source source = sourceOf(tunnel.user);
        if (m_reaching.ask(source) != net::Admission::Verdict::Enter) {
            ++it;
            continue;
        }
        it = m_toReach.erase(it);
        const uint64_t id = tunnel.id;
        tunnel.reachId = m_upstream.reach(tunnel.user, tunnel.host, tunnel.port,
                                          [this, id](int status, const std::string& why) {
                                              {
                                                  std::lock_guard<std::mutex> lock(m_mutex);
                                                  m_reached.push_back(Reach{id, status, why});
                                              }
                                              wakeLoop();
                                          });
        if (tunnel.reachId) {
            m_reaching.entered(source);
            continue;
        }
        reached(tunnel, 502, "Out of memory");
        if (!advance(tunnel)) close(id);
    }
}

void ProxyTunnels::endReach(Tunnel& tunnel) {
    if (!tunnel.reachId) return;
    tunnel.reachId = 0;
    m_reaching.left(sourceOf(tunnel.user));
}

void ProxyTunnels::reached(Tunnel& tunnel, int status, const std::string& why) {
    endReach(tunnel);
    if (status) {
        count(m_unreached);
        base::Log::debug(TRACE_MONGOOSE_PROXY, "CONNECT %s: %s", tunnel.origin.c_str(), why.c_str());
        refuse(tunnel, status, why);
        tunnel.deadlineMs = base::Time::monoDeadlineMS(m_settings.headTimeoutMs);
        return;
    }
    // Reached first, so that no certificate is made for a host that is not
    // there.
    tunnel.state = Tunnel::Certifying;
    tunnel.deadlineMs = 0;
    m_ready.push_back(tunnel.id);
}

void ProxyTunnels::refuse(Tunnel& tunnel, int status, const std::string& why) {
    tunnel.state = Tunnel::Refusing;
    tunnel.reply = m_upstream.refusal(status, why, tunnel.origin);
    tunnel.replied = 0;
    tunnel.wants = POLLOUT;
}

net::Admission::Source ProxyTunnels::sourceOf(int64_t user) {
    const bool own = user == static_cast<int64_t>(::geteuid()) || user == 0;
    return {static_cast<uint64_t>(user), own ? net::Admission::Rank::Own : net::Admission::Rank::Stranger};
}

ProxyTunnels::Tunnel* ProxyTunnels::giveWayTo(int64_t user, bool ofItsOwn, uint64_t now) {
    // Every tunnel no worker has waits on its client (or its connect): it
    // holds its place for nothing as long as it has been quiet.
    std::vector<net::Admission::Holder> holders;
    holders.reserve(m_tunnels.size());
    for (const auto& entry : m_tunnels) {
        const Tunnel& tunnel = *entry.second;
        net::Admission::Holder holder;
        holder.id = tunnel.id;
        holder.source = sourceOf(tunnel.user);
        holder.sourcePlaces = m_places.placesOf(holder.source.id);
        holder.state = tunnel.held() ? net::Admission::Holder::Working : net::Admission::Holder::Idle;
        holder.ms = static_cast<int64_t>(now - std::min(now, tunnel.lastHeardMs));
        holder.order = static_cast<int64_t>(tunnel.lastHeard);
        holders.push_back(holder);
    }
    const net::Admission::Source newcomer = sourceOf(user);
    const net::Admission::Holder* chosen =
        net::Admission::givesWay(newcomer, m_places.placesOf(newcomer.id), holders, ofItsOwn);
    return chosen ? m_tunnels.at(chosen->id).get() : nullptr;
}

bool ProxyTunnels::advance(Tunnel& tunnel) {
    if (tunnel.state == Tunnel::Granting || tunnel.state == Tunnel::Refusing) {
        while (tunnel.replied < tunnel.reply.size()) {
            const ssize_t sent = ::send(tunnel.plain->descriptor(), tunnel.reply.data() + tunnel.replied,
                                        tunnel.reply.size() - tunnel.replied, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                tunnel.wants = POLLOUT;
                return true;
            }
            if (sent <= 0) return false;
            tunnel.replied += static_cast<size_t>(sent);
        }
        // A refusal ends the tunnel once it is out.
        if (tunnel.state == Tunnel::Refusing) return false;
        std::string().swap(tunnel.reply);
        tunnel.tls = std::make_unique<net::TlsConnection>(*tunnel.plain, tunnel.certificate->sslContext());
        tunnel.state = Tunnel::Handshaking;
    }
    if (tunnel.state == Tunnel::Handshaking) {
        const int done = tunnel.tls->acceptSome(tunnel.wants);
        if (done < 0) {
            base::Log::debug(TRACE_MONGOOSE_PROXY, "%s (socket: %d)", tunnel.tls->error().c_str(),
                             tunnel.plain->descriptor());
            count(m_failedHandshakes);
            return false;
        }
        if (!done) return true;
        tunnel.lastHeard = ++m_heard;
        tunnel.lastHeardMs = base::Time::monoMS();
        tunnel.state = Tunnel::Reading;
        tunnel.wants = POLLIN;
        tunnel.deadlineMs = base::Time::monoDeadlineMS(m_settings.headTimeoutMs);
    }
    if (tunnel.state != Tunnel::Reading) return true;
    for (;;) {
        if (!tunnel.headLength) {
            const size_t length =
                net::RequestHead::headLength(tunnel.buffer.data(), tunnel.buffer.size(), tunnel.scanned);
            if (length) {
                tunnel.headLength = length;
                tunnel.head = net::RequestHead();
                tunnel.framing = net::BodyFraming();
                // A head that is no request, or a body framed in a way not
                // taken, is the worker's to answer as it is.
                if (!tunnel.head.parse(tunnel.buffer.data(), tunnel.headLength))
                    tunnel.head = net::RequestHead();
                else
                    tunnel.framing = tunnel.head.bodyFraming(m_settings.capacity - tunnel.headLength);
                tunnel.total = tunnel.headLength + (tunnel.framing.status ? 0 : tunnel.framing.length);
                tunnel.deadlineMs = base::Time::monoDeadlineMS(m_settings.requestTimeoutMs);
            }
        }
        if (tunnel.headLength && tunnel.buffer.size() >= tunnel.total) {
            tunnel.state = Tunnel::Ready;
            tunnel.deadlineMs = 0;
            m_ready.push_back(tunnel.id);
            return true;
        }
        // The whole buffer and no head in it.
        if (tunnel.buffer.size() >= m_settings.capacity) return false;
        char piece[kReadPiece];
        const long got = tunnel.tls->readSome(
            piece, std::min(sizeof piece, m_settings.capacity - tunnel.buffer.size()), tunnel.wants);
        if (got == net::TlsConnection::kMustWait) return true;
        if (got <= 0) return false;
        tunnel.buffer.append(piece, static_cast<size_t>(got));
        tunnel.lastHeard = ++m_heard;
        tunnel.lastHeardMs = base::Time::monoMS();
    }
}

void ProxyTunnels::dispatchReady() {
    // A user's requests take at most half the workers, so that a user whose
    // upstreams answer slowly leaves the others theirs.
    const size_t share = std::max<size_t>(1, m_settings.workers / 2);
    bool queued = false;
    for (auto it = m_ready.begin(); it != m_ready.end();) {
        const auto found = m_tunnels.find(*it);
        if (found == m_tunnels.end()) {
            it = m_ready.erase(it);
            continue;
        }
        Tunnel& tunnel = *found->second;
        size_t& working = m_workingPerUser[tunnel.user];
        if (working >= share) {
            ++it;
            continue;
        }
        ++working;
        if (tunnel.state == Tunnel::Ready) tunnel.state = Tunnel::Serving;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(&tunnel);
        }
        queued = true;
        it = m_ready.erase(it);
    }
    if (queued) m_jobsReady.notify_all();
}

void ProxyTunnels::close(uint64_t id) {
    const auto found = m_tunnels.find(id);
    if (found == m_tunnels.end()) return;
    Tunnel& tunnel = *found->second;
    if (tunnel.reachId) {
        m_upstream.cancel(tunnel.reachId);
        endReach(tunnel);
    }
    const net::Admission::Source source = sourceOf(tunnel.user);
    m_tunnels.erase(found);
    m_places.left(source);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = m_tunnels.size();
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
