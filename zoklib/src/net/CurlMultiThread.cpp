#include "CurlMultiThread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AsyncHttpSocketClient.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "MicroTime.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

class CurlMultiThread::CallerScope {
public:
    explicit CallerScope(CurlMultiThread& owner) : m_owner(owner) {
        base::ScopedMutex lock(m_owner.m_mutex);
        ++m_owner.m_callers;
    }
    ~CallerScope() {
        base::ScopedMutex lock(m_owner.m_mutex);
        if (--m_owner.m_callers == 0 && m_owner.m_stopping) m_owner.m_callersLeft.broadcast();
    }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    CurlMultiThread& m_owner;
};

CurlMultiThread::CurlMultiThread(base::ThreadConfig* config) : Thread(config, std::string()) {}

CurlMultiThread::~CurlMultiThread() {
    bool started;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        started = m_started;
    }
    if (started) {
        wakeLoop();
        Wait(base::Time(0));
    }
    // The loop has ended and has dropped its duplicates. What is left has
    // not been completed: its callers must hear of it (a caller waiting
    // without limit would otherwise wait forever on a condition of a
    // destroyed object). A request already finished is being delivered by
    // a caller's thread, which is waited for below.
    std::vector<Node*> left;
    {
        base::ScopedMutex lock(m_mutex);
        for (const auto& entry : m_requests) {
            Node* node = entry.second;
            if (node->state == Finished) continue;
            if (node->connection) {
                m_client->closeConnection(node->connection);
                node->connection.reset();
            }
            if (node->socket != -1) {
                ::close(node->socket);
                node->socket = -1;
            }
            node->state = Finished;
            left.push_back(node);
        }
    }
    for (Node* node : left) deliver(node, 0, CURLE_ABORTED_BY_CALLBACK);
    if (started) m_client->deinit();
    base::ScopedMutex lock(m_mutex);
    while (m_callers > 0) m_callersLeft.wait(&m_mutex, base::Time(0));
}

// ---- adding, waiting, cancelling ----

bool CurlMultiThread::startLocked() {
    if (m_started) return true;
    std::shared_ptr<IAsyncHttpClient> client;
    if (AsyncHttpSocketClient::create(client, IpConnectivityManager::instance(), asyncHttpListener(), nullptr,
                                      nullptr) != 0 ||
        !client)
        return false;
    if (client->init() != 0) return false;
    m_client = client;
    base::Thread::Start();
    WaitRunning();
    if (GetState() == Joined) {
        // The system thread could not be made: the next add tries again.
        m_client->deinit();
        m_client.reset();
        return false;
    }
    m_started = true;
    return true;
}

std::string CurlMultiThread::resolveEntry(const AseUrl& url) {
    if (!url.isValid()) return std::string();
    char port[32];
    std::snprintf(port, sizeof port, ":%d", static_cast<int>(url.getPort()));
    return url.getHost() + port + ":127.0.0.1";
}

uint32_t CurlMultiThread::add(CURL* easy, Callback callback, void* userData, ConnectCheck check) {
    base::ScopedMutex lock(m_mutex);
    if (m_stopping || !easy || !startLocked()) return 0;
    Node* node = new Node;
    node->owner = this;
    node->id = m_nextId++;
    node->callback = callback;
    node->userData = userData;
    node->check = std::move(check);
    node->easy = easy;
    const char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        node->url = std::string(effective);
    node->https = node->url.isHttps();
    const std::string entry = resolveEntry(node->url);
    if (!entry.empty()) node->resolve = curl_slist_append(nullptr, entry.c_str());
    m_requests[node->id] = node;
    wakeLoop();
    return node->id;
}

void CurlMultiThread::setConnectTimeout(const base::Time& limit) {
    base::ScopedMutex lock(m_mutex);
    m_connectTimeoutMs = limit.ms();
}

uint32_t CurlMultiThread::addCallbackRequest(CURL* easy, Callback callback, void* userData,
                                             ConnectCheck check) {
    CallerScope caller(*this);
    return add(easy, callback, userData, std::move(check));
}

