#ifndef QUORVEX_NET_CURLMULTITHREAD_H
#define QUORVEX_NET_CURLMULTITHREAD_H

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AseUrl.h"
#include "ConditionVariable.h"
#include "CurlSocketWatch.h"
#include "IAsyncHttpClient.h"
#include "Mutex.h"
#include "ReadWriteLock.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace net {

// Runs curl easy handles prepared by its callers on one thread of its own
// and reports the outcome of each. curl never opens a TCP connection here:
// a first duplicate of the caller's handle runs until curl asks for a
// socket, which is refused; the thread's own asynchronous client then
// resolves and connects under the runtime's connectivity settings, and a
// second duplicate runs to completion on that connected socket, with a
// resolve entry that spares curl a name lookup. Plain HTTP and HTTPS run on
// two multi handles (at most 10 and 6 requests active) served by one wait.
//
// The name lookup and connect of the thread's own client run outside curl's
// time limits: they have one of their own (setConnectTimeout), past which
// the request completes with 28.
//
// The thread starts with the first request. Callbacks run on the loop
// thread (or on the thread that cancels a request still queued) with none of
// this object's locks held. The caller leaves its easy handle alone from the
// add until the completion has been delivered, and frees it afterwards.
class CurlMultiThread : public base::Thread {
public:
    // HTTP status (0 for a cancelled request or a failed own connection),
    // curl result, user data.
    typedef void (*Callback)(long httpStatus, int curlResult, void* userData);

    enum State { Queued = 0, Probing = 1, SocketRefused = 2, Connecting = 3, Transferring = 4, Finished = 5 };

    static constexpr int HTTP_ACTIVE_LIMIT = 10;
    static constexpr int HTTPS_ACTIVE_LIMIT = 6;
    static constexpr int HTTP_RECEIVE_BUFFER = 65536;
    static constexpr int HTTPS_RECEIVE_BUFFER = 32768;
    static constexpr uint64_t DEFAULT_CONNECT_TIMEOUT_MS = 30000;

    explicit CurlMultiThread(base::ThreadConfig* config);
    // Stops the loop and completes every request still pending with 42
    // (callbacks called, waiters woken), then waits until no caller is left
    // inside an operation of this object.
    ~CurlMultiThread() override;

    // The thread starts with the first add instead.
    void Start() override {}
    void Run() override;

    // Blocks until the request has completed or the time-out (0: none) has
    // passed, in which case the request is cancelled. curl's result, a
    // mapped connection failure, 42 when cancelled, 2 when the thread cannot
    // be started.
    int addTimedRequest(CURL* easy, const base::Time& timeout);
    // The longest name lookup and connect of a request (0: none), for the
    // requests that begin either afterwards. Any thread.
    void setConnectTimeout(const base::Time& limit);
    // Whether a request may go on over the socket its connect made (called
    // on the thread, before curl takes it); a refused one ends with
    // CURLE_COULDNT_CONNECT.
    typedef std::function<bool(int socket)> ConnectCheck;
    // The request's identifier, or 0 when the thread cannot be started (the
    // callback is then never called). check: none when empty.
    uint32_t addCallbackRequest(CURL* easy, Callback callback, void* userData, ConnectCheck check = nullptr);
    // True once the request's completion has been delivered; false when it
    // is unknown or the time-out (0: none) passed first.
    bool waitForRequest(uint32_t id, const base::Time& timeout);
    // Ends a request early with 42, unless it finishes first; returns after
    // its completion has been delivered.
    void cancelRequest(uint32_t id);
    // Lets a transfer that its write function paused (CURL_WRITEFUNC_PAUSE)
    // go on, on the transfer thread's next pass; nothing for a request that
    // is unknown or over.
    void resumeRequest(uint32_t id);

