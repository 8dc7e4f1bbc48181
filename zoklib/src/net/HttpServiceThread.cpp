#include "HttpServiceThread.h"

#include <openssl/ssl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "AseErrorCode.h"
#include "AsyncHttpSocketClient.h"
#include "CurlHeaderLine.h"
#include "CurlResultCodes.h"
#include "CurlTransferSetup.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

using base::Log;
using base::ScopedMutex;

namespace {

const uint32_t kLastPlainId = 0x7FFFFFFE;
const uint32_t kFirstSecureId = 0x80000001;
const uint32_t kLastSecureId = 0xFFFFFFFE;
const uint32_t kMaxActiveTransfers = 6;
const long kMaxCachedConnections = 6;
// Server connections take the socket receive buffer size of the
// connectivity settings: the system's own sizing unless one is configured.
// A fixed size stops the kernel from growing the TCP window, and a large
// body then comes in a window at a time, far below the link's rate.
const int kServerReceiveBuffer = 0;
const int kTransferReceiveBuffer = 32768;
// A broken connection sends an idempotent request again, up to this many
// sends in all.
const uint32_t kMaxSends = 3;
// States of an asynchronous request: its answer has begun, its body is
// reached.
const int kAnswerBegun = 4;
const int kBodyReached = 6;
const MicroTime kLongestWait(1000000);
// A server that ends its connections after answers ends them at once: a
// kept connection that stayed open this long after its answer shows that
// its server keeps connections, and one it ended later ended at its idle
// time-out.
const MicroTime kKeptAfterAnswer(1000000);
// A server may end a connection a moment after an answer that did not say
// so: a request that is never sent twice takes a kept connection only this
// long after its answer, when the end would have arrived.
const MicroTime kSettleAfterAnswer(200000);
// Servers whose habits are remembered once they hold no connection.
const size_t kRememberedServers = 64;

// A large body lands in fresh memory, where the first touch of every page
// is a fault taken inside recv or a copy: thousands for a body of
// megabytes, each costly (most of all under virtualisation). Such a body's
// pages are faulted in ahead of the data, a run at a time, one call per
// run, within its buffer. It is advice: where the system does not take it,
// the faults are taken as before.
const int kLargeBody = 1 << 20;
const int64_t kPrefaultRun = 1 << 20;
// A plain body's read takes at most this much.
const int64_t kLargestRead = 8 << 20;
const uintptr_t kPage = 4096;

// written: the body bytes in place; prepared: how far from the body's start
// its pages have been faulted in, kept by the caller with the body.
void prefaultBody(base::DataBuffer& body, int64_t written, int64_t& prepared) {
#ifdef MADV_POPULATE_WRITE
    if (body.capacity() < kLargeBody) return;
    const int64_t from = std::max(prepared, written);
    const int64_t to = std::min<int64_t>(body.capacity(), written + kPrefaultRun);
    // Not worth a call: the body's end is near, or the pages are in.
    if (to - from < kPrefaultRun / 4) return;
    // Every page of the range holds bytes of the body; populating changes
    // no contents, so sharing a page with other memory does no harm.
    const uintptr_t start = reinterpret_cast<uintptr_t>(body.data());
    const uintptr_t first = (start + static_cast<uintptr_t>(from)) & ~(kPage - 1);
    const uintptr_t end = (start + static_cast<uintptr_t>(to) + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    prepared = to;
#else
    (void)body;
    (void)written;
    (void)prepared;
#endif
}

// A body of unknown length grows by a quarter at a time: few copies on the
// way to a large size, and little of the budget held by unused room.
int64_t grownCapacity(int64_t capacity) {
    return capacity + std::max<int64_t>(4096, capacity / 4);
}

// What a body's buffer grows to when it wants room: doubled (few copies)
// up to its stated length, or, without one, a quarter more.
int64_t nextCapacity(int64_t capacity, int64_t stated) {
    if (stated > 0) return std::min(stated, std::max<int64_t>(4096, 2 * capacity));
    return grownCapacity(capacity);
}

bool isIdempotent(const HttpServiceRequest& request) {
    return request.getMethod() == HttpServiceRequest::GET || request.getMethod() == HttpServiceRequest::HEAD;
}

// Whether the server keeps the connection after this answer, so that
// requests may wait on it behind unanswered ones: HTTP/1.1 or later, no
// "close" among its Connection tokens, and a body that does not end with
// the connection.
bool keepsConnection(IAsyncHttpRequest& response, bool bodyUntilClose) {
    uint32_t major = 0;
    uint32_t minor = 0;
    response.getResponseHttpVersion(major, minor);
    if (bodyUntilClose || major < 1 || (major == 1 && minor < 1)) return false;
    for (const auto& field : response.getResponseHeaders()) {
        if (strcasecmp(field.first.c_str(), "Connection") != 0) continue;
        const std::string& tokens = field.second;
        for (size_t start = 0; start <= tokens.size();) {
            size_t end = tokens.find(',', start);
            if (end == std::string::npos) end = tokens.size();
            size_t first = start;
            size_t last = end;
            while (first < last && (tokens[first] == ' ' || tokens[first] == '\t')) ++first;
            while (last > first && (tokens[last - 1] == ' ' || tokens[last - 1] == '\t')) --last;
            if (last - first == 5 && strncasecmp(tokens.c_str() + first, "close", 5) == 0) return false;
            start = end + 1;
        }
    }
    return true;
}

std::once_flag g_sslExIndexOnce;
int g_sslExIndex = -1;

bool isSecureId(uint32_t id) {
    return (id & 0x80000000u) != 0;
}

uint32_t milliseconds(const MicroTime& from, const MicroTime& to) {
    return static_cast<uint32_t>((to - from).microseconds() / 1000);
}

std::string serverKey(const AseUrl& url) {
    return url.getHost() + ":" + std::to_string(url.getPort());
}

// 0 and INFINITE mean no limit.
MicroTime requestTimeout(const MicroTime& timeout) {
    return timeout == MicroTime::ZERO ? MicroTime::INFINITE : timeout;
}

}  // namespace

// What one body being received holds of the budget: its buffer's
// capacity. Given back when the body is handed over or dropped, and when
// its record goes, which may be on the thread that drops the last reference
// (a caller cancelling or ending the service), so the sum is atomic.
class HttpServiceThread::BodyCharge {
public:
    explicit BodyCharge(std::atomic<int64_t>& sum) : m_sum(sum) {}
    ~BodyCharge() { release(); }
    BodyCharge(const BodyCharge&) = delete;
    BodyCharge& operator=(const BodyCharge&) = delete;

    // Holds that many bytes from now on (fewer give some back); false, with
    // nothing changed, when more would take the bodies in flight past the
    // budget.
    bool hold(int64_t bytes) {
        if (bytes <= m_bytes) {
            m_sum -= m_bytes - bytes;
            m_bytes = bytes;
            return true;
        }
        const int64_t more = bytes - m_bytes;
        int64_t current = m_sum.load();
        do {
            if (current + more > MAX_BODIES_IN_FLIGHT) return false;
        } while (!m_sum.compare_exchange_weak(current, current + more));
        m_bytes = bytes;
        return true;
    }
    int64_t held() const { return m_bytes; }
    void release() { hold(0); }

private:
    std::atomic<int64_t>& m_sum;
    int64_t m_bytes = 0;
};

// How fast a body arrives: its bytes a second over its last whole second
// of arrivals (over its life, before it has had one), and when it last
// gained bytes.
class HttpServiceThread::BodyPace {
public:
    void begin(const MicroTime& now) {
        m_since = now;
        m_last = now;
        m_bytes = 0;
        m_perSecond = -1;
    }
    void arrived(int64_t bytes, const MicroTime& now) {
        if (!(now - m_since < MicroTime(kWindow))) {
            m_perSecond = rateSince(now);
            m_since = now;
            m_bytes = 0;
        }
        m_bytes += bytes;
        m_last = now;
    }
    const MicroTime& last() const { return m_last; }
    // It has arrived for a whole second: a younger body may not have had
    // its first bytes yet.
    bool measured(const MicroTime& now) const {
        return m_perSecond >= 0 || !(now - m_since < MicroTime(kWindow));
    }
    int64_t perSecond(const MicroTime& now) const {
        return m_perSecond < 0 || !(now - m_since < MicroTime(kWindow)) ? rateSince(now) : m_perSecond;
    }

private:
    static constexpr int64_t kWindow = 1000000;  // microseconds

