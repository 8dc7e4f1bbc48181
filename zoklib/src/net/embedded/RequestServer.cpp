#include "RequestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "Log.h"
#include "LoopbackPeer.h"
#include "RequestReader.h"
#include "Time.h"

namespace quorvex {
namespace net {

namespace {

// After a reply, what the client still sends is read and dropped for this
// long (and at most this much) before the close, so that the close does not
// reset the connection under the reply the client has yet to read.
constexpr uint64_t kLingerMs = 2000;
constexpr size_t kLingerBytes = 65536;
// The listen backlog, as deep as the system allows: clients that connect
// at once (a burst of several hundred from a few hosts) wait in it rather
// than have their SYN dropped and retried a second later. Each wake-up
// takes what waits of one listener, at most one backlog's worth and for at
// most kAcceptPassMs of the loop's time, so that a flood of connects keeps
// the loop from its open connections (the machine's own among them) and
// from the other listeners no longer than that: with every place taken, a
// newcomer costs a look at every connection, and a backlog's worth of them
// took the loop seconds.
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kAcceptsPerPass = kListenBacklog;
constexpr uint64_t kAcceptPassMs = 20;
// How long accepting rests when the process has no descriptor left and no
// spare either, instead of finding the listener readable again at once.
constexpr uint64_t kAcceptPauseMs = 100;
// Newcomers answered 503 that may linger at once, from one source and in
// all, holding a descriptor each but no place; past them one is closed
// after its answer, once what it sent is read.
constexpr size_t kMaxTurnedAway = 64;
constexpr size_t kTurnedAwayPerSource = 8;
// Strangers' addresses whose connects are followed at once (see
// base::SourceRate): a new one past them costs a pass over all.
constexpr size_t kConnectRateSources = 1024;
// How far behind the least pace, as a part of its interval, a reply may
// fall and still keep its place: a client that reads in bursts is not
// taken for one that has stopped.
constexpr uint64_t kPaceSlackParts = 10;
// A connection that has sent nothing since its accept holds its place for
// nothing once it has been quiet for this part of the head's time.
constexpr int64_t kQuietParts = 30;
// A reply taken at more than this many times the least pace never gives
// way to a newcomer while it keeps that pace; nor does one that has yet to
// take its first step, until it has gone out for that part of the least
// pace's interval (a client's first pause is not its pace).
constexpr uint64_t kFastReplyParts = 8;
// How long a worker that found no room to reserve waits for the loop to
// make some.
constexpr uint64_t kRoomWaitMs = 50;
// How often a lingering reply whose client has ended its side is looked at:
// a client that closed for good resets the connection at the next bytes it
// is sent, and the system then holds nothing more of the reply.
constexpr uint64_t kEndedCheckMs = 200;
// Connections read, at most, before one is taken for quiet to make room for
// a newcomer (see yieldingOnceRead).
constexpr int kReadsBeforeYielding = 16;
// How long the loop rests when its poll failed, before it tries again.
constexpr uint64_t kPollRetryMs = 50;
// How often the loop reads again the cores the process may run on.
constexpr uint64_t kCoresReadMs = 1000;

// The processor time the calling thread has taken, in µs.
uint64_t threadCpuUs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// The cores the calling thread may run on; 0 when the system does not tell.
size_t usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<size_t>(CPU_COUNT(&cores));
    return std::thread::hardware_concurrency();
}

// An average of late with a new sample: each weighs an eighth (the first
// is the average; never 0 once there is one).
uint64_t smoothed(uint64_t average, uint64_t sample) {
    return average ? (7 * average + sample) / 8 : std::max<uint64_t>(1, sample);
}

bool isLoopback(uint32_t address) {
    return (address >> 24) == 127;
}

int spareDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX with two hexadecimal digits becomes its byte, except a zero byte; any
// other text stays as written.
std::string decodedPath(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0 && (high || low)) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// A listening socket bound to address (its port filled in when 0), or -1.
// sharedPort: others of this process (of its user) may listen on the port at
// other addresses.
int openListener(sockaddr_in& address, bool sharedPort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    socklen_t length = sizeof address;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (sharedPort && ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kListenBacklog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// Entries "port" or "a.b.c.d:port"; false for anything else.
bool parseListening(const std::string& text, std::vector<sockaddr_in>& addresses) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const size_t colon = entry.rfind(':');
        const std::string port = colon == std::string::npos ? entry : entry.substr(colon + 1);
        if (colon != std::string::npos &&
            inet_pton(AF_INET, entry.substr(0, colon).c_str(), &address.sin_addr) != 1)
            return false;
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            return false;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        addresses.push_back(address);
        at = end + 1;
    }
    return !addresses.empty();
}

}  // namespace

struct RequestServer::Connection {
    enum State { Reading, Dispatched, Writing, Lingering };

    Connection(uint64_t id, int socket, const Settings& settings)
        : id(id), socket(socket), reader(settings.maxHeadBytes, settings.maxBodyBytes) {}