int CurlMultiThread::addTimedRequest(CURL* easy, const base::Time& timeout) {
    CallerScope caller(*this);
    int result = CURLE_FAILED_INIT;
    const uint32_t id = add(easy, &storeResult, &result);
    if (id == 0) return CURLE_FAILED_INIT;
    if (!waitForRequest(id, timeout)) cancelRequest(id);
    // The completion wrote the result under the mutex, and waitForRequest or
    // cancelRequest took it after that write.
    return result;
}

void CurlMultiThread::storeResult(long, int curlResult, void* userData) {
    *static_cast<int*>(userData) = curlResult;
}

void CurlMultiThread::wakeLoop() {
    base::ScopedMutex lock(m_wakeMutex);
    if (m_pendingWakes != 0 || !m_client) return;
    m_client->wake();
    m_pendingWakes = 1;
}

bool CurlMultiThread::waitLocked(Node* node, const base::Time& timeout) {
    const auto waiter = std::make_shared<Waiter>();
    node->waiters.push_back(waiter);
    // The node may be freed while this thread waits: only the waiter is read.
    const base::Deadline deadline(timeout);
    while (!waiter->delivered) {
        if (timeout.ms() == 0) {
            waiter->condition.wait(&m_mutex, base::Time(0));
        } else if (!waiter->condition.waitUntil(&m_mutex, deadline).ok() && !waiter->delivered) {
            return false;
        }
    }
    return true;
}

bool CurlMultiThread::waitForRequest(uint32_t id, const base::Time& timeout) {
    CallerScope caller(*this);
    base::ScopedMutex lock(m_mutex);
    const auto found = m_requests.find(id);
    if (found == m_requests.end()) return false;
    return waitLocked(found->second, timeout);
}