    static void storeResult(long httpStatus, int curlResult, void* userData);
    static curl_socket_t openSocket(void* node, curlsocktype purpose, curl_sockaddr* address);
    static int alreadyConnected(void* data, curl_socket_t socket, curlsocktype purpose);
    static void lockShared(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
    static void unlockShared(CURL* handle, curl_lock_data data, void* self);

    // "host:port:127.0.0.1" for a valid URL, the port explicit or the
    // scheme's default; empty for an invalid one.
    static std::string resolveEntry(const AseUrl& url);
    // The curl result of a connection error code of the asynchronous client.
    static int curlCodeFromConnectionError(int code);

private:
    struct Waiter {
        base::ConditionVariable condition;
        bool delivered = false;
    };

    struct Node {
        CurlMultiThread* owner = nullptr;
        uint32_t id = 0;
        Callback callback = nullptr;
        void* userData = nullptr;
        int state = Queued;
        bool cancelRequested = false;
        bool resumeRequested = false;
        std::vector<std::weak_ptr<Waiter>> waiters;
        std::shared_ptr<IAsyncHttpConnection> connection;
        int cancelResult = CURLE_ABORTED_BY_CALLBACK;
        CURL* easy = nullptr;
        CURL* duplicate = nullptr;
        int socket = -1;
        // Monotonic: when the lookup and connect must be over.
        uint64_t connectDeadlineMs = 0;
        AseUrl url;
        bool https = false;
        curl_slist* resolve = nullptr;
        ConnectCheck check;
    };

    // Counts a caller inside a public operation, so that the destructor can
    // wait until every one has left before the mutex goes.
    class CallerScope;

    uint32_t add(CURL* easy, Callback callback, void* userData, ConnectCheck check = nullptr);
    bool startLocked();
    void wakeLoop();
    // Under the mutex: waits until the node's completion has been delivered
    // or the time-out (0: none) passed.
    bool waitLocked(Node* node, const base::Time& timeout);

    // Runs curl on the multi handle for what the last wait saw.
    void processMulti(CURLM* multi, CurlSocketWatch& sockets, bool& stop);
    void handleConnection(const std::shared_ptr<IAsyncHttpConnection>& connection);
    // Starts queued requests and ends cancelled ones and connects past
    // their deadline; false when stopping. nextDeadlineMs: the nearest
    // deadline of a connect still under way, or 0.
    bool scan(uint64_t& nextDeadlineMs);
    void startNode(Node* node);
    void finishDuplicate(Node* node);
    int& activeCount(const Node* node) { return node->https ? m_activeHttps : m_activeHttp; }
    CURLM* multiOf(const Node* node) const { return node->https ? m_httpsMulti : m_httpMulti; }

    // For a node in state Finished, still in the table: calls the callback
    // without a lock, then, under the mutex, wakes the waiters, takes the
    // node out of the table and frees it. A node leaves the table only here,
    // so whoever finds it there can wait for its completion.
    void deliver(Node* node, long httpStatus, int result);
    static void freeNode(Node* node);

    uint32_t m_nextId = 1;
    bool m_started = false;
    bool m_stopping = false;
    CURLSH* m_share = nullptr;
    base::ReadWriteLock m_dnsLock;
    CURLM* m_httpMulti = nullptr;
    CURLM* m_httpsMulti = nullptr;
    CurlSocketWatch m_httpSockets;
    CurlSocketWatch m_httpsSockets;
    // What the last wait saw of both handles' sockets.
    std::vector<pollfd> m_seen;
    std::map<uint32_t, Node*> m_requests;
    mutable base::Mutex m_mutex{MutexRank_CurlMultiThread, "CurlMultiThread"};
    std::shared_ptr<IAsyncHttpClient> m_client;
    int m_activeHttp = 0;
    int m_activeHttps = 0;
    uint64_t m_connectTimeoutMs = DEFAULT_CONNECT_TIMEOUT_MS;
    base::Mutex m_wakeMutex{MutexRank_CurlMultiThreadByteCount, "CurlMultiThreadByteCount"};
    int m_pendingWakes = 0;
    int m_callers = 0;
    base::ConditionVariable m_callersLeft;
};

}  // namespace net
}  // namespace quorvex

#endif