    const uint64_t id;
    const int socket;
    State state = Reading;
    // False for a newcomer turned away: it holds no place and counts to no
    // source while its 503 goes out.
    bool placed = true;
    RequestReader reader;
    // requestTimeoutMs after the accept.
    uint64_t requestDeadlineMs = 0;
    // When the client's last bytes (or its connect) came, and where they
    // stand in the order of everything the loop has heard: of two heard in
    // one millisecond, the order tells which came last.
    uint64_t lastHeardMs = 0;
    uint64_t lastHeard = 0;
    // It has sent bytes since its accept.
    bool heardFrom = false;
    // Its request was taken out of the queue to make room.
    bool takenOut = false;
    // Of the current state's wait; 0 for none.
    uint64_t deadlineMs = 0;
    uint64_t replyStartedMs = 0;
    // What is to go out, written in turn: a reply's head and its body (or
    // the whole reply, or an interim answer, in output alone); sent counts
    // over both.
    std::string output;
    std::string outputBody;
    size_t sent = 0;
    size_t outputSize() const { return output.size() + outputBody.size(); }
    // What of the reply had left the machine when it last took
    // writeProgressBytes (or began), and when.
    size_t progressMark = 0;
    uint64_t progressMarkMs = 0;
    // How long the client took for its last step (writeProgressBytes or
    // more) before the mark, how much it was, and how many such steps it has
    // taken of the reply.
    uint64_t lastIntervalMs = 0;
    size_t lastStepBytes = 0;
    size_t steps = 0;
    // The reply's size; sent stays what has left the server once the
    // reply's text is gone.
    size_t replyBytes = 0;
    // Received after the request was complete.
    std::string following;
    size_t lingered = 0;
    // When lingering may end, once the system holds nothing more of the
    // reply; and whether the client has ended its side meanwhile (it is
    // read no more).
    uint64_t lingerEndMs = 0;
    bool peerEnded = false;
    // The client reset the connection while its request was dispatched:
    // nothing reaches it any more, and it is watched no more.
    bool peerGone = false;
    uint64_t share = 0;
    Admission::Rank rank = Admission::Rank::Stranger;
    Admission::Source source() const { return {share, rank}; }
    bool continueSent = false;
    uint32_t remoteIp = 0;
    int remotePort = 0;
    uint32_t localIp = 0;
    int localPort = 0;
};

// ---- the exchange ----

RequestServer::Exchange::~Exchange() {
    // Not handed back to the loop (a request no worker took, or one that
    // ended after the loop had): the connection ends here.
    if (m_socket >= 0 && !m_handedBack) ::close(m_socket);
}

const char* RequestServer::Exchange::header(const char* name) const {
    for (const auto& field : m_head.headers)
        if (strcasecmp(field.first.c_str(), name) == 0) return field.second.c_str();
    return nullptr;
}

bool RequestServer::Exchange::own() const {
    return m_rank == Admission::Rank::Own;
}

bool RequestServer::Exchange::reserve(size_t bytes) {
    RequestServer& server = *m_server;
    const size_t total = server.m_settings.outputBytesInTotal;
    if (!total) return true;
    const bool known = RequestServer::known(m_rank);
    std::unique_lock<std::mutex> lock(server.m_mutex);
    const auto fits = [&] {
        const size_t held = server.m_untakenSeen + server.m_reserved;
        // One reply alone may be larger.
        return held == 0 || held + bytes <= total;
    };
    if (!fits()) {
        if (server.m_loopDone) return false;
        const uint64_t pass = server.m_roomPasses;
        server.m_roomWanted += bytes;
        if (known) server.m_roomWantedByKnown = true;
        server.wakeLoop();
        // Within their allowance known clients' replies do not wait for the
        // room made for them.
        if (!(known && server.knownAllowanceFits(bytes)))
            server.m_roomMade.wait_for(lock, std::chrono::milliseconds(kRoomWaitMs),
                                       [&] { return server.m_roomPasses != pass || server.m_loopDone; });
        if (!fits() && !(known && server.knownAllowanceFits(bytes))) return false;
    }
    server.m_reserved += bytes;
    if (known) server.m_knownReserved += bytes;
    m_reserved += bytes;
    return true;
}

void RequestServer::Exchange::respond(std::string head, std::string body) {
    if (m_finished) return;
    m_finished = true;
    Completion completion{m_id, Completion::Reply, std::move(head)};
    completion.body = std::move(body);
    // The reply's until the loop counts it as untaken.
    completion.reserved = m_reserved;
    completion.known = known(m_rank);
    m_reserved = 0;
    m_handedBack = m_server->complete(std::move(completion), this);
}

int RequestServer::Exchange::detach() {
    if (m_finished) return -1;
    m_finished = true;
    {
        std::lock_guard<std::mutex> lock(m_server->m_mutex);
        m_server->release(m_reserved, known(m_rank));
        m_reserved = 0;
    }
    m_server->complete(Completion{m_id, Completion::Detached, std::string()});
    const int socket = m_socket;
    m_socket = -1;
    return socket;
}

// ---- start and stop ----

RequestServer::RequestServer() = default;

RequestServer::~RequestServer() {
    stop();
}

bool RequestServer::start(const std::string& listening, const Settings& settings, Handler handler) {
    if (m_running) return false;
    std::vector<sockaddr_in> addresses;
    if (!parseListening(listening, addresses)) return false;
    std::vector<int> listeners;
    std::vector<int> ports;
    for (sockaddr_in& address : addresses) {
        // On every address, loopback has a listener of its own on the port,
        // first in the loop's order: the machine's own clients never wait in
        // an accept queue that the network's connections fill.
        const bool everyAddress = address.sin_addr.s_addr == htonl(INADDR_ANY);
        const int listener = openListener(address, everyAddress);
        sockaddr_in loopback = address;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int own = listener >= 0 && everyAddress ? openListener(loopback, true) : -1;
        if (listener < 0 || (everyAddress && own < 0)) {
            if (listener >= 0) ::close(listener);
            for (const int open : listeners) ::close(open);
            return false;
        }
        if (own >= 0) listeners.push_back(own);
        listeners.push_back(listener);
        ports.push_back(ntohs(address.sin_port));
    }
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (const int open : listeners) ::close(open);
        return false;
    }
    m_spare = spareDescriptor();
    m_diagnosis = loopbackPeerDiagnosis();
    m_acceptPausedUntil = 0;
    m_settings = settings;
    m_cores = m_settings.cores ? m_settings.cores : usableCores();
    m_coresReadMs = base::Time::monoMS();
    m_ownUser = ::geteuid();
    if (!m_settings.area) m_settings.area = &TRACE_NETWORK;
    m_settings.workers = std::max<size_t>(1, m_settings.workers);
    m_settings.writeProgressBytes = std::max<size_t>(1, m_settings.writeProgressBytes);
    m_settings.writeTimeoutMs = std::max<uint64_t>(1, m_settings.writeTimeoutMs);
    m_busy = 0;
    m_strangersBusy = 0;
    m_answering = 0;
    m_strangersAnswering = 0;
    m_handlerUs = 0;
    m_handlerCpuUs = 0;
    m_inHandlers.clear();
    m_charges.clear();
    m_reserved = m_untakenSeen = m_roomWanted = 0;
    m_knownReserved = m_knownUntakenSeen = 0;
    m_roomWantedByKnown = false;
    Admission::Limits places;
    places.perSource = m_settings.connectionsPerSource;
    places.perOwnSource = m_settings.connectionsPerLoopbackSource;
    places.total = m_settings.maxConnections;
    m_places = Admission(places);
    base::SourceRate::Limits rates;
    rates.perSource = m_settings.connectsPerSecondPerSource;
    rates.perSourceBurst = m_settings.connectBurstPerSource;
    rates.total = m_settings.connectsPerSecondInTotal;
    rates.totalBurst = m_settings.connectBurstInTotal;
    rates.sources = kConnectRateSources;
    m_connectRate = base::SourceRate(rates);
    m_handler = std::move(handler);
    m_listeners = listeners;
    m_ports = ports;
    m_stopping = false;
    m_loopDone = false;
    m_running = true;
    for (size_t i = 0; i < m_settings.workers; ++i) {
        m_workerWaits.push_back(std::make_unique<WorkerWait>());
        m_workers.emplace_back(&RequestServer::work, this, m_workerWaits.back().get());
    }
    if (!m_settings.priorityPaths.empty()) m_workers.emplace_back(&RequestServer::work, this, nullptr);
    m_loop = std::thread(&RequestServer::loop, this);
    return true;
}

void RequestServer::stop() {
    if (!m_running) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    for (const auto& wait : m_workerWaits) wait->woken.notify_one();
    m_priorityReady.notify_all();
    wakeLoop();
    m_loop.join();
    for (std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    m_idle.clear();
    m_workerWaits.clear();
    // Requests no worker took: their descriptors go with them.
    m_jobs.clear();
    m_priorityJobs.clear();
    m_completions.clear();
    for (const int listener : m_listeners) ::close(listener);
    m_listeners.clear();
    m_ports.clear();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    if (m_spare >= 0) ::close(m_spare);
    m_spare = -1;
    if (m_diagnosis >= 0) ::close(m_diagnosis);
    m_diagnosis = -1;
    m_running = false;
}

void RequestServer::wakeLoop() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void RequestServer::refuse(Refusals& refusals) {
    uint64_t count = 0;
    if (refusals.count.add(count))
        base::Log::warn(*m_settings.area, "%s: %llu", refusals.what, static_cast<unsigned long long>(count));
}

int RequestServer::logDueRefusals() {
    int next = -1;
    for (Refusals* refusals :
         {&m_overCap, &m_overRate, &m_givenUp, &m_evicted, &m_madeRoom, &m_outpaced, &m_timedOut, &m_refused,
          &m_busy503, &m_noDescriptor, &m_slowReaders, &m_overOutput, &m_overOutputTotal, &m_pollFailures}) {
        uint64_t count = 0;
        if (refusals->count.due(count))
            base::Log::warn(*m_settings.area, "%s: %llu", refusals->what,
                            static_cast<unsigned long long>(count));
        if (!refusals->count.pending()) continue;
        const int due = static_cast<int>(std::min<uint64_t>(refusals->count.untilDue(), INT_MAX));
        next = next < 0 ? due : std::min(next, due);
    }
    return next;
}

bool RequestServer::complete(Completion completion, Exchange* answered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before the client can see the answer: a request it sends next is not
    // foreseen to wait for this one.
    if (answered) handlerAnswered(*answered);
    // After the loop, nobody would write the reply: the exchange closes.
    if (m_loopDone) return false;
    m_completions.push_back(std::move(completion));
    wakeLoop();
    return true;
}

// ---- the workers ----

void RequestServer::work(WorkerWait* wait) {
    const bool priorityOnly = !wait;
    for (;;) {
        std::unique_ptr<Exchange> exchange;
        bool priority = false;
        WorkerWait* another = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                if (m_stopping) return;
                if (!m_priorityJobs.empty()) {
                    exchange = std::move(m_priorityJobs.front());
                    m_priorityJobs.pop_front();
                    priority = true;
                    break;
                }
                if (priorityOnly) {
                    m_priorityReady.wait(lock);
                    continue;
                }
                if ((exchange = nextJob())) break;
                wait->called = false;
                m_idle.push_back(wait);
                wait->woken.wait(lock, [&] { return wait->called || m_stopping; });
                if (!wait->called) m_idle.erase(std::find(m_idle.begin(), m_idle.end(), wait));
            }
            if (!priorityOnly) {
                ++m_busy;
                ++m_answering;
                if (!known(exchange->m_rank)) {
                    ++m_strangersBusy;
                    ++m_strangersAnswering;
                }
                ++m_inHandlers[exchange->m_share];
            }
            exchange->m_handling = true;
            exchange->m_answering = true;
            exchange->m_began = std::chrono::steady_clock::now();
            exchange->m_countedBusy = !priorityOnly;
            exchange->m_priority = priority;
            // A worker called for one request may have taken another that
            // ranks before it: while requests wait, an idle worker looks
            // whether it may take one, so that none waits beside idle
            // workers for the next request or answer to call one.
            if (!priorityOnly && !m_jobs.empty()) another = callWorker();
        }
        if (another) another->woken.notify_one();
        const uint64_t cpuBefore = threadCpuUs();
        m_handler(*exchange);
        const uint64_t cpu = threadCpuUs() - cpuBefore;
        if (!exchange->m_finished) {
            exchange->m_finished = true;
            exchange->m_handedBack =
                complete(Completion{exchange->m_id, Completion::Closed, std::string()}, exchange.get());
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // What its source cost over time, and what a handler costs of late.
        m_charges.charge(exchange->m_share, cpu, base::Time::monoMS());
        if (!priority) m_handlerCpuUs = smoothed(m_handlerCpuUs, cpu);
        release(exchange->m_reserved, known(exchange->m_rank));
        exchange->m_reserved = 0;
        // A handler that took the connection for itself ran until now.
        handlerDone(*exchange);
    }
}