void CurlMultiThread::cancelRequest(uint32_t id) {
    CallerScope caller(*this);
    base::ScopedMutex lock(m_mutex);
    const auto found = m_requests.find(id);
    if (found == m_requests.end()) return;
    Node* node = found->second;
    // While stopping, the destructor completes the request: it is awaited
    // like any other, since its callback may still write into the caller's
    // memory.
    if (!m_stopping) {
        if (node->state == Queued) {
            node->state = Finished;
            lock.unlock();
            deliver(node, 0, CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        if (node->state != Finished) {
            node->cancelRequested = true;
            wakeLoop();
        }
    }
    waitLocked(node, base::Time(0));
}

void CurlMultiThread::resumeRequest(uint32_t id) {
    CallerScope caller(*this);
    base::ScopedMutex lock(m_mutex);
    const auto found = m_requests.find(id);
    if (found == m_requests.end() || found->second->state == Finished) return;
    found->second->resumeRequested = true;
    wakeLoop();
}

void CurlMultiThread::deliver(Node* node, long httpStatus, int result) {
    if (node->callback) node->callback(httpStatus, result, node->userData);
    base::ScopedMutex lock(m_mutex);
    for (const auto& entry : node->waiters) {
        if (const auto waiter = entry.lock()) {
            waiter->delivered = true;
            waiter->condition.signal();
        }
    }
    const auto found = m_requests.find(node->id);
    if (found != m_requests.end() && found->second == node) m_requests.erase(found);
    freeNode(node);
}

void CurlMultiThread::freeNode(Node* node) {
    if (node->resolve) curl_slist_free_all(node->resolve);
    delete node;
}

// ---- functions handed to curl ----

curl_socket_t CurlMultiThread::openSocket(void* data, curlsocktype, curl_sockaddr*) {
    Node* node = static_cast<Node*>(data);
    base::ScopedMutex lock(node->owner->m_mutex);
    if (node->state == Probing) {
        // The first pass only finds out that curl wants a connection; the
        // thread's own client makes it.
        node->state = SocketRefused;
        return CURL_SOCKET_BAD;
    }
    const curl_socket_t socket = node->socket;
    node->socket = -1;
    return socket;
}

int CurlMultiThread::alreadyConnected(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

void CurlMultiThread::lockShared(CURL*, curl_lock_data, curl_lock_access access, void* self) {
    static_cast<CurlMultiThread*>(self)->m_dnsLock.lock(
        access == CURL_LOCK_ACCESS_SINGLE ? base::ReadWriteLock::Write : base::ReadWriteLock::Read);
}

void CurlMultiThread::unlockShared(CURL*, curl_lock_data, void* self) {
    static_cast<CurlMultiThread*>(self)->m_dnsLock.unlock();
}

int CurlMultiThread::curlCodeFromConnectionError(int code) {
    if (code == -83) return CURLE_COULDNT_RESOLVE_HOST;
    if (code >= -82 && code <= -79) return CURLE_COULDNT_CONNECT;
    if (code >= -78 && code <= -70) return CURLE_COULDNT_RESOLVE_HOST;
    if (code >= -69 && code <= -55) return CURLE_COULDNT_CONNECT;
    if (code >= -54 && code <= -52) return CURLE_COULDNT_RESOLVE_HOST;
    if (code == -51 || code == -50) return CURLE_FAILED_INIT;
    return CURLE_COULDNT_CONNECT;
}

// ---- the loop ----

void CurlMultiThread::Run() {
    m_dnsLock.setRank(MutexRank_Unranked, "CurlMultiThread");
    m_share = curl_share_init();
    if (m_share) {
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &lockShared);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &unlockShared);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    m_httpMulti = curl_multi_init();
    curl_multi_setopt(m_httpMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(HTTP_ACTIVE_LIMIT));
    curl_multi_setopt(m_httpMulti, CURLMOPT_PIPELINING, 0L);
    m_httpSockets.attach(m_httpMulti);
    m_httpsMulti = curl_multi_init();
    curl_multi_setopt(m_httpsMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(HTTPS_ACTIVE_LIMIT));
    curl_multi_setopt(m_httpsMulti, CURLMOPT_PIPELINING, 0L);
    m_httpsSockets.attach(m_httpsMulti);

    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    uint64_t connectDeadlineMs = 0;
    for (;;) {
        bool stop = false;
        processMulti(m_httpMulti, m_httpSockets, stop);
        if (stop) break;
        processMulti(m_httpsMulti, m_httpsSockets, stop);
        if (stop) break;
        m_seen.clear();

        long httpTimeout = -1, httpsTimeout = -1;
        curl_multi_timeout(m_httpMulti, &httpTimeout);
        curl_multi_timeout(m_httpsMulti, &httpsTimeout);
        int64_t waitUs = 1000000;
        if (httpTimeout >= 0 && httpsTimeout >= 0)
            waitUs = std::min(httpTimeout, httpsTimeout) * int64_t(1000);
        else if (httpTimeout >= 0)
            waitUs = httpTimeout * int64_t(1000);
        else if (httpsTimeout >= 0)
            waitUs = httpsTimeout * int64_t(1000);
        if (connectDeadlineMs) {
            const uint64_t now = base::Time::monoMS();
            const int64_t untilDeadline =
                connectDeadlineMs > now ? static_cast<int64_t>(connectDeadlineMs - now) * 1000 : 0;
            waitUs = std::min(waitUs, untilDeadline);
        }
        std::vector<pollfd> watched;
        m_httpSockets.addDescriptors(watched);
        m_httpsSockets.addDescriptors(watched);
        m_client->setExternalDescriptors(watched);

        const int events = m_client->wait(ready, MicroTime(waitUs));
        m_seen = m_client->getExternalDescriptors();
        if (events & IAsyncHttpClient::READY) {
            for (const auto& connection : ready) handleConnection(connection);
        }
        if (events & IAsyncHttpClient::WAKE) {
            {
                base::ScopedMutex lock(m_wakeMutex);
                --m_pendingWakes;
            }
            if (m_client->consumeWake() != 0)
                base::Log::error(TRACE_CURL_MULTI_THREAD, "Can't read from pipe: %s", std::strerror(errno));
        }
        ready.clear();
        if (!scan(connectDeadlineMs)) break;
    }

    // Requests still in the table are completed by the destructor; their
    // duplicates go now, while their multi handles and the share still exist.
    {
        base::ScopedMutex lock(m_mutex);
        for (const auto& entry : m_requests) {
            Node* node = entry.second;
            if (!node->duplicate) continue;
            curl_multi_remove_handle(multiOf(node), node->duplicate);
            curl_easy_cleanup(node->duplicate);
            node->duplicate = nullptr;
        }
    }
    curl_multi_cleanup(m_httpMulti);
    m_httpMulti = nullptr;
    curl_multi_cleanup(m_httpsMulti);
    m_httpsMulti = nullptr;
    if (m_share) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
    }
}

void CurlMultiThread::processMulti(CURLM* multi, CurlSocketWatch& sockets, bool& stop) {
    const CURLMcode performed = sockets.perform(m_seen);
    {
        base::ScopedMutex lock(m_mutex);
        stop = m_stopping;
        if (stop) return;
    }
    if (performed != CURLM_OK)
        base::Log::error(TRACE_CURL_MULTI_THREAD, "Got curl error from curl_multi_perform %d",
                         static_cast<int>(performed));

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* const finished = message->easy_handle;
        int result = message->data.result;

        base::ScopedMutex lock(m_mutex);
        stop = m_stopping;
        if (stop) return;
        Node* node = nullptr;
        for (const auto& entry : m_requests) {
            if (entry.second->duplicate == finished) {
                node = entry.second;
                break;
            }
        }
        long status = 0;
        if (curl_easy_getinfo(finished, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 400;
        curl_multi_remove_handle(multi, finished);
        if (!node) {
            // Not one of ours (cannot arise while duplicates leave with their
            // requests): it is dropped all the same.
            curl_easy_cleanup(finished);
            continue;
        }
        if (node->state == SocketRefused) {
            if (!node->url.isValid()) {
                result = CURLE_URL_MALFORMAT;
            } else {
                const int opened = m_client->openConnection(
                    node->url.getHost(), node->url.getPort(),
                    node->https ? HTTPS_RECEIVE_BUFFER : HTTP_RECEIVE_BUFFER, nullptr, node->connection);
                if ((opened == 0 || opened == -11) && node->connection) {
                    node->connection->setUserValue(static_cast<int>(node->id));
                    node->state = Connecting;
                    node->connectDeadlineMs =
                        m_connectTimeoutMs ? base::Time::monoDeadlineMS(m_connectTimeoutMs) : UINT64_MAX;
                    curl_easy_cleanup(finished);
                    node->duplicate = nullptr;
                    continue;
                }
                result = curlCodeFromConnectionError(opened);
                if (node->connection) {
                    m_client->closeConnection(node->connection);
                    node->connection.reset();
                }
            }
        } else if (node->socket != -1) {
            // The second pass ended before curl took the socket.
            ::close(node->socket);
            node->socket = -1;
        }
        --activeCount(node);
        curl_easy_cleanup(finished);
        node->duplicate = nullptr;
        node->state = Finished;
        lock.unlock();
        if (node->callback && result == CURLE_OPERATION_TIMEDOUT)
            base::Log::error(TRACE_CURL_MULTI_THREAD, "CurlMultiThread HTTP request timeout, url: %s.",
                             node->url.str().c_str());
        deliver(node, status, result);
    }
}

void CurlMultiThread::handleConnection(const std::shared_ptr<IAsyncHttpConnection>& connection) {
    connection->takeEvent();
    const uint32_t id = static_cast<uint32_t>(connection->getUserValue());
    base::ScopedMutex lock(m_mutex);
    const auto found = m_requests.find(id);
    if (found == m_requests.end() || found->second->connection != connection) {
        // A connection no request owns any more: nothing will use it.
        m_client->closeConnection(connection);
        return;
    }
    Node* node = found->second;
    const int state = connection->getState();
    // Name lookup and connect are still under way.
    if (state == CONNECTION_CREATED || state == CONNECTION_CONNECTING) return;
    int result = CURLE_FAILED_INIT;
    if (state == CONNECTION_IDLE) {
        node->socket = connection->releaseSocket();
        m_client->closeConnection(connection);
        node->connection.reset();
        // The connected peer is checked, whatever name or address led to it.
        const bool refused = node->check && !node->check(node->socket);
        node->duplicate = refused ? nullptr : curl_easy_duphandle(node->easy);
        if (node->duplicate) {
            curl_easy_setopt(node->duplicate, CURLOPT_RESOLVE, node->resolve);
            curl_multi_add_handle(multiOf(node), node->duplicate);
            node->state = Transferring;
            return;
        }
        ::close(node->socket);
        node->socket = -1;
        result = refused ? CURLE_COULDNT_CONNECT : CURLE_OUT_OF_MEMORY;
    } else {
        result = curlCodeFromConnectionError(connection->getErrorCode());
        m_client->closeConnection(connection);
        node->connection.reset();
    }
    --activeCount(node);
    node->state = Finished;
    lock.unlock();
    deliver(node, 0, result);
}

bool CurlMultiThread::scan(uint64_t& nextDeadlineMs) {
    std::vector<Node*> finished;
    std::vector<std::string> late;
    std::vector<CURL*> resumed;
    nextDeadlineMs = 0;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_stopping) return false;
        const uint64_t now = base::Time::monoMS();
        for (const auto& entry : m_requests) {
            Node* node = entry.second;
            if (node->state == Connecting && !node->cancelRequested && node->connectDeadlineMs <= now) {
                // The lookup or the connect has taken too long: a stalled
                // resolver or a peer that drops the connect.
                --activeCount(node);
                m_client->closeConnection(node->connection);
                node->connection.reset();
                node->state = Finished;
                node->cancelResult = CURLE_OPERATION_TIMEDOUT;
                finished.push_back(node);
                late.push_back(node->url.str());
                continue;
            }
            // A transfer on a connection curl kept runs on from its probe.
            if (node->resumeRequested && (node->state == Probing || node->state == Transferring) &&
                !node->cancelRequested && node->duplicate)
                resumed.push_back(node->duplicate);
            node->resumeRequested = false;
            if (node->state == Connecting && (!nextDeadlineMs || node->connectDeadlineMs < nextDeadlineMs))
                nextDeadlineMs = node->connectDeadlineMs;
            if (node->state == Queued) {
                const int limit = node->https ? HTTPS_ACTIVE_LIMIT : HTTP_ACTIVE_LIMIT;
                if (activeCount(node) < limit) startNode(node);
                if (node->state == Finished) finished.push_back(node);
            } else if (node->cancelRequested &&
                       (node->state == Probing || node->state == Transferring || node->state == Connecting)) {
                --activeCount(node);
                if (node->state == Connecting) {
                    m_client->closeConnection(node->connection);
                    node->connection.reset();
                } else {
                    finishDuplicate(node);
                }
                node->state = Finished;
                node->cancelResult = CURLE_ABORTED_BY_CALLBACK;
                finished.push_back(node);
            }
        }
    }
    // Without the lock: curl hands what it held back to the write function
    // at once. Only this thread ends a transfer, so each is still there.
    for (CURL* easy : resumed) curl_easy_pause(easy, CURLPAUSE_CONT);
    for (const std::string& url : late)
        base::Log::error(TRACE_CURL_MULTI_THREAD, "CurlMultiThread lookup and connect timeout, url: %s.",
                         url.c_str());
    for (Node* node : finished) deliver(node, 0, node->cancelResult);
    return true;
}