    int64_t rateSince(const MicroTime& now) const {
        return m_bytes * 1000000 / std::max<int64_t>((now - m_since).microseconds(), 1000);
    }

    MicroTime m_since;
    MicroTime m_last;
    int64_t m_bytes = 0;
    int64_t m_perSecond = -1;
};

struct HttpServiceThread::RequestRecord {
    explicit RequestRecord(std::atomic<int64_t>& bodies) : charge(bodies) {}

    uint32_t id = 0;
    std::shared_ptr<HttpServiceRequest> request;
    MicroTime timeout;
    bool cancelled = false;
    HttpHeaderList responseHeaders;
    base::DataBuffer responseBody;
    BodyCharge charge;
    std::shared_ptr<IAsyncHttpRequest> asyncRequest;
    bool headersPending = true;
    // The answer's body ends with its connection (neither a length nor
    // chunks).
    bool bodyUntilClose = false;
    int64_t bytesReceived = 0;
    // How far the body's pages are faulted in.
    int64_t bodyPrepared = 0;
    // Its body gave way to another at the budget.
    bool gaveWay = false;
    // Progress of the answer: when its head began (INFINITE: not seen yet),
    // how its body arrives, and the start of the body's current progress
    // window with the bytes it had then.
    MicroTime headBegun = MicroTime::INFINITE;
    BodyPace pace;
    MicroTime windowStart;
    int64_t windowBytes = 0;
    bool pipelined = false;
    uint32_t pipelinedSentAtSend = 0;
    uint32_t pipelinedCompletedAtSend = 0;
    // Sends that count against kMaxSends: one again after a server's close
    // that was no failure does not.
    uint32_t sends = 0;
    RequestTiming timing;
};

class HttpServiceThread::ConnectionRecord {
public:
    virtual ~ConnectionRecord() = default;

    std::shared_ptr<IAsyncHttpConnection> connection;
    // Sent and not yet finished, in send order: the first is being received.
    std::list<RequestPtr> outstanding;
    uint32_t pipelinedSent = 0;
    uint32_t pipelinedCompleted = 0;
    // An answer has completed on this connection.
    bool answered = false;
    // Its last answer said the server keeps the connection: requests may be
    // sent behind unanswered ones.
    bool keepsAlive = false;
    // When its last answer completed.
    MicroTime answeredAt;
    // When to connect: ZERO at once, INFINITE while connected or idle.
    MicroTime retryTime = MicroTime::ZERO;
    bool fresh = false;
};

// What a server has shown of how it treats kept connections; it outlives
// the server's record, which goes when the server holds no connection.
struct HttpServiceThread::ServerHabits {
    // It keeps connections: one of them carried a second answer or stayed
    // open a while after its answer. It has ended a kept connection right
    // after an answer without saying so. The shortest idle time after which
    // it has ended a kept connection (INFINITE: never).
    bool keepsConnections = false;
    bool closesSilently = false;
    MicroTime idleTimeout = MicroTime::INFINITE;
};

class HttpServiceThread::ServerRecord {
public:
    ServerRecord(const std::string& host, uint16_t port, uint32_t connections,
                 std::shared_ptr<ServerHabits> habits)
        : host(host), port(port), habits(std::move(habits)) {
        for (uint32_t i = 0; i < connections; ++i) records.push_back(std::make_shared<ConnectionRecord>());
    }
    virtual ~ServerRecord() = default;

    bool holdsConnections() const {
        for (const auto& record : records) {
            if (record->connection) return true;
        }
        return false;
    }

    const std::string host;
    const uint16_t port;
    std::vector<std::shared_ptr<ConnectionRecord>> records;
    uint32_t requestCount = 0;
    std::map<uint32_t, RequestPtr> queued;
    std::map<uint32_t, RequestPtr> inFlight;
    uint32_t failureCount = 0;
    int32_t lastError = 0;
    uint32_t pipeliningFailureCount = 0;
    const std::shared_ptr<ServerHabits> habits;
};

class HttpServiceThread::Node {
public:
    Node(HttpServiceThread& owner, std::atomic<int64_t>& bodies) : owner(owner), charge(bodies) {}
    virtual ~Node() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headerList);
        curl_slist_free_all(resolveList);
        if (socket >= 0) close(socket);
    }

    HttpServiceThread& owner;
    uint32_t id = 0;
    std::shared_ptr<HttpServiceRequest> request;
    MicroTime timeout;
    Certificates certificates;
    VerifyFunction verify = nullptr;
    bool verifyFlag = true;
    HttpHeaderList responseHeaders;
    base::DataBuffer responseBody;
    BodyCharge charge;
    int state = 0;
    std::shared_ptr<IAsyncHttpConnection> connection;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    int socket = -1;
    MicroTime startTime;
    RequestTiming timing;
    // The status of the response whose header is arriving, and the body
    // length it states (0: none stated).
    int headerStatus = 0;
    int64_t statedLength = 0;
    // The response was larger than the thread takes, or its body gave way
    // to another at the budget.
    bool oversize = false;
    bool gaveWay = false;
    // How far the body's pages are faulted in.
    int64_t bodyPrepared = 0;
    // How its body arrives (from its start on).
    BodyPace pace;
};

HttpServiceThread::HttpServiceThread(base::ThreadConfig* config) : Thread(config, std::string()) {}

HttpServiceThread::~HttpServiceThread() {
    stop();
}

void HttpServiceThread::initSslExIndex() {
    std::call_once(g_sslExIndexOnce, [] {
        g_sslExIndex = SSL_CTX_get_ex_new_index(0, const_cast<char*>("HttpServiceThread_ssl_ex_index"),
                                                nullptr, nullptr, nullptr);
    });
}

// ---- Callers' operations ----

int HttpServiceThread::start() {
    ScopedMutex lock(m_lockMutex);
    return startLocked();
}

int HttpServiceThread::startLocked() {
    if (m_running || m_stopping) return 0;
    initSslExIndex();
    m_multi = curl_multi_init();
    if (!m_multi) return -1;
    m_curlSockets.attach(m_multi);
    m_seen.clear();
    std::shared_ptr<IAsyncHttpClient> client;
    int result = AsyncHttpSocketClient::create(client, IpConnectivityManager::instance(), asyncHttpListener(),
                                               nullptr, nullptr);
    if (result == 0) result = client->init();
    if (result != 0) {
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
        return result;
    }
    m_client = client;
    m_stallTimeout = MicroTime(
        static_cast<int64_t>(
            static_cast<AsyncHttpSocketClient&>(*client).getIpConnectivityManager()->getHttpStallTimeout()) *
        1000);
    m_running = true;
    m_now = MicroTime::now();
    Start();
    WaitRunning();
    return 0;
}

bool HttpServiceThread::ensureRunning() {
    if (m_running) return true;
    if (m_stopping) return false;
    startLocked();
    return m_running;
}