RequestServer::WorkerWait* RequestServer::callWorker() {
    if (m_idle.empty()) return nullptr;
    WorkerWait* const called = m_idle.back();
    m_idle.pop_back();
    called->called = true;
    return called;
}

void RequestServer::handlerAnswered(Exchange& exchange) {
    if (!exchange.m_answering) return;
    exchange.m_answering = false;
    const uint64_t took = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    std::chrono::steady_clock::now() - exchange.m_began)
                                                    .count());
    if (exchange.m_countedBusy) {
        --m_answering;
        if (!known(exchange.m_rank)) --m_strangersAnswering;
    }
    if (!exchange.m_priority) m_handlerUs = smoothed(m_handlerUs, took);
}

void RequestServer::handlerDone(Exchange& exchange) {
    if (!exchange.m_handling) return;
    handlerAnswered(exchange);
    exchange.m_handling = false;
    if (exchange.m_countedBusy) {
        --m_busy;
        if (!known(exchange.m_rank)) --m_strangersBusy;
        const auto running = m_inHandlers.find(exchange.m_share);
        if (--running->second == 0) m_inHandlers.erase(running);
    }
}

std::unique_ptr<RequestServer::Exchange> RequestServer::nextJob() {
    const int next =
        Admission::Line::next(line(), lineSources(base::Time::monoMS()), shareLimit(), strangersMayRun());
    if (next < 0) return nullptr;
    std::unique_ptr<Exchange> exchange = std::move(m_jobs[static_cast<size_t>(next)]);
    m_jobs.erase(m_jobs.begin() + next);
    return exchange;
}

std::vector<Admission::Line::Entry> RequestServer::line() const {
    std::vector<Admission::Line::Entry> entries;
    entries.reserve(m_jobs.size());
    for (const auto& job : m_jobs)
        entries.push_back({{job->m_share, job->m_rank}, job->m_clientEnded, job->m_queuedMs});
    return entries;
}

Admission::Line::Sources RequestServer::lineSources(uint64_t now) const {
    return {[this](uint64_t share) { return inHandlersOf(share); },
            [this, now](uint64_t share) { return costMs(share, now); },
            [this, now](uint64_t share) { return lightShare(share, now); }};
}

bool RequestServer::lightShare(uint64_t share, uint64_t now) const {
    // Known to cost little: on average at most half the processor time a
    // handler takes of late, and its costliest request of late no more than
    // that time (many cheap requests keep a mean low however costly the
    // others among them). Against processor time, not the time handlers
    // take to answer: on a starved machine that grows for every handler
    // alike, and a costly source would look light beside it.
    uint64_t mean = 0;
    return m_charges.meanOf(share, mean) && 2 * mean <= m_handlerCpuUs &&
           m_charges.costliestOf(share, now) <= m_handlerCpuUs;
}

uint64_t RequestServer::costMs(uint64_t share, uint64_t now) const {
    // A source not yet charged is taken to cost what a request does of
    // late: fresh addresses do not go first for having no history.
    uint64_t mean = 0;
    return (m_charges.meanOf(share, mean) ? m_charges.of(share, now) : m_handlerCpuUs) / 1000;
}

size_t RequestServer::inHandlersOf(uint64_t share) const {
    const auto found = m_inHandlers.find(share);
    return found == m_inHandlers.end() ? 0 : found->second;
}

Admission::Line::Strangers RequestServer::strangersMayRun() const {
    // Known clients always find a worker: strangers together never have all
    // of them; past those any of them may have, the rest go to a light
    // source's request only.
    const Admission::StrangersWorkers share = strangersShare();
    return m_strangersBusy >= share.any + share.lightOnly ? Admission::Line::Strangers::None
           : m_strangersBusy >= share.any                 ? Admission::Line::Strangers::Light
                                                          : Admission::Line::Strangers::Any;
}

Admission::StrangersWorkers RequestServer::strangersShare() const {
    return Admission::strangersWorkers(m_settings.workers, m_cores.load(std::memory_order_relaxed));
}

size_t RequestServer::strangersWorkers() const {
    const Admission::StrangersWorkers share = strangersShare();
    return share.any + share.lightOnly;
}

size_t RequestServer::shareLimit() const {
    const size_t workers = m_settings.workers;
    // Alone a source may have every worker; beside another one running or
    // waiting it leaves that one a worker.
    bool others = m_inHandlers.size() > 1;
    const uint64_t first =
        m_inHandlers.empty() ? (m_jobs.empty() ? 0 : m_jobs.front()->m_share) : m_inHandlers.begin()->first;
    for (auto job = m_jobs.begin(); !others && job != m_jobs.end(); ++job) others = (*job)->m_share != first;
    return others && workers > 1 ? workers - 1 : workers;
}

void RequestServer::release(size_t reserved, bool known) {
    m_reserved -= std::min(m_reserved, reserved);
    if (known) m_knownReserved -= std::min(m_knownReserved, reserved);
}

bool RequestServer::knownAllowanceFits(size_t bytes) const {
    const size_t allowance = m_settings.outputBytesPerSource;
    return allowance && m_knownUntakenSeen + m_knownReserved + bytes <= allowance;
}

// ---- the loop ----