void CurlMultiThread::startNode(Node* node) {
    curl_easy_setopt(node->easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(node->easy, CURLOPT_PROXY, "");
    curl_easy_setopt(node->easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(node->easy, CURLOPT_OPENSOCKETDATA, node);
    curl_easy_setopt(node->easy, CURLOPT_SOCKOPTFUNCTION, &alreadyConnected);
    node->duplicate = curl_easy_duphandle(node->easy);
    if (!node->duplicate) {
        node->state = Finished;
        node->cancelResult = CURLE_OUT_OF_MEMORY;
        return;
    }
    curl_easy_setopt(node->duplicate, CURLOPT_RESOLVE, node->resolve);
    if (m_share) curl_easy_setopt(node->duplicate, CURLOPT_SHARE, m_share);
    ++activeCount(node);
    node->state = Probing;
    curl_multi_add_handle(multiOf(node), node->duplicate);
}

void CurlMultiThread::finishDuplicate(Node* node) {
    if (node->duplicate) {
        curl_multi_remove_handle(multiOf(node), node->duplicate);
        curl_easy_cleanup(node->duplicate);
        node->duplicate = nullptr;
    }
    if (node->socket != -1) {
        ::close(node->socket);
        node->socket = -1;
    }
}

}  // namespace net
}  // namespace quorvex