void HttpServiceThread::stop() {
    {
        ScopedMutex lock(m_lockMutex);
        if (!m_running) return;
        m_stopping = true;
        m_running = false;
        postWake();
    }
    Wait(base::Time());

    for (auto& server : m_servers) {
        for (auto& record : server.second->records) {
            if (record->connection) m_client->closeConnection(record->connection);
            record->connection.reset();
        }
    }
    m_servers.clear();
    for (auto& transfer : m_activeTransfers) {
        Node& node = *transfer.second;
        if (node.connection) m_client->closeConnection(node.connection);
        node.connection.reset();
        if (node.easy) curl_multi_remove_handle(m_multi, node.easy);
    }
    m_activeTransfers.clear();
    m_activeTransferCount = 0;
    m_client->deinit();
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;

    // Nothing completes any more: let every waiter go.
    ScopedMutex lock(m_lockMutex);
    for (auto* waiters : {&m_scheduledWaiters, &m_activeWaiters}) {
        for (auto& entry : *waiters) signalWaiters(entry.second);
        waiters->clear();
    }
}

void HttpServiceThread::postWake() {
    ScopedMutex lock(m_signalMutex);
    if (m_wakeCount != 0) return;
    m_client->wake();
    m_wakeCount = 1;
}

uint32_t HttpServiceThread::addRequest(const std::shared_ptr<HttpServiceRequest>& request,
                                       const MicroTime& timeout) {
    ScopedMutex lock(m_lockMutex);
    if (!ensureRunning()) return 0;
    if (!request || !request->getUrl().isValid() || request->getUrl().getHost().empty()) return 0;
    // This road has no TLS: an https request on it would go out in clear.
    if (!request->getUrl().isHttp()) return 0;
    auto record = std::make_shared<RequestRecord>(m_bodiesInFlight);
    record->id = m_nextPlainId;
    m_nextPlainId = m_nextPlainId == kLastPlainId ? 1 : m_nextPlainId + 1;
    record->request = request;
    record->timeout = timeout;
    m_addedRequests[record->id] = record;
    postWake();
    return record->id;
}

uint32_t HttpServiceThread::addSecureRequest(const std::shared_ptr<HttpServiceRequest>& request,
                                             const MicroTime& timeout, const Certificates& certificates,
                                             VerifyFunction verify, bool verifyFlag) {
    ScopedMutex lock(m_lockMutex);
    if (!ensureRunning()) return 0;
    if (!request || !request->getUrl().isValid() || request->getUrl().getHost().empty()) return 0;
    auto node = std::make_shared<Node>(*this, m_bodiesInFlight);
    node->id = m_nextSecureId;
    m_nextSecureId = m_nextSecureId == kLastSecureId ? kFirstSecureId : m_nextSecureId + 1;
    node->request = request;
    node->timeout = timeout;
    node->certificates = certificates;
    node->verify = verify;
    node->verifyFlag = verifyFlag;
    if (!verifyFlag) {
        Log::warn(TRACE_HTTP_SERVICE_THREAD, "verify flag 0 for %s: ignored, peer and host name are verified",
                  request->getUrl().str().c_str());
    }
    for (const auto& field : request->getHeaders()) {
        if (field.first.empty() || field.second.empty()) continue;
        node->headerList = curl_slist_append(node->headerList, (field.first + ": " + field.second).c_str());
    }
    // No 100-continue round trip before a body; built once, whatever the
    // number of set-ups.
    if (node->headerList) node->headerList = curl_slist_append(node->headerList, "Expect:");
    node->resolveList =
        curl_slist_append(nullptr, CurlTransferSetup::resolveEntry(request->getUrl()).c_str());
    m_pendingTransfers[node->id] = node;
    postWake();
    return node->id;
}

bool HttpServiceThread::waitForRequest(uint32_t id, const AseUrl& url, const base::Time& timeout) {
    ScopedMutex lock(m_lockMutex);
    if (!m_running) return false;
    auto found = m_scheduledWaiters.find(id);
    if (found == m_scheduledWaiters.end()) {
        found = m_activeWaiters.find(id);
        if (found == m_activeWaiters.end()) {
            found = m_scheduledWaiters.emplace(id, WorkingEntry()).first;
            found->second.id = id;
            found->second.url = url;
        }
    }
    auto condition = std::make_shared<base::ConditionVariable>();
    found->second.waiters.push_back(condition);
    postWake();
    return condition->wait(&m_lockMutex, timeout).ok();
}

bool HttpServiceThread::isRunning() {
    ScopedMutex lock(m_lockMutex);
    return m_running;
}

void HttpServiceThread::cancelRequest(uint32_t id, const AseUrl& url) {
    ScopedMutex lock(m_lockMutex);
    if (!m_running) return;
    releaseWaiters(id);
    if (isSecureId(id) ? m_pendingTransfers.erase(id) != 0 : m_addedRequests.erase(id) != 0) return;
    WorkingEntry& entry = m_cancelEntries[id];
    entry.id = id;
    entry.url = url;
    entry.waiters.clear();
    postWake();
}

void HttpServiceThread::signalWaiters(WorkingEntry& entry) {
    for (const auto& waiter : entry.waiters) {
        if (auto condition = waiter.lock()) condition->signal();
    }
}

void HttpServiceThread::releaseWaiters(uint32_t id) {
    for (auto* waiters : {&m_scheduledWaiters, &m_activeWaiters}) {
        auto found = waiters->find(id);
        if (found == waiters->end()) continue;
        signalWaiters(found->second);
        waiters->erase(found);
    }
}

void HttpServiceThread::completionHook(uint32_t id) {
    ScopedMutex lock(m_lockMutex);
    auto found = m_activeWaiters.find(id);
    if (found == m_activeWaiters.end()) return;
    signalWaiters(found->second);
    m_activeWaiters.erase(found);
}

// ---- The loop ----

void HttpServiceThread::Run() {
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, 0L);
    ConnectionList ready;
    for (;;) {
        processCurlMessages();
        failBodiesThatGaveWay();
        // Slots that finished transfers freed go to pending ones now, not
        // after the wait.
        startTransfers();

        std::vector<pollfd> watched;
        m_curlSockets.addDescriptors(watched);
        m_client->setExternalDescriptors(watched);
        const int woken = m_client->wait(ready, selectTimeout());
        m_seen = m_client->getExternalDescriptors();

        std::map<uint32_t, WorkingEntry> cancels;
        {
            ScopedMutex lock(m_lockMutex);
            if (!m_running) return;
            cancels.swap(m_cancelEntries);
        }
        m_now = MicroTime::now();
        for (auto& cancel : cancels) {
            if (isSecureId(cancel.first)) {
                cancelTransfer(cancel.first, ready);
            } else {
                cancelQueued(cancel.first, cancel.second.url);
            }
        }
        if (!cancels.empty()) {
            // A cancelled request never completes: whoever began to wait for
            // it after cancelRequest released the earlier waiters is
            // released now, or would wait until the thread stops.
            ScopedMutex lock(m_lockMutex);
            for (const auto& cancel : cancels) releaseWaiters(cancel.first);
        }
        mergeScheduledWaiters();
        if (woken & IAsyncHttpClient::READY) processConnectionEvents(ready);
        failAnswersThatCrawl();
        failBodiesThatGaveWay();
        if (woken & IAsyncHttpClient::WAKE) {
            ScopedMutex lock(m_signalMutex);
            if (m_wakeCount > 0) --m_wakeCount;
            m_client->consumeWake();
        }
        distributeRequests();
        startTransfers();
        if (m_nextConnectCheck <= m_now) retryConnections();
    }
}