std::string RequestServer::statusReply(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string RequestServer::busyReply() {
    static const char text[] = "Busy: try again later.\n";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(sizeof text - 1) + "\r\nConnection: close\r\n\r\n" + text;
}

const char* RequestServer::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

void RequestServer::loop() {
    std::vector<pollfd> watched;
    std::vector<uint64_t> ids;
    for (;;) {
        uint64_t now = base::Time::monoMS();
        if (!m_settings.cores && now - m_coresReadMs >= kCoresReadMs) {
            m_cores = usableCores();
            m_coresReadMs = now;
        }
        // Deadlines first: what has run out is ended before the next wait.
        int timeout = -1;
        std::vector<uint64_t> expired;
        for (const auto& entry : m_connections) {
            const Connection& connection = *entry.second;
            if (!connection.deadlineMs) continue;
            if (connection.deadlineMs <= now) {
                expired.push_back(entry.first);
                continue;
            }
            const uint64_t left = connection.deadlineMs - now;
            if (timeout < 0 || left < static_cast<uint64_t>(timeout))
                timeout = static_cast<int>(std::min<uint64_t>(left, INT_MAX));
        }
        for (const uint64_t id : expired) {
            const auto found = m_connections.find(id);
            if (found == m_connections.end()) continue;
            Connection& connection = *found->second;
            // A loop that runs late (a slow pass, a burst of work) first
            // takes what has come meanwhile: a deadline is judged on what is
            // still missing, never on bytes that were in on time.
            if (!catchUp(connection, now) || !connection.deadlineMs || connection.deadlineMs > now) continue;
            if (connection.state == Connection::Reading) {
                refuse(m_timedOut);
                startReply(connection, statusReply(408), now);
            } else if (connection.state == Connection::Lingering) {
                endLingering(connection, now);
            } else if (connection.state == Connection::Dispatched) {
                waitedTooLong(connection, now);
            } else if (!progressed(connection, now)) {
                // A reply the client takes slower than the least pace.
                refuse(m_slowReaders);
                drop(id);
            }
        }
        if (!expired.empty()) continue;
        const int refusalsDue = logDueRefusals();
        if (refusalsDue >= 0 && (timeout < 0 || refusalsDue < timeout)) timeout = refusalsDue;
        if (m_spare < 0) m_spare = spareDescriptor();
        const bool acceptPaused = m_acceptPausedUntil > now;
        if (acceptPaused) {
            const int left = static_cast<int>(m_acceptPausedUntil - now);
            if (timeout < 0 || left < timeout) timeout = left;
        }

        watched.clear();
        ids.clear();
        watched.push_back(pollfd{m_wake[0], POLLIN, 0});
        // A negative descriptor is left out by poll and keeps the entries in
        // step with the listeners.
        for (const int listener : m_listeners)
            watched.push_back(pollfd{acceptPaused ? -1 : listener, POLLIN, 0});
        for (const auto& entry : m_connections) {
            const Connection& connection = *entry.second;
            short events = 0;
            if (connection.state == Connection::Reading ||
                (connection.state == Connection::Lingering && !connection.peerEnded))
                events |= POLLIN;
            // While its request waits: whether the client resets, giving up
            // on it, or ends its side (a client that sends its request and
            // shuts down), which is then watched for a reset alone.
            const bool dispatched = connection.state == Connection::Dispatched && !connection.peerGone;
            if (dispatched && !connection.peerEnded) events |= POLLRDHUP;
            if (connection.sent < connection.outputSize()) events |= POLLOUT;
            if (!events && !dispatched) continue;
            watched.push_back(pollfd{connection.socket, events, 0});
            ids.push_back(entry.first);
        }
        const int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            pollFailed(errno, watched.size(), base::Time::monoMS());
            continue;
        }
        now = base::Time::monoMS();
        if (watched[0].revents) {
            char bytes[64];
            while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) break;
            }
            takeCompletions(now);
            bool roomWanted = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                roomWanted = m_roomWanted > 0;
            }
            if (roomWanted) makeRoomForReservations(now);
        }
        if (ready <= 0) continue;
        for (size_t i = 0; i < m_listeners.size(); ++i)
            if (watched[1 + i].revents & POLLIN) acceptFrom(m_listeners[i], now);
        for (size_t i = 0; i < ids.size(); ++i) {
            const short revents = watched[1 + m_listeners.size() + i].revents;
            if (!revents) continue;
            const auto found = m_connections.find(ids[i]);
            if (found == m_connections.end()) continue;
            Connection& connection = *found->second;
            if ((revents & POLLOUT) && !flush(connection, now)) continue;
            if (connection.state == Connection::Dispatched) {
                if (revents & (POLLHUP | POLLERR))
                    givenUp(connection);
                else if (revents & POLLRDHUP)
                    clientEnded(connection);
                continue;
            }
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (connection.state == Connection::Reading)
                readFrom(connection, now);
            else if (connection.state == Connection::Lingering)
                drain(connection, now);
        }
    }
    // What a worker has handed back is the loop's to close; the rest of the
    // requests with a worker, or waiting for one, their exchanges close.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loopDone = true;
    m_roomMade.notify_all();
    for (const Completion& completion : m_completions) {
        if (completion.kind == Completion::Resumed) {
            ::close(completion.socket);
            continue;
        }
        const auto found = m_connections.find(completion.id);
        if (found == m_connections.end()) continue;
        if (completion.kind != Completion::Detached) ::close(found->second->socket);
        m_connections.erase(found);
    }
    m_completions.clear();
    for (const auto& entry : m_connections)
        if (entry.second->state != Connection::Dispatched) ::close(entry.second->socket);
    m_connections.clear();
    m_places.clear();
    m_turnedAway = 0;
    m_turnedAwayBySource.clear();
}

void RequestServer::pollFailed(int error, size_t watched, uint64_t now) {
    uint64_t count = 0;
    if (m_pollFailures.count.add(count))
        base::Log::error(*m_settings.area, "%s (%s, %zu descriptors watched): %llu", m_pollFailures.what,
                         std::strerror(error), watched, static_cast<unsigned long long>(count));
    rlimit limit{};
    if (error == EINVAL && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // More than poll may watch: connections give way, strangers' first.
        const size_t most = static_cast<size_t>(limit.rlim_cur);
        const Admission::Source shedding{uint64_t{1} << 32 | m_ownUser, Admission::Rank::Own};
        for (size_t count = watched; count > most;) {
            Connection* const yielded = yielding(shedding, false, now);
            if (!yielded) break;
            const uint64_t id = yielded->id;
            giveUp(*yielded, m_noDescriptor, now);
            // One that gave its place and lingers with its 503 is watched
            // still, and goes next.
            if (m_connections.count(id) == 0) --count;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollRetryMs));
}

void RequestServer::acceptFrom(int listener, uint64_t now) {
    const uint64_t passEndMs = base::Time::monoDeadlineMS(kAcceptPassMs);
    for (int i = 0; i < kAcceptsPerPass && base::Time::monoMS() < passEndMs; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int socket =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0) {
            if (errno != EMFILE && errno != ENFILE) return;
            if (admitWithSpare(listener, now)) continue;
            // No spare either (another thread took it): the listener stays
            // readable, so it is left alone for a moment.
            if (m_spare < 0) m_acceptPausedUntil = base::Time::monoDeadlineMS(kAcceptPauseMs);
            return;
        }
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        const uint64_t share = shareOf(address, socket);
        const Admission::Source source{share, rankOf(share, address)};
        if (m_settings.connectsPerSecondPerSource > 0 && source.rank != Admission::Rank::Own &&
            !m_connectRate.admit(std::to_string(share), base::SourceRate::Clock::now(),
                                 source.rank == Admission::Rank::Paired)) {
            // Over its rate: answered 503 and closed at once, as cheaply
            // as can be, after what it sent already is read, so that the
            // close does not reset the connection under its answer.
            refuse(m_overRate);
            answerBusyAndClose(socket);
            continue;
        }
        admit(socket, peer, source, false, now);
    }
}

RequestServer::Connection* RequestServer::admit(int socket, const sockaddr_in& peer,
                                                const Admission::Source& source, bool descriptorsShort,
                                                uint64_t now) {
    const Admission::Verdict verdict = m_places.ask(source);
    if (peer.sin_family != AF_INET || verdict == Admission::Verdict::SourceFull) {
        turnAway(socket, source.id, m_overCap, !descriptorsShort, now);
        return nullptr;
    }
    const bool full = verdict == Admission::Verdict::MakeRoom;
    if (full || descriptorsShort) {
        bool freed = false;
        Connection* const yielded = yieldingOnceRead(source, full, now, freed);
        if (!freed) {
            if (!yielded) {
                turnAway(socket, source.id, descriptorsShort ? m_noDescriptor : m_overCap, !descriptorsShort,
                         now);
                return nullptr;
            }
            // For nothing, or behind the least pace; else given up to a
            // known newcomer; else a stranger's reply taken slowest.
            const size_t inSystem = queued(*yielded);
            const bool forNothing = !yielded->placed || yielded->state == Connection::Reading ||
                                    !delivering(*yielded, inSystem) ||
                                    behindPace(*yielded, inSystem, now) > paceSlackMs();
            giveUp(*yielded, forNothing ? m_evicted : known(source.rank) ? m_madeRoom : m_outpaced, now);
        }
    }
    m_places.entered(source);
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>(m_nextId++, socket, m_settings);
    connection->requestDeadlineMs = base::Time::monoDeadlineMS(m_settings.requestTimeoutMs);
    connection->lastHeardMs = now;
    connection->lastHeard = ++m_heard;
    connection->deadlineMs = base::Time::monoDeadlineMS(m_settings.headTimeoutMs);
    connection->remoteIp = ntohl(peer.sin_addr.s_addr);
    connection->remotePort = ntohs(peer.sin_port);
    connection->share = source.id;
    connection->rank = source.rank;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        connection->localIp = ntohl(local.sin_addr.s_addr);
        connection->localPort = ntohs(local.sin_port);
    }
    Connection* const admitted = connection.get();
    m_connections.emplace(admitted->id, std::move(connection));
    return admitted;
}

void RequestServer::giveUp(Connection& connection, Refusals& why, uint64_t now) {
    refuse(why);
    int unread = 0;
    const bool requestUnread = connection.state == Connection::Reading &&
                               ::ioctl(connection.socket, FIONREAD, &unread) == 0 && unread > 0;
    if (!connection.placed || (!connection.takenOut && !requestUnread)) {
        // It may be the newcomer's own source's, and its count go with it.
        // (One whose reply waits for the loop: its reply goes nowhere.)
        drop(connection.id);
        return;
    }
    // Its request was taken out of the queue, or is in unread (a reset
    // would leave its client no answer): the loop answers it 503, holding
    // no place while the answer goes out and what it sent is read.
    m_places.left(connection.source());
    connection.placed = false;
    ++m_turnedAway;
    ++m_turnedAwayBySource[connection.share];
    startReply(connection, busyReply(), now);
}

void RequestServer::turnAway(int socket, uint64_t share, Refusals& refusals, bool keep, uint64_t now) {
    refuse(refusals);
    if (keep && m_turnedAway >= kMaxTurnedAway) {
        // The source holding most refusals waiting gives way, unless it is
        // the newcomer's own.
        const auto most = std::max_element(m_turnedAwayBySource.begin(), m_turnedAwayBySource.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most != m_turnedAwayBySource.end() && most->second > turnedAwayOf(share) + 1) {
            for (const auto& entry : m_connections)
                if (!entry.second->placed && entry.second->share == most->first) {
                    // Read first: a close with bytes unread would reset the
                    // connection under its answer.
                    discardReceived(entry.second->socket);
                    close(entry.first);
                    break;
                }
        }
    }
    if (!keep || m_turnedAway >= kMaxTurnedAway || turnedAwayOf(share) >= kTurnedAwayPerSource) {
        answerBusyAndClose(socket);
        return;
    }
    const std::string reply = busyReply();
    auto connection = std::make_unique<Connection>(m_nextId++, socket, m_settings);
    connection->placed = false;
    connection->share = share;
    connection->lastHeardMs = now;
    connection->lastHeard = ++m_heard;
    Connection& turned = *connection;
    m_connections.emplace(turned.id, std::move(connection));
    ++m_turnedAway;
    ++m_turnedAwayBySource[share];
    startReply(turned, reply, now);
}

size_t RequestServer::turnedAwayOf(uint64_t share) const {
    const auto counted = m_turnedAwayBySource.find(share);
    return counted == m_turnedAwayBySource.end() ? 0 : counted->second;
}

void RequestServer::answerBusyAndClose(int socket) {
    // The answer fits any new socket's buffer, and is never waited for.
    static const std::string reply = busyReply();
    while (::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
    closeAfterReading(socket);
}

void RequestServer::closeAfterReading(int socket) {
    ::shutdown(socket, SHUT_WR);
    discardReceived(socket);
    ::close(socket);
}

void RequestServer::discardReceived(int socket) {
    char buffer[4096];
    for (size_t read = 0; read < kLingerBytes;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        read += static_cast<size_t>(n);
    }
}

void RequestServer::readNext(int socket, std::string received) {
    Completion completion{0, Completion::Resumed, std::move(received)};
    completion.socket = socket;
    if (!complete(std::move(completion))) ::close(socket);
}

void RequestServer::resume(int socket, const std::string& received, uint64_t now) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(socket);
        return;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    const uint64_t share = shareOf(address, socket);
    Connection* const connection = admit(socket, peer, {share, rankOf(share, address)}, false, now);
    if (connection && !received.empty()) take(*connection, received.data(), received.size(), now);
}

uint64_t RequestServer::shareOf(uint32_t address, int socket) const {
    if (!isLoopback(address)) return address;
    // Above every address: each local user is a source of its own.
    const int64_t user = loopbackPeerUser(socket, m_diagnosis);
    return user >= 0 ? (uint64_t{1} << 32) | static_cast<uint64_t>(user) : address;
}

size_t RequestServer::queued(const Connection& connection) const {
    if (!connection.sent) return 0;
    int bytes = 0;
    if (::ioctl(connection.socket, SIOCOUTQ, &bytes) != 0 || bytes <= 0) return 0;
    // A connection the client has reset holds nothing any more, though the
    // system's count of what it had sent stays as it was.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(connection.socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        info.tcpi_state == TCP_CLOSE)
        return 0;
    // Once the server has ended its side, the system counts that end as a
    // byte until the client acknowledges it: no byte of the reply.
    const size_t reply = static_cast<size_t>(bytes) - (connection.state == Connection::Lingering ? 1 : 0);
    return std::min(connection.sent, reply);
}

size_t RequestServer::taken(const Connection& connection, size_t inSystem) {
    // What the system still holds for the client is not taken yet.
    return connection.sent - inSystem;
}

size_t RequestServer::untaken(const Connection& connection, size_t inSystem) {
    if (connection.state == Connection::Writing) return connection.outputSize() - connection.sent + inSystem;
    return connection.state == Connection::Lingering ? inSystem : 0;
}

size_t RequestServer::untakenInAll() const {
    size_t bytes = 0;
    for (const auto& entry : m_connections) bytes += untaken(*entry.second, queued(*entry.second));
    return bytes;
}

size_t RequestServer::knownUntakenInAll() const {
    size_t bytes = 0;
    for (const auto& entry : m_connections)
        if (known(entry.second->rank)) bytes += untaken(*entry.second, queued(*entry.second));
    return bytes;
}

bool RequestServer::delivering(const Connection& connection, size_t inSystem) {
    return connection.state == Connection::Writing ||
           (connection.state == Connection::Lingering && inSystem > 0);
}

bool RequestServer::progressed(Connection& connection, uint64_t now) {
    const size_t took = taken(connection, queued(connection));
    // writeProgressBytes, or the rest of the reply.
    const size_t rest = connection.replyBytes - std::min(connection.replyBytes, connection.progressMark);
    if (took - std::min(took, connection.progressMark) < std::min(m_settings.writeProgressBytes, rest))
        return false;
    connection.lastStepBytes = took - std::min(took, connection.progressMark);
    connection.progressMark = took;
    connection.lastIntervalMs = now - connection.progressMarkMs;
    connection.progressMarkMs = now;
    ++connection.steps;
    connection.deadlineMs = base::Time::monoDeadlineMS(m_settings.writeTimeoutMs);
    return true;
}

int64_t RequestServer::behindPace(const Connection& connection, size_t inSystem, uint64_t now) const {
    const size_t took = taken(connection, inSystem);
    const uint64_t sinceMark = took - std::min(took, connection.progressMark);
    const uint64_t earnedMs = sinceMark * m_settings.writeTimeoutMs / m_settings.writeProgressBytes;
    return static_cast<int64_t>(now - connection.progressMarkMs) - static_cast<int64_t>(earnedMs);
}