MicroTime HttpServiceThread::selectTimeout() {
    long curlTimeout = -1;
    curl_multi_timeout(m_multi, &curlTimeout);
    MicroTime timeout = curlTimeout >= 0 && curlTimeout <= 999 ? MicroTime(curlTimeout * 1000) : kLongestWait;
    m_nextConnectCheck = MicroTime::INFINITE;
    for (const auto& server : m_servers) {
        for (const auto& record : server.second->records) {
            if (record->retryTime < m_nextConnectCheck) m_nextConnectCheck = record->retryTime;
        }
    }
    const MicroTime next = std::min(m_nextConnectCheck, m_nextSettle);
    if (next <= m_now) return MicroTime::ZERO;
    if (!next.isInfinite() && next - m_now < timeout) timeout = next - m_now;
    return timeout;
}

void HttpServiceThread::mergeScheduledWaiters() {
    ScopedMutex lock(m_lockMutex);
    for (auto& scheduled : m_scheduledWaiters) {
        const uint32_t id = scheduled.first;
        bool known;
        if (isSecureId(id)) {
            known = m_pendingTransfers.count(id) != 0 || m_activeTransfers.count(id) != 0;
        } else {
            known = m_addedRequests.count(id) != 0;
            if (!known) {
                const std::shared_ptr<ServerRecord> server = findServer(scheduled.second.url);
                if (server) {
                    const auto flying = server->inFlight.find(id);
                    known = server->queued.count(id) != 0 ||
                            (flying != server->inFlight.end() && !flying->second->cancelled);
                }
            }
        }
        if (!known) {
            signalWaiters(scheduled.second);
            continue;
        }
        WorkingEntry& active = m_activeWaiters[id];
        active.id = id;
        active.url = scheduled.second.url;
        active.waiters.insert(active.waiters.end(), scheduled.second.waiters.begin(),
                              scheduled.second.waiters.end());
    }
    m_scheduledWaiters.clear();
}

// ---- Plain requests: servers, connections, pipelining ----

std::shared_ptr<HttpServiceThread::ServerRecord> HttpServiceThread::findServer(const AseUrl& url) {
    const auto found = m_servers.find(serverKey(url));
    return found == m_servers.end() ? nullptr : found->second;
}

void HttpServiceThread::distributeRequests() {
    std::map<uint32_t, RequestPtr> added;
    {
        ScopedMutex lock(m_lockMutex);
        added.swap(m_addedRequests);
    }
    for (auto& entry : added) {
        const AseUrl& url = entry.second->request->getUrl();
        std::shared_ptr<ServerRecord>& server = m_servers[serverKey(url)];
        if (!server) {
            server = std::make_shared<ServerRecord>(url.getHost(), url.getPort(), m_connectionsPerServer,
                                                    habitsOf(serverKey(url)));
        } else if (server->requestCount == 0) {
            for (auto& record : server->records) {
                if (!record->connection && record->retryTime.isInfinite())
                    record->retryTime = MicroTime::ZERO;
            }
        }
        server->queued[entry.first] = entry.second;
        ++server->requestCount;
    }
    m_nextSettle = MicroTime::INFINITE;
    for (auto& server : m_servers) dispatchServer(*server.second);
}

std::shared_ptr<HttpServiceThread::ServerHabits> HttpServiceThread::habitsOf(const std::string& key) {
    std::shared_ptr<ServerHabits> habits = m_serverHabits[key];
    if (habits) return habits;
    habits = std::make_shared<ServerHabits>();
    m_serverHabits[key] = habits;
    // Beyond the few remembered, the habits of servers without a record are
    // forgotten.
    for (auto it = m_serverHabits.begin();
         m_serverHabits.size() > kRememberedServers && it != m_serverHabits.end();)
        it = it->second.use_count() == 1 ? m_serverHabits.erase(it) : std::next(it);
    return habits;
}

void HttpServiceThread::dispatchServer(ServerRecord& server) {
    while (!server.queued.empty()) {
        const RequestPtr request = server.queued.begin()->second;
        // Only idempotent requests wait behind others, and only on a
        // connection whose server said that it keeps it: a server that ends
        // the connection after an answer drops what was sent behind it.
        ConnectionRecord* chosen = isIdempotent(*request->request) ? connectionForRepeatable(server)
                                                                   : idleConnectionForOneSend(server);
        if (!chosen) return;
        ConnectionRecord& record = *chosen;

        const HttpServiceRequest& what = *request->request;
        const base::DataBuffer& body = what.getBody();
        const int sent =
            record.connection->sendRequest(what.getMethod(), 1, what.getUrl(), what.getHeaders(), body.data(),
                                           static_cast<uint32_t>(body.size()),
                                           requestTimeout(request->timeout), nullptr, request->asyncRequest);
        if (sent == AS_BAD_URL || sent == AS_UNKNOWN_ERROR) {
            // The request itself cannot be sent (a head that would not stay
            // one request, an unknown method): no fault of the connection.
            server.queued.erase(request->id);
            --server.requestCount;
            completeRequest(*request, sent, 0);
            continue;
        }
        if (sent != 0) {
            if (record.outstanding.empty()) ++server.failureCount;
            connectionFailed(server, record);
            continue;
        }
        if (record.fresh) {
            IAsyncHttpConnection& connection = *record.connection;
            request->timing.nameLookupTime =
                milliseconds(connection.getCreateTime(), connection.getConnectStartTime());
            request->timing.connectTime =
                milliseconds(connection.getConnectStartTime(), connection.getConnectedTime());
            record.fresh = false;
        } else {
            request->timing.nameLookupTime = 0;
            request->timing.connectTime = 0;
        }
        request->pipelinedSentAtSend = record.pipelinedSent;
        request->pipelinedCompletedAtSend = record.pipelinedCompleted;
        request->pipelined = !record.outstanding.empty();
        if (request->pipelined) ++record.pipelinedSent;
        request->headersPending = true;
        request->headBegun = MicroTime::INFINITE;
        ++request->sends;
        server.queued.erase(request->id);
        server.inFlight[request->id] = request;
        record.outstanding.push_back(request);
    }
}

HttpServiceThread::ConnectionRecord* HttpServiceThread::connectionForRepeatable(ServerRecord& server) {
    ConnectionRecord* chosen = nullptr;
    for (auto& record : server.records) {
        if (!record->connection) continue;
        const int state = record->connection->getState();
        if (state == CONNECTION_IDLE) return record.get();
        if (state == CONNECTION_ACTIVE && record->keepsAlive && !record->outstanding.empty() &&
            isIdempotent(*record->outstanding.back()->request) &&
            record->outstanding.size() < m_pipeliningDepth &&
            (!chosen || record->outstanding.size() < chosen->outstanding.size())) {
            chosen = record.get();
        }
    }
    return chosen;
}

HttpServiceThread::ConnectionRecord* HttpServiceThread::idleConnectionForOneSend(ServerRecord& server) {
    bool freshComing = false;
    for (auto& record : server.records) {
        if (!record->connection) {
            if (!record->retryTime.isInfinite()) freshComing = true;
            continue;
        }
        const int state = record->connection->getState();
        if (state == CONNECTION_IDLE && !record->answered) return record.get();
        if (state == CONNECTION_CREATED || state == CONNECTION_CONNECTING) freshComing = true;
    }
    ConnectionRecord* spare = nullptr;
    MicroTime settled = MicroTime::INFINITE;
    for (auto& record : server.records) {
        if (!record->connection || record->connection->getState() != CONNECTION_IDLE) continue;
        if (record->connection->peerHasClosed()) {
            keptConnectionEnded(server, *record);
            connectionEnded(server, *record, AS_CONNECTION_CLOSED);
            freshComing = true;
            continue;
        }
        const MicroTime idle = m_now - record->answeredAt;
        if (!(idle < kKeptAfterAnswer)) server.habits->keepsConnections = true;
        // Well before the server's idle time-out, which could end it while
        // the request is on its way.
        const bool wellBefore = server.habits->idleTimeout.isInfinite() ||
                                idle < MicroTime(server.habits->idleTimeout.microseconds() / 2);
        if (server.habits->keepsConnections && !server.habits->closesSilently && wellBefore) {
            if (!(idle < kSettleAfterAnswer)) return record.get();
            settled = std::min(settled, record->answeredAt + kSettleAfterAnswer);
            continue;
        }
        if (!spare) spare = record.get();
    }
    if (!settled.isInfinite()) {
        // One will serve once it has settled.
        if (settled < m_nextSettle) m_nextSettle = settled;
        return nullptr;
    }
    // One kept connection makes way for a fresh one, unless one is coming.
    if (spare && !freshComing) connectionEnded(server, *spare, AS_CONNECTION_CLOSED);
    return nullptr;
}