int64_t RequestServer::paceSlackMs() const {
    return static_cast<int64_t>(m_settings.writeTimeoutMs / kPaceSlackParts);
}

RequestServer::Connection* RequestServer::yielding(const Admission::Source& newcomer, bool needPlace,
                                                   uint64_t now) {
    if (!needPlace)
        for (const auto& entry : m_connections)
            // Holds a descriptor only, and the oldest comes first.
            if (!entry.second->placed) return entry.second.get();
    // The requests that wait for a worker, not a worker's; and those whose
    // reply is made, waiting for the loop to take it (a pass taking many
    // newcomers at once comes to them later): theirs is in use, as a reply
    // going out is.
    std::set<uint64_t> waiting;
    std::set<uint64_t> answered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto* jobs : {&m_jobs, &m_priorityJobs})
            for (const auto& job : *jobs) waiting.insert(job->m_id);
        for (const Completion& completion : m_completions)
            if (completion.kind == Completion::Reply) answered.insert(completion.id);
    }
    const int64_t slackMs = paceSlackMs();
    std::vector<Admission::Holder> holders;
    holders.reserve(m_connections.size());
    for (const auto& entry : m_connections) {
        const Connection& connection = *entry.second;
        if (!connection.placed) continue;
        Admission::Holder holder;
        holder.id = connection.id;
        holder.source = connection.source();
        holder.sourcePlaces = m_places.placesOf(connection.share);
        holder.order = static_cast<int64_t>(connection.lastHeard);
        if (connection.state == Connection::Dispatched) {
            holder.state = waiting.count(connection.id)    ? Admission::Holder::Waiting
                           : answered.count(connection.id) ? Admission::Holder::Active
                                                           : Admission::Holder::Working;
            holders.push_back(holder);
            continue;
        }
        const size_t inSystem = queued(connection);
        if (!delivering(connection, inSystem)) {
            // Lingering with all of its reply taken, or a request still
            // coming: a connection accepted a moment ago that has yet to send
            // a byte (its request on the way) only once it has been quiet a
            // while, no quieter than the newcomer before.
            holder.ms = static_cast<int64_t>(now - connection.lastHeardMs);
            int unread = 0;
            if (connection.state != Connection::Reading || connection.heardFrom ||
                holder.ms * kQuietParts >= static_cast<int64_t>(m_settings.headTimeoutMs) ||
                (::ioctl(connection.socket, FIONREAD, &unread) == 0 && unread > 0))
                holder.state = Admission::Holder::Idle;
        } else {
            const int64_t behind = behindPace(connection, inSystem, now) - slackMs;
            holder.state = behind > 0 ? Admission::Holder::Lagging : Admission::Holder::Active;
            holder.ms = behind;
            holder.untaken = untaken(connection, inSystem);
            // Only a reply going out slowly may give way whatever its pace:
            // one taken at several times the least pace is soon out.
            const uint64_t paceMs = recentPaceMs(connection, inSystem, now);
            holder.paceMs = paceMs * kFastReplyParts >= m_settings.writeTimeoutMs ? paceMs : 0;
        }
        holders.push_back(holder);
    }
    for (;;) {
        const Admission::Holder* chosen =
            Admission::givesWay(newcomer, m_places.placesOf(newcomer.id), holders);
        if (!chosen) return nullptr;
        Connection& connection = *m_connections.at(chosen->id);
        // A worker may have taken it meanwhile: it goes no more.
        if (chosen->state != Admission::Holder::Waiting) return &connection;
        if ((connection.takenOut = takenBack(connection))) return &connection;
        holders[static_cast<size_t>(chosen - holders.data())].state = Admission::Holder::Working;
    }
}

RequestServer::Connection* RequestServer::yieldingOnceRead(const Admission::Source& newcomer, bool needPlace,
                                                           uint64_t now, bool& freed) {
    const size_t before = placed();
    for (int reads = 0; reads < kReadsBeforeYielding; ++reads) {
        Connection* const chosen = yielding(newcomer, needPlace, now);
        int waiting = 0;
        if (!chosen || !chosen->placed || chosen->state != Connection::Reading ||
            ::ioctl(chosen->socket, FIONREAD, &waiting) != 0 || waiting <= 0)
            return chosen;
        readFrom(*chosen, now);
        if (placed() < before) {
            freed = true;
            return nullptr;
        }
    }
    return yielding(newcomer, needPlace, now);
}

uint64_t RequestServer::recentPaceMs(const Connection& connection, size_t inSystem, uint64_t now) const {
    const size_t took = taken(connection, inSystem);
    const uint64_t step = m_settings.writeProgressBytes;
    if (!connection.steps) {
        // No step marked yet (a lingering reply is marked only at its
        // deadline): over the whole reply once it has taken a step's bytes;
        // before, all that is known is that a step takes it as long as it
        // has gone out at least, so that a client's first pause (a thread
        // that has yet to read) is not taken for its pace.
        const uint64_t elapsedMs = now - connection.replyStartedMs;
        return took < step ? elapsedMs : std::max<uint64_t>(1, elapsedMs * step / took);
    }
    // The last whole step and what was taken since, together: a reply that
    // has slowed is seen, one just past a mark is not taken for fast, and
    // one pause in a step is weighed with the step.
    const uint64_t sinceMark = took - std::min(took, connection.progressMark);
    const uint64_t windowMs = connection.lastIntervalMs + (now - connection.progressMarkMs);
    const uint64_t windowBytes = std::max<uint64_t>(1, connection.lastStepBytes + sinceMark);
    return std::max<uint64_t>(1, windowMs * step / windowBytes);
}

bool RequestServer::ownShare(uint64_t share) const {
    if (!(share >> 32)) return false;
    const uint32_t user = static_cast<uint32_t>(share);
    return user == m_ownUser || user == 0;
}

Admission::Rank RequestServer::rankOf(uint64_t share, uint32_t address) const {
    if (ownShare(share)) return Admission::Rank::Own;
    // A loopback client is a local user, never a device of the network.
    if (!isLoopback(address) && m_settings.paired && m_settings.paired(address))
        return Admission::Rank::Paired;
    return Admission::Rank::Stranger;
}

bool RequestServer::admitWithSpare(int listener, uint64_t now) {
    if (m_spare < 0) return false;
    ::close(m_spare);
    m_spare = -1;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket >= 0) {
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        const uint64_t share = shareOf(address, socket);
        admit(socket, peer, {share, rankOf(share, address)}, true, now);
    }
    // The descriptor of the connection that made room, or of the one turned
    // away.
    m_spare = spareDescriptor();
    return socket >= 0;
}

bool RequestServer::catchUp(Connection& connection, uint64_t now) {
    if (connection.state == Connection::Reading) return readFrom(connection, now);
    if (connection.state == Connection::Writing && connection.sent < connection.outputSize())
        return flush(connection, now);
    return true;
}

bool RequestServer::readFrom(Connection& connection, uint64_t now) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            connection.reader.end();
            if (connection.reader.state() == RequestReader::Complete) {
                // The client ended its side with its request: it waits for
                // the answer all the same.
                connection.peerEnded = true;
                dispatch(connection, now);
                return true;
            }
            close(connection.id);
            return false;
        }
        const int taken = take(connection, buffer, static_cast<size_t>(n), now);
        if (taken <= 0) return taken == 0;
    }
}

int RequestServer::take(Connection& connection, const char* data, size_t length, uint64_t now) {
    connection.heardFrom = true;
    connection.lastHeardMs = now;
    connection.lastHeard = ++m_heard;
    const bool inHead = connection.reader.state() == RequestReader::ReadingHead;
    const size_t used = connection.reader.take(data, length);
    switch (connection.reader.state()) {
        case RequestReader::ReadingHead:
            return 1;
        case RequestReader::ReadingBody: {
            if (inHead) connection.deadlineMs = connection.requestDeadlineMs;
            // The client waits for this before it sends the body.
            const char* expect = nullptr;
            for (const auto& field : connection.reader.head().headers)
                if (strcasecmp(field.first.c_str(), "expect") == 0) expect = field.second.c_str();
            if (inHead && expect && strcasecmp(expect, "100-continue") == 0 && !connection.continueSent) {
                connection.continueSent = true;
                connection.output = "HTTP/1.1 100 Continue\r\n\r\n";
                connection.sent = 0;
                if (!flush(connection, now)) return -1;
            }
            return 1;
        }
        case RequestReader::Complete:
            connection.following.assign(data + used, length - used);
            dispatch(connection, now);
            return 0;
        case RequestReader::Refused:
            refuse(m_refused);
            startReply(connection, statusReply(connection.reader.status()), now);
            return 0;
    }
    return 0;
}

void RequestServer::dispatch(Connection& connection, uint64_t now) {
    auto exchange = std::unique_ptr<Exchange>(new Exchange);
    exchange->m_server = this;
    exchange->m_id = connection.id;
    exchange->m_socket = connection.socket;
    // Taken whole: the reader's text is not needed any more.
    const RequestReader& reader = connection.reader;
    exchange->m_head = reader.head();
    exchange->m_body = reader.body();
    exchange->m_truncated = reader.truncated();
    exchange->m_following.swap(connection.following);
    exchange->m_remoteIp = connection.remoteIp;
    exchange->m_remotePort = connection.remotePort;
    exchange->m_localIp = connection.localIp;
    exchange->m_localPort = connection.localPort;
    exchange->m_share = connection.share;
    exchange->m_rank = connection.rank;
    const std::string& target = exchange->m_head.uri;
    const size_t question = target.find('?');
    if (!target.empty() && target[0] == '/') exchange->m_path = decodedPath(target.substr(0, question));
    if (question != std::string::npos) {
        exchange->m_query = target.substr(question + 1);
        exchange->m_hasQuery = true;
    }
    const std::vector<std::string>& priorityPaths = m_settings.priorityPaths;
    const bool priority =
        std::find(priorityPaths.begin(), priorityPaths.end(), exchange->m_path) != priorityPaths.end();
    exchange->m_queuedMs = now;
    exchange->m_clientEnded = connection.peerEnded;
    std::unique_ptr<Exchange> givesWay;
    WorkerWait* called = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<std::unique_ptr<Exchange>>& jobs = priority ? m_priorityJobs : m_jobs;
        if (!priority && jobs.size() >= m_settings.queueLimit)
            givesWay = roomInQueue(exchange->m_share, exchange->m_rank, exchange->m_clientEnded);
        if (jobs.size() < m_settings.queueLimit &&
            (priority || !waitTooLong(exchange->m_share, exchange->m_rank, exchange->m_clientEnded, now))) {
            jobs.push_back(std::move(exchange));
            connection.state = Connection::Dispatched;
            // A client that has ended its side waits no longer than the
            // queue lets any request wait (see waitedTooLong).
            connection.deadlineMs =
                connection.peerEnded && m_settings.queueWaitMs ? now + m_settings.queueWaitMs : 0;
            called = callWorker();
            if (priority) m_priorityReady.notify_one();
        }
    }
    // Its wait is the server's: woken after the lock, the worker takes the
    // request at once instead of waiting for the lock the loop holds.
    if (called) called->woken.notify_one();
    if (givesWay) {
        // The loop's to answer: the request had no worker yet.
        givesWay->m_socket = -1;
        const auto found = m_connections.find(givesWay->m_id);
        refuse(m_busy503);
        if (found != m_connections.end()) startReply(*found->second, busyReply(), now);
    }
    if (!exchange) return;
    exchange->m_socket = -1;
    refuse(m_busy503);
    startReply(connection, busyReply(), now);
}

void RequestServer::givenUp(Connection& connection) {
    connection.peerEnded = connection.peerGone = true;
    // A worker that has it already finds its answer goes nowhere, and
    // ends the connection when it comes.
    if (!takenBack(connection)) return;
    refuse(m_givenUp);
    close(connection.id);
}

bool RequestServer::takenBack(const Connection& connection) {
    std::unique_ptr<Exchange> exchange;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto* jobs : {&m_jobs, &m_priorityJobs}) {
            const auto found = std::find_if(jobs->begin(), jobs->end(),
                                            [&](const auto& job) { return job->m_id == connection.id; });
            if (found == jobs->end()) continue;
            exchange = std::move(*found);
            jobs->erase(found);
            break;
        }
    }
    if (!exchange) return false;
    // The loop's to end.
    exchange->m_socket = -1;
    return true;
}

void RequestServer::clientEnded(Connection& connection) {
    connection.peerEnded = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* jobs : {&m_jobs, &m_priorityJobs})
        for (const auto& job : *jobs)
            if (job->m_id == connection.id) {
                job->m_clientEnded = true;
                if (m_settings.queueWaitMs) connection.deadlineMs = job->m_queuedMs + m_settings.queueWaitMs;
            }
}

void RequestServer::waitedTooLong(Connection& connection, uint64_t now) {
    connection.deadlineMs = 0;
    // A worker may have it already.
    if (!takenBack(connection)) return;
    refuse(m_busy503);
    startReply(connection, busyReply(), now);
}

std::unique_ptr<RequestServer::Exchange> RequestServer::roomInQueue(uint64_t share, Admission::Rank rank,
                                                                    bool ended) {
    const int givesWay =
        Admission::Line::givesWay(line(), lineSources(base::Time::monoMS()), {share, rank}, ended);
    if (givesWay < 0) return nullptr;
    std::unique_ptr<Exchange> exchange = std::move(m_jobs[static_cast<size_t>(givesWay)]);
    m_jobs.erase(m_jobs.begin() + givesWay);
    return exchange;
}

bool RequestServer::waitTooLong(uint64_t share, Admission::Rank rank, bool ended, uint64_t now) const {
    const uint64_t limitMs = m_settings.queueWaitMs;
    if (!limitMs) return false;
    // Known clients and strangers each wait only behind their own kind: the
    // known have the workers strangers leave them (one at least), strangers
    // the workers they may have together; and behind the requests the
    // workers of their kind have.
    const bool knownNewcomer = known(rank);
    const size_t workers = knownNewcomer ? m_settings.workers - m_strangersAnswering : strangersWorkers();
    const size_t busy = knownNewcomer ? m_answering - m_strangersAnswering : m_strangersAnswering;
    uint64_t oldestMs = now;
    // A light stranger, when a worker of the strangers' is left to such,
    // waits only behind light sources' requests, whoever has that worker
    // for now (a light source's handler at most, its own previous one
    // perhaps): the others wait for the workers it does not.
    const Admission::Line::Strangers lane =
        strangersShare().lightOnly ? Admission::Line::Strangers::Light : Admission::Line::Strangers::Any;
    const size_t ahead =
        Admission::Line::ahead(line(), lineSources(now), {share, rank}, ended, now, oldestMs, lane);
    if (ahead + busy < workers) return false;
    if (ahead && now - oldestMs > limitMs) return true;
    const uint64_t expectedUs = (ahead + busy - workers + 1) * m_handlerUs / std::max<size_t>(1, workers);
    return expectedUs > limitMs * 1000;
}

void RequestServer::startReply(Connection& connection, std::string head, std::string body, uint64_t now) {
    connection.state = Connection::Writing;
    connection.output = std::move(head);
    connection.outputBody = std::move(body);
    connection.replyBytes = connection.outputSize();
    connection.sent = 0;
    connection.replyStartedMs = now;
    connection.progressMark = 0;
    connection.progressMarkMs = now;
    connection.lastIntervalMs = 0;
    connection.lastStepBytes = 0;
    connection.steps = 0;
    connection.deadlineMs = base::Time::monoDeadlineMS(m_settings.writeTimeoutMs);
    flush(connection, now);
}