void HttpServiceThread::processConnectionEvents(ConnectionList& ready) {
    // Server connections carry their server and record (user value: index
    // + 1); transfer connections their node and no user value.
    std::vector<std::pair<ServerRecord*, ConnectionList>> groups;
    ConnectionList transfers;
    for (const auto& connection : ready) {
        void* owner = connection->getUserData();
        if (!owner) continue;
        if (connection->getUserValue() == 0) {
            transfers.push_back(connection);
            continue;
        }
        auto group = std::find_if(
            groups.begin(), groups.end(),
            [owner](const std::pair<ServerRecord*, ConnectionList>& g) { return g.first == owner; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {static_cast<ServerRecord*>(owner), {}});
        group->second.push_back(connection);
    }

    for (auto& group : groups) {
        auto found =
            std::find_if(m_servers.begin(), m_servers.end(),
                         [&group](const std::pair<const std::string, std::shared_ptr<ServerRecord>>& s) {
                             return s.second.get() == group.first;
                         });
        if (found == m_servers.end()) continue;
        const std::shared_ptr<ServerRecord> server = found->second;
        for (const auto& connection : group.second) {
            const size_t index = static_cast<size_t>(connection->getUserValue() - 1);
            if (index >= server->records.size()) continue;
            ConnectionRecord& record = *server->records[index];
            if (record.connection != connection) continue;
            const int event = connection->takeEvent();
            if (event == EVENT_STATE_CHANGED) {
                if (connection->getState() == CONNECTION_IDLE) {
                    record.pipelinedSent = 0;
                    record.pipelinedCompleted = 0;
                    record.answered = false;
                    record.keepsAlive = false;
                    record.fresh = true;
                    record.retryTime = MicroTime::INFINITE;
                } else {
                    // Answers that arrived whole before the end are kept.
                    if (connection->wasConnected()) readResponse(*server, record);
                    if (record.connection == connection) connectionFailed(*server, record);
                }
            } else if (event == EVENT_RESPONSE_READY) {
                readResponse(*server, record);
            }
        }
        if (server->failureCount >= m_connectFailureThreshold) {
            failServer(*server);
            m_servers.erase(found);
        } else if (server->requestCount == 0 && !server->holdsConnections()) {
            m_servers.erase(found);
        }
    }

    for (const auto& connection : transfers) {
        NodePtr node;
        for (const auto& transfer : m_activeTransfers) {
            if (transfer.second.get() == connection->getUserData()) node = transfer.second;
        }
        if (!node || node->connection != connection) continue;
        connection->takeEvent();
        transferConnected(node);
    }
}

int64_t HttpServiceThread::makeRoom(RequestRecord& request, int64_t length) {
    if (request.gaveWay) return -1;
    base::DataBuffer& body = request.responseBody;
    const int64_t capacity = body.capacity();
    const int64_t room = capacity - request.bytesReceived;
    int64_t wanted = capacity;
    if (length > MAX_RESPONSE_BODY) {
        wanted = length;  // refused below, before a byte of it is read
    } else if (length > 0) {
        if (room < std::min<int64_t>(1024, length - request.bytesReceived))
            wanted = nextCapacity(capacity, length);
    } else if (room < 1024) {
        wanted = capacity < MAX_RESPONSE_BODY
                     ? std::min<int64_t>(nextCapacity(capacity, 0), MAX_RESPONSE_BODY)
                     : nextCapacity(capacity, 0);
    }
    const char* refusal = nullptr;
    if (wanted > MAX_RESPONSE_BODY) {
        refusal = "is too large";
    } else if (!holdBody(request.charge, request.pace, wanted)) {
        refusal = "would take the bodies in flight past their budget";
    }
    if (refusal) {
        Log::warn(TRACE_HTTP_SERVICE_THREAD, "response of %s (%lld bytes) %s",
                  request.request->getUrl().str().c_str(), static_cast<long long>(wanted), refusal);
        return -1;
    }
    if (wanted != capacity) {
        const uint8_t* before = body.data();
        body.reserve(static_cast<int>(wanted));
        // Pages faulted in ahead of the data stayed behind when it moved.
        if (body.data() != before)
            request.bodyPrepared = std::min(request.bodyPrepared, request.bytesReceived);
    }
    return std::min(wanted, request.bytesReceived + kLargestRead) - request.bytesReceived;
}

bool HttpServiceThread::holdBody(BodyCharge& charge, const BodyPace& pace, int64_t bytes) {
    while (!charge.hold(bytes)) {
        // A stalled answer gives way before one that is arriving, whatever
        // either holds; of the others, the largest, never a small newcomer;
        // else the slowest that has arrived for a second, never a fast one
        // or one that has just begun.
        enum Rank { STALLED, HOLDS_MOST, SLOWEST, NONE };
        RequestRecord* plain = nullptr;
        Node* secure = nullptr;
        Rank rank = NONE;
        MicroTime longestIdle = MicroTime(STALLED_BODY_AFTER);
        int64_t most = bytes;
        int64_t slowest = pace.perSecond(m_now) / FASTER_BY;
        // Whether a body that holds that much goes before the one chosen so
        // far.
        const auto before = [&](int64_t held, const BodyPace& candidate) {
            if (held <= 0) return false;
            const MicroTime idle = m_now - candidate.last();
            if (!(idle < longestIdle)) {
                longestIdle = idle;
                rank = STALLED;
                return true;
            }
            if (rank < HOLDS_MOST) return false;
            if (held > most) {
                most = held;
                rank = HOLDS_MOST;
                return true;
            }
            if (rank < SLOWEST || !candidate.measured(m_now)) return false;
            const int64_t perSecond = candidate.perSecond(m_now);
            if (perSecond >= slowest) return false;
            slowest = perSecond;
            rank = SLOWEST;
            return true;
        };
        for (const auto& server : m_servers) {
            for (const auto& flying : server.second->inFlight) {
                RequestRecord& candidate = *flying.second;
                if (&candidate.charge == &charge || candidate.gaveWay ||
                    !before(candidate.charge.held(), candidate.pace))
                    continue;
                plain = &candidate;
            }
        }
        for (const auto& transfer : m_activeTransfers) {
            Node& candidate = *transfer.second;
            if (&candidate.charge == &charge || candidate.gaveWay ||
                !before(candidate.charge.held(), candidate.pace))
                continue;
            secure = &candidate;
            plain = nullptr;
        }
        if (!plain && !secure) return false;
        const std::string url = (plain ? plain->request : secure->request)->getUrl().str();
        const int64_t held = (plain ? plain->charge : secure->charge).held();
        if (rank == STALLED) {
            Log::warn(TRACE_HTTP_SERVICE_THREAD,
                      "response of %s (%lld bytes so far, nothing for %lld ms) gives way to another body",
                      url.c_str(), static_cast<long long>(held),
                      static_cast<long long>(longestIdle.microseconds() / 1000));
        } else if (rank == SLOWEST) {
            Log::warn(TRACE_HTTP_SERVICE_THREAD,
                      "response of %s (%lld bytes so far, %lld a second) gives way to a faster body",
                      url.c_str(), static_cast<long long>(held), static_cast<long long>(slowest));
        } else {
            Log::warn(TRACE_HTTP_SERVICE_THREAD,
                      "response of %s (%lld bytes so far) gives way to another body", url.c_str(),
                      static_cast<long long>(held));
        }
        if (plain) {
            plain->gaveWay = true;
            plain->responseBody.reset();
            plain->charge.release();
        } else {
            // Its next write ends its transfer, if one comes before the sweep.
            secure->gaveWay = true;
            secure->oversize = true;
            secure->responseBody.reset();
            secure->charge.release();
        }
        m_bodiesGaveWay = true;
    }
    return true;
}

void HttpServiceThread::failBodiesThatGaveWay() {
    if (!m_bodiesGaveWay) return;
    m_bodiesGaveWay = false;
    for (const auto& server : m_servers) {
        for (const auto& record : server.second->records) {
            // Only the first of a connection's requests receives a body.
            if (record->connection && !record->outstanding.empty() && record->outstanding.front()->gaveWay)
                connectionFailed(*server.second, *record, AS_CONNECTION_FAILED);
        }
    }
    std::vector<NodePtr> victims;
    for (const auto& transfer : m_activeTransfers) {
        if (transfer.second->gaveWay) victims.push_back(transfer.second);
    }
    for (const NodePtr& node : victims) finishTransfer(node, AS_CONNECTION_FAILED, 0);
}

void HttpServiceThread::failAnswersThatCrawl() {
    for (const auto& entry : m_servers) {
        ServerRecord& server = *entry.second;
        for (const auto& held : server.records) {
            ConnectionRecord& record = *held;
            if (!record.connection || record.outstanding.empty()) continue;
            RequestRecord& first = *record.outstanding.front();
            if (first.cancelled || !first.asyncRequest) continue;
            const char* fault = nullptr;
            if (first.headersPending) {
                if (first.asyncRequest->getState() < kAnswerBegun) continue;
                if (first.headBegun.isInfinite()) first.headBegun = m_now;
                if (m_now - first.headBegun < m_stallTimeout) continue;
                fault = "head";
            } else {
                if (m_now - first.windowStart < m_stallTimeout) continue;
                const int64_t length = first.asyncRequest->getBodyLength();
                const int64_t least =
                    length > 0 ? std::min(LEAST_PROGRESS, length - first.windowBytes) : LEAST_PROGRESS;
                if (first.bytesReceived - first.windowBytes >= least) {
                    first.windowStart = m_now;
                    first.windowBytes = first.bytesReceived;
                    continue;
                }
                fault = "body";
            }
            Log::warn(
                TRACE_HTTP_SERVICE_THREAD, "response of %s: its %s crawls (%lld bytes of body in %lld ms)",
                first.request->getUrl().str().c_str(), fault,
                static_cast<long long>(first.bytesReceived - first.windowBytes),
                static_cast<long long>(
                    (m_now - (first.headersPending ? first.headBegun : first.windowStart)).microseconds() /
                    1000));
            connectionFailed(server, record, AS_STALL_TIMEOUT);
        }
    }
}

void HttpServiceThread::readResponse(ServerRecord& server, ConnectionRecord& record) {
    while (record.connection && !record.outstanding.empty()) {
        const std::shared_ptr<IAsyncHttpRequest> response = record.connection->takeResponse();
        if (!response || response->getState() < kBodyReached) return;
        const RequestPtr request = record.outstanding.front();
        if (request->headersPending) {
            request->responseHeaders = response->getResponseHeaders();
            request->bodyUntilClose = response->getBodyLength() < 0 && !response->isChunked();
            request->headersPending = false;
            request->pace.begin(m_now);
            request->windowStart = m_now;
            request->windowBytes = 0;
        }
        if (request->cancelled) {
            uint32_t total = 0;
            const int discarded = response->discardResponseBody(total);
            if (discarded == 0) {
                // The rest may never come: not waited for.
                connectionEnded(server, record, AS_CONNECTION_CLOSED);
                return;
            }
            if (discarded != 1) {
                connectionFailed(server, record);
                return;
            }
        } else {
            const int64_t length = response->getBodyLength();
            if (length == 0) {
                request->request->setResponseHeaders(request->responseHeaders);
            } else {
                const int64_t allowed = makeRoom(*request, length);
                if (allowed < 0) {
                    connectionFailed(server, record, AS_CONNECTION_FAILED);
                    return;
                }
                base::DataBuffer& body = request->responseBody;
                prefaultBody(body, request->bytesReceived, request->bodyPrepared);
                uint32_t room = static_cast<uint32_t>(allowed);
                const int read = response->readResponseBody(body.data() + request->bytesReceived, room);
                if (read < 0 || read > 1) {
                    connectionFailed(server, record);
                    return;
                }
                request->bytesReceived += room;
                if (room > 0) request->pace.arrived(room, m_now);
                body.setSize(static_cast<int>(request->bytesReceived));
                // A read that filled its room may have left more behind.
                if (read == 0 && room < allowed) return;
                if (read == 0) continue;
                request->request->setResponseHeaders(request->responseHeaders);
                request->request->setResponseBody(body);
            }
        }
        request->timing.transferTime = milliseconds(response->getRequestStartTime(), m_now);
        completeRequest(*request, 0, response->getResponseCode());
        if (request->pipelined) ++record.pipelinedCompleted;
        if (server.pipeliningFailureCount != 0 && record.pipelinedSent >= m_pipeliningSupportThreshold &&
            record.pipelinedCompleted >= m_pipeliningSupportThreshold) {
            server.pipeliningFailureCount = 0;
        }
        server.inFlight.erase(request->id);
        --server.requestCount;
        server.failureCount = 0;
        record.outstanding.pop_front();
        // The connection stayed after an answer and carried another.
        if (record.answered) server.habits->keepsConnections = true;
        record.answered = true;
        record.answeredAt = m_now;
        record.keepsAlive = keepsConnection(*response, request->bodyUntilClose);
        // The server ends the connection after this answer (HTTP/1.0,
        // "Connection: close", a body to the close): what waits behind it
        // goes to a fresh one.
        if (!record.keepsAlive) connectionEnded(server, record, AS_CONNECTION_CLOSED);
    }
}

void HttpServiceThread::connectionFailed(ServerRecord& server, ConnectionRecord& record, int firstResult) {
    const std::shared_ptr<IAsyncHttpConnection> connection = record.connection;
    const int code = connection->getErrorCode();
    if (!connection->wasConnected()) {
        ++server.failureCount;
        server.lastError = code;
    } else if (!record.outstanding.empty()) {
        RequestRecord& first = *record.outstanding.front();
        // A server that closes, or resets, a connection after answering on
        // it and before the next answer begins lets it go: no failure.
        const bool letGo =
            firstResult == 0 && record.answered &&
            (!first.asyncRequest || first.asyncRequest->getState() < kAnswerBegun) &&
            (code == AS_CONNECTION_CLOSED || code == AS_CONNECTION_RESET || code == AS_SOCKET_ERROR);
        if (letGo) {
            if (record.keepsAlive) keptConnectionEnded(server, record);
            connectionEnded(server, record, code);
            return;
        }
        first.responseHeaders.clear();
        first.responseBody.reset();
        first.charge.release();
        first.bytesReceived = 0;
        first.bodyPrepared = 0;
        first.gaveWay = false;
        if (first.pipelinedSentAtSend >= m_pipeliningSupportThreshold &&
            first.pipelinedCompletedAtSend < m_pipeliningSupportThreshold &&
            ++server.pipeliningFailureCount >= 2 * m_connectionsPerServer) {
            m_pipeliningDepth = 1;
        }
        ++server.failureCount;
        server.lastError = code;
        if (firstResult == 0 && (code == AS_RESPONSE_MALFORMED || code == AS_RESPONSE_UNPARSEABLE)) {
            Log::error(TRACE_HTTP_SERVICE_THREAD, "Got protocol error or invaild message length %d %s", code,
                       first.request->getUrl().str().c_str());
            firstResult = code;
        }
        for (const RequestPtr& request : record.outstanding) {
            server.inFlight.erase(request->id);
            const bool resend = isIdempotent(*request->request) && request->sends < kMaxSends;
            if (request->cancelled) {
                --server.requestCount;
            } else if (firstResult != 0 || !resend) {
                // Completed here, never sent again: a malformed or oversized
                // answer, a request that is not safe to repeat, or one sent
                // too often.
                --server.requestCount;
                completeRequest(
                    *request, firstResult != 0 ? firstResult : (code != 0 ? code : AS_CONNECTION_FAILED), 0);
            } else {
                requeue(server, request);
            }
            firstResult = 0;
        }
        record.outstanding.clear();
    } else if (record.answered && record.keepsAlive) {
        // Ended while idle, after an answer that did not say so.
        keptConnectionEnded(server, record);
    }
    m_client->closeConnection(connection);
    record.connection.reset();
    record.retryTime = server.requestCount == 0
                           ? MicroTime::INFINITE
                           : m_now + MicroTime(static_cast<int64_t>(m_connectBackoffTime) * 1000);
}

void HttpServiceThread::keptConnectionEnded(ServerRecord& server, const ConnectionRecord& record) {
    const MicroTime idle = m_now - record.answeredAt;
    if (idle < kKeptAfterAnswer) {
        server.habits->closesSilently = true;
        return;
    }
    server.habits->keepsConnections = true;
    if (idle < server.habits->idleTimeout) server.habits->idleTimeout = idle;
}

void HttpServiceThread::connectionEnded(ServerRecord& server, ConnectionRecord& record, int code) {
    for (const RequestPtr& request : record.outstanding) {
        server.inFlight.erase(request->id);
        if (request->cancelled) {
            --server.requestCount;
            continue;
        }
        // The server let the connection go after an answer: no failure of
        // what waited behind it, which is sent again without counting. Every
        // such connection answered a request, so this ends.
        --request->sends;
        if (isIdempotent(*request->request)) {
            requeue(server, request);
        } else {
            // It may have reached the server: never sent twice.
            --server.requestCount;
            completeRequest(*request, code, 0);
        }
    }
    record.outstanding.clear();
    m_client->closeConnection(record.connection);
    record.connection.reset();
    record.retryTime = server.requestCount == 0 ? MicroTime::INFINITE : m_now;
}

void HttpServiceThread::requeue(ServerRecord& server, const RequestPtr& request) {
    request->asyncRequest.reset();
    request->pipelined = false;
    server.queued[request->id] = request;
}

void HttpServiceThread::retryConnections() {
    for (auto it = m_servers.begin(); it != m_servers.end();) {
        ServerRecord& server = *it->second;
        for (size_t i = 0; i < server.records.size(); ++i) {
            ConnectionRecord& record = *server.records[i];
            if (record.connection || m_now < record.retryTime) continue;
            const int opened = m_client->openConnection(server.host, server.port, kServerReceiveBuffer,
                                                        nullptr, record.connection);
            if (opened == 0 || opened == AS_IN_PROGRESS) {
                record.connection->setUserData(&server);
                record.connection->setUserValue(static_cast<int>(i + 1));
                record.retryTime = MicroTime::INFINITE;
            } else {
                server.lastError = opened;
                ++server.failureCount;
                record.retryTime = m_now + MicroTime(static_cast<int64_t>(m_connectBackoffTime) * 1000);
            }
        }
        if (server.failureCount >= m_connectFailureThreshold) {
            failServer(server);
            it = m_servers.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpServiceThread::failServer(ServerRecord& server) {
    for (auto& record : server.records) {
        if (record->connection) m_client->closeConnection(record->connection);
        record->connection.reset();
        record->outstanding.clear();
    }
    const int result = server.lastError != 0 ? server.lastError : AS_CONNECTION_FAILED;
    for (auto* requests : {&server.inFlight, &server.queued}) {
        for (auto& request : *requests) completeRequest(*request.second, result, 0);
        requests->clear();
    }
    server.requestCount = 0;
}

void HttpServiceThread::cancelQueued(uint32_t id, const AseUrl& url) {
    const std::shared_ptr<ServerRecord> server = findServer(url);
    if (!server) return;
    if (server->queued.erase(id) != 0) {
        --server->requestCount;
        return;
    }
    const auto flying = server->inFlight.find(id);
    if (flying == server->inFlight.end()) return;
    flying->second->cancelled = true;
    // Its answer, being received, is not waited for: what was sent behind
    // it goes to a fresh connection.
    for (const auto& record : server->records) {
        if (record->connection && !record->outstanding.empty() && record->outstanding.front()->id == id) {
            connectionEnded(*server, *record, AS_CONNECTION_CLOSED);
            return;
        }
    }
}

void HttpServiceThread::completeRequest(RequestRecord& request, int result, int httpStatus) {
    // The body is the caller's from here on, or no one's.
    request.charge.release();
    if (request.cancelled) return;
    request.request->complete(result, httpStatus, request.timing);
    completionHook(request.id);
}

// ---- Secure requests: curl transfers on handed-over sockets ----

void HttpServiceThread::processCurlMessages() {
    const CURLMcode performed = m_curlSockets.perform(m_seen);
    m_seen.clear();
    if (performed != CURLM_OK)
        Log::error(TRACE_HTTP_SERVICE_THREAD, "curl_multi_perform returned error: %d",
                   static_cast<int>(performed));

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        char* privateData = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
        const auto found = m_activeTransfers.find(reinterpret_cast<Node*>(privateData)->id);
        if (found == m_activeTransfers.end()) continue;
        const NodePtr node = found->second;
        long status = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 400;
        node->timing.transferTime = milliseconds(node->startTime, m_now);
        curl_multi_remove_handle(m_multi, easy);
        curl_easy_cleanup(easy);
        node->easy = nullptr;
        if (node->state == 1) {
            // curl asked for a socket: the client connects instead.
            const AseUrl& url = node->request->getUrl();
            const int opened = m_client->openConnection(url.getHost(), url.getPort(), kTransferReceiveBuffer,
                                                        nullptr, node->connection);
            if (opened == 0 || opened == AS_IN_PROGRESS) {
                node->state = 2;
                node->connection->setUserData(node.get());
                continue;
            }
        }
        int code = node->oversize ? AS_CONNECTION_FAILED : curlCodeToEngineError(result);
        // A transfer that timed out before its own time-out crawled.
        if (!node->oversize && result == CURLE_OPERATION_TIMEDOUT &&
            m_now - node->startTime < requestTimeout(node->timeout))
            code = AS_STALL_TIMEOUT;
        finishTransfer(node, code, static_cast<int>(status));
    }
}

void HttpServiceThread::startTransfers() {
    while (m_activeTransferCount < kMaxActiveTransfers) {
        NodePtr node;
        {
            ScopedMutex lock(m_lockMutex);
            if (m_pendingTransfers.empty()) return;
            node = m_pendingTransfers.begin()->second;
            m_pendingTransfers.erase(m_pendingTransfers.begin());
        }
        node->state = 0;
        node->startTime = m_now;
        node->pace.begin(m_now);
        m_activeTransfers[node->id] = node;
        ++m_activeTransferCount;
        if (!setupTransfer(*node) || curl_multi_add_handle(m_multi, node->easy) != CURLM_OK)
            finishTransfer(node, AS_CURL_SETUP_FAILED, 0);
    }
}

bool HttpServiceThread::setupTransfer(Node& node) {
    if (node.easy) curl_easy_cleanup(node.easy);
    node.easy = curl_easy_init();
    if (!node.easy) return false;
    CURL* easy = node.easy;
    const HttpServiceRequest& request = *node.request;
    const base::DataBuffer& body = request.getBody();
    if (body.data() && body.size() != 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(body.data()));
    } else if (request.getMethod() == HttpServiceRequest::POST) {
        // Never without fields: curl would read the body from standard input.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (request.getMethod() == HttpServiceRequest::HEAD) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    if (node.headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, node.headerList);
    CurlTransferSetup::setCommonOptions(easy, openSocketCallback, &node, sslContextCallback, &node);
    curl_easy_setopt(easy, CURLOPT_USE_SSL, 0L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &node);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &node);
    const MicroTime timeout = requestTimeout(node.timeout);
    curl_easy_setopt(
        easy, CURLOPT_TIMEOUT_MS,
        timeout.isInfinite() ? 0L : std::max(1L, static_cast<long>(timeout.microseconds() / 1000)));
    // An answer must progress as on the plain road: the least progress in
    // each stall time-out, as a pace.
    const long stallSeconds =
        std::max(1L, static_cast<long>((m_stallTimeout.microseconds() + 999999) / 1000000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     std::max(1L, static_cast<long>(LEAST_PROGRESS) / stallSeconds));
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 0L);
    curl_easy_setopt(easy, CURLOPT_URL, request.getUrl().str().c_str());
    // Bodies are handed over as received, as on the plain road: curl offers
    // no encoding of its own and decodes none. A caller that wants a coding
    // sends its own Accept-Encoding and inflates the body within its own
    // bounds; curl would inflate whatever a server sends without them.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (node.resolveList) curl_easy_setopt(easy, CURLOPT_RESOLVE, node.resolveList);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &node);
    return true;
}

void HttpServiceThread::transferConnected(const NodePtr& node) {
    IAsyncHttpConnection& connection = *node->connection;
    const int state = connection.getState();
    if (state == CONNECTION_CREATED || state == CONNECTION_CONNECTING) return;
    if (state != CONNECTION_IDLE) {
        const int code = connection.getErrorCode();
        m_client->closeConnection(node->connection);
        node->connection.reset();
        finishTransfer(node, code != 0 ? code : AS_CONNECTION_FAILED, 0);
        return;
    }
    node->timing.nameLookupTime = milliseconds(connection.getCreateTime(), connection.getConnectStartTime());
    node->timing.connectTime = milliseconds(connection.getConnectStartTime(), connection.getConnectedTime());
    node->socket = connection.releaseSocket();
    m_client->closeConnection(node->connection);
    node->connection.reset();
    node->state = 3;
    node->startTime = m_now;
    node->pace.begin(m_now);
    if (!setupTransfer(*node) || curl_multi_add_handle(m_multi, node->easy) != CURLM_OK)
        finishTransfer(node, AS_CURL_SETUP_FAILED, 0);
}

void HttpServiceThread::finishTransfer(const NodePtr& node, int result, int httpStatus) {
    node->charge.release();
    if (result == 0) {
        node->request->setResponseHeaders(node->responseHeaders);
        node->request->setResponseBody(node->responseBody);
    }
    // A failure has status 0 on both roads, whatever part of an answer came.
    node->request->complete(result, result == 0 ? httpStatus : 0, node->timing);
    completionHook(node->id);
    if (node->easy) curl_multi_remove_handle(m_multi, node->easy);
    if (m_activeTransfers.erase(node->id) != 0) --m_activeTransferCount;
}

void HttpServiceThread::cancelTransfer(uint32_t id, ConnectionList& ready) {
    const auto found = m_activeTransfers.find(id);
    if (found == m_activeTransfers.end()) return;
    Node& node = *found->second;
    if (node.connection) {
        ready.erase(std::remove(ready.begin(), ready.end(), node.connection), ready.end());
        m_client->closeConnection(node.connection);
        node.connection.reset();
    }
    if (node.easy) curl_multi_remove_handle(m_multi, node.easy);
    m_activeTransfers.erase(found);
    --m_activeTransferCount;
}

size_t HttpServiceThread::headerCallback(char* data, size_t size, size_t count, void* userData) {
    Node& node = *static_cast<Node*>(userData);
    const size_t length = size * count;
    if (CurlHeaderLine::parseStatus(data, length, node.headerStatus)) return length;
    std::string name, value;
    if (!CurlHeaderLine::split(data, length, false, name, value)) return length;
    node.responseHeaders.emplace_back(name, value);
    uint64_t stated = 0;
    if (CurlHeaderLine::isContentLength(name) && node.statedLength == 0 &&
        CurlHeaderLine::hasBody(node.headerStatus, node.request->getMethod() == HttpServiceRequest::HEAD) &&
        CurlHeaderLine::parseLength(value, stated) && stated != 0) {
        if (stated > static_cast<uint64_t>(MAX_RESPONSE_BODY)) {
            node.oversize = true;
            return 0;  // ends the transfer
        }
        // Its buffer grows with what arrives, up to the stated length.
        node.statedLength = static_cast<int64_t>(stated);
    }
    return length;
}

size_t HttpServiceThread::writeCallback(char* data, size_t size, size_t count, void* userData) {
    Node& node = *static_cast<Node*>(userData);
    const size_t length = size * count;
    if (length == 0 || node.gaveWay) return 0;
    const int64_t needed = static_cast<int64_t>(node.responseBody.size()) + static_cast<int64_t>(length);
    if (needed > MAX_RESPONSE_BODY) {
        node.oversize = true;
        return 0;
    }
    if (needed > node.responseBody.capacity()) {
        const int64_t capacity =
            std::max(needed, std::min<int64_t>(nextCapacity(node.responseBody.capacity(), node.statedLength),
                                               MAX_RESPONSE_BODY));
        if (!node.owner.holdBody(node.charge, node.pace, capacity)) {
            node.oversize = true;
            return 0;
        }
        const uint8_t* before = node.responseBody.data();
        node.responseBody.reserve(static_cast<int>(capacity));
        if (node.responseBody.data() != before)
            node.bodyPrepared = std::min<int64_t>(node.bodyPrepared, node.responseBody.size());
    }
    prefaultBody(node.responseBody, node.responseBody.size(), node.bodyPrepared);
    node.responseBody.append(data, static_cast<int>(length));
    node.pace.arrived(static_cast<int64_t>(length), node.owner.m_now);
    return length;
}

curl_socket_t HttpServiceThread::openSocketCallback(void* userData, curlsocktype, curl_sockaddr*) {
    Node& node = *static_cast<Node*>(userData);
    return CurlTransferSetup::handOverSocket(node.state, node.socket);
}

CURLcode HttpServiceThread::sslContextCallback(CURL*, void* sslContext, void* userData) {
    Node& node = *static_cast<Node*>(userData);
    CurlTransferSetup::prepareTlsContext(static_cast<SSL_CTX*>(sslContext), g_sslExIndex, &node,
                                         node.certificates.get(), verifyCallback);
    return CURLE_OK;
}

int HttpServiceThread::verifyCallback(int preverify, X509_STORE_CTX* store) {
    const auto* node = static_cast<Node*>(CurlTransferSetup::tlsContextData(store, g_sslExIndex));
    if (!node || !node->verify) return preverify;
    // A handshake runs on the socket handed over, where the transfer's time
    // started.
    const MicroTime timeout = requestTimeout(node->timeout);
    MicroTime checksEnd = CurlTransferSetup::revocationDeadline(node->startTime + timeout);
    return node->verify(preverify, store, &checksEnd);
}

}  // namespace net
}  // namespace quorvex