std::vector<Admission::Reply> RequestServer::repliesUnderWay(uint64_t now) const {
    const int64_t slackMs = paceSlackMs();
    std::vector<Admission::Reply> replies;
    for (const auto& entry : m_connections) {
        const Connection& connection = *entry.second;
        const size_t inSystem = queued(connection);
        const size_t holds = untaken(connection, inSystem);
        if (holds)
            replies.push_back({connection.id, connection.source(), holds,
                               behindPace(connection, inSystem, now) > slackMs, connection.replyStartedMs});
    }
    return replies;
}

bool RequestServer::roomForOutput(size_t bytes, Admission::Rank rank, uint64_t now) {
    size_t reserved = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reserved = m_reserved;
    }
    std::vector<Admission::Reply> replies = repliesUnderWay(now);
    size_t held = untakenInAll();
    // One reply alone may be larger.
    while (held && held + reserved + bytes > m_settings.outputBytesInTotal) {
        const Admission::Reply* cut = Admission::outputGivesWay(rank, replies);
        if (!cut) return false;
        held -= std::min(held, cut->untaken);
        refuse(m_overOutputTotal);
        drop(cut->id);
        replies.erase(replies.begin() + (cut - replies.data()));
    }
    return true;
}

void RequestServer::makeRoomForReservations(uint64_t now) {
    size_t wanted = 0;
    bool byKnown = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wanted = m_roomWanted;
        byKnown = m_roomWantedByKnown;
        m_roomWanted = 0;
        m_roomWantedByKnown = false;
    }
    // For a known client's reservation, of strangers' replies only.
    roomForOutput(wanted, byKnown ? Admission::Rank::Paired : Admission::Rank::Stranger, now);
    const size_t held = untakenInAll();
    const size_t knownHeld = knownUntakenInAll();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_untakenSeen = held;
        m_knownUntakenSeen = knownHeld;
        ++m_roomPasses;
    }
    m_roomMade.notify_all();
}

bool RequestServer::roomForOutputOf(uint64_t share, size_t bytes, uint64_t now) {
    std::vector<Admission::Reply> replies = repliesUnderWay(now);
    size_t held = 0;
    for (const Admission::Reply& reply : replies)
        if (reply.source.id == share) held += reply.untaken;
    // One reply alone may be larger.
    while (held && held + bytes > m_settings.outputBytesPerSource) {
        const Admission::Reply* cut = Admission::sourceOutputGivesWay(share, replies);
        if (!cut) return false;
        held -= cut->untaken;
        refuse(m_overOutput);
        drop(cut->id);
        replies.erase(replies.begin() + (cut - replies.data()));
    }
    return true;
}

bool RequestServer::flush(Connection& connection, uint64_t now) {
    const std::string& head = connection.output;
    const std::string& body = connection.outputBody;
    while (connection.sent < connection.outputSize()) {
        // The rest of the head and the body, in one call.
        iovec pieces[2];
        int count = 0;
        if (connection.sent < head.size())
            pieces[count++] =
                iovec{const_cast<char*>(head.data()) + connection.sent, head.size() - connection.sent};
        const size_t intoBody = connection.sent > head.size() ? connection.sent - head.size() : 0;
        if (intoBody < body.size())
            pieces[count++] = iovec{const_cast<char*>(body.data()) + intoBody, body.size() - intoBody};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(connection.socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            close(connection.id);
            return false;
        }
        connection.sent += static_cast<size_t>(n);
    }
    if (connection.state != Connection::Writing) return true;
    if (connection.sent < connection.outputSize()) {
        // The deadline moves with every writeProgressBytes the client takes.
        progressed(connection, now);
        return true;
    }
    // All of the reply left the server: what the client still sends is read
    // and dropped until it closes or the lingering ends, and what the system
    // still holds keeps its pace.
    ::shutdown(connection.socket, SHUT_WR);
    connection.state = Connection::Lingering;
    connection.lingerEndMs = base::Time::monoDeadlineMS(kLingerMs);
    connection.deadlineMs =
        queued(connection) ? std::max(connection.lingerEndMs, connection.deadlineMs) : connection.lingerEndMs;
    // A client that ended its side before is read no more: whether it has
    // taken the reply, or gone, is looked at as for one that ends it now.
    if (connection.peerEnded) connection.deadlineMs = std::min(connection.deadlineMs, now + kEndedCheckMs);
    std::string().swap(connection.output);
    std::string().swap(connection.outputBody);
    return true;
}

void RequestServer::drain(Connection& connection, uint64_t now) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n > 0) {
            connection.lingered += static_cast<size_t>(n);
            if (connection.lingered <= kLingerBytes) continue;
            drop(connection.id);
            return;
        }
        // The client ended its side: the rest of the reply, if the system
        // holds any, is still the client's to take.
        if (n == 0 && queued(connection)) {
            connection.peerEnded = true;
            connection.deadlineMs = std::min(connection.deadlineMs, now + kEndedCheckMs);
            return;
        }
        close(connection.id);
        return;
    }
}

void RequestServer::endLingering(Connection& connection, uint64_t now) {
    if (!queued(connection)) {
        if (connection.peerEnded || now >= connection.lingerEndMs)
            close(connection.id);
        else
            connection.deadlineMs = connection.lingerEndMs;
        return;
    }
    const uint64_t paceMs = connection.progressMarkMs + m_settings.writeTimeoutMs;
    if (now >= paceMs && !progressed(connection, now)) {
        refuse(m_slowReaders);
        drop(connection.id);
        return;
    }
    if (now < paceMs) connection.deadlineMs = paceMs;
    if (connection.peerEnded) connection.deadlineMs = std::min(connection.deadlineMs, now + kEndedCheckMs);
}

void RequestServer::drop(uint64_t id) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    // With no reply under way the system holds nothing of it: the client is
    // told by an ordinary end.
    const linger reset{1, 0};
    if (delivering(*found->second, queued(*found->second)))
        ::setsockopt(found->second->socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(id);
}

void RequestServer::close(uint64_t id) {
    const auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    ::close(found->second->socket);
    if (!found->second->placed) {
        --m_turnedAway;
        const auto source = m_turnedAwayBySource.find(found->second->share);
        if (source != m_turnedAwayBySource.end() && --source->second == 0) m_turnedAwayBySource.erase(source);
    } else {
        m_places.left(found->second->source());
    }
    m_connections.erase(found);
}

void RequestServer::takeCompletions(uint64_t now) {
    std::vector<Completion> completions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        completions.swap(m_completions);
    }
    bool replies = false;
    for (Completion& completion : completions) {
        if (completion.kind == Completion::Reply) {
            replies = true;
            std::lock_guard<std::mutex> lock(m_mutex);
            release(completion.reserved, completion.known);
        }
        if (completion.kind == Completion::Resumed) {
            resume(completion.socket, completion.reply, now);
            continue;
        }
        const auto found = m_connections.find(completion.id);
        if (found == m_connections.end()) continue;
        Connection& connection = *found->second;
        switch (completion.kind) {
            case Completion::Reply: {
                const size_t bytes = completion.reply.size() + completion.body.size();
                Refusals* refused = nullptr;
                if (m_settings.outputBytesPerSource && !roomForOutputOf(connection.share, bytes, now))
                    refused = &m_overOutput;
                else if (m_settings.outputBytesInTotal && !roomForOutput(bytes, connection.rank, now) &&
                         !(known(connection.rank) &&
                           knownUntakenInAll() + bytes <= m_settings.outputBytesPerSource))
                    refused = &m_overOutputTotal;
                if (refused) {
                    refuse(*refused);
                    completion.reply = busyReply();
                    std::string().swap(completion.body);
                }
                startReply(connection, std::move(completion.reply), std::move(completion.body), now);
                break;
            }
            case Completion::Detached: {
                m_places.left(connection.source());
                m_connections.erase(found);
                break;
            }
            case Completion::Closed:
                close(completion.id);
                break;
            case Completion::Resumed:
                break;
        }
    }
    if (!replies || !m_settings.outputBytesInTotal) return;
    // What reservations are weighed against.
    const size_t held = untakenInAll();
    const size_t knownHeld = knownUntakenInAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_untakenSeen = held;
    m_knownUntakenSeen = knownHeld;
}

}  // namespace net
}  // namespace quorvex
