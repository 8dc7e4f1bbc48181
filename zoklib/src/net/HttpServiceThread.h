#ifndef QUORVEX_NET_HTTPSERVICETHREAD_H
#define QUORVEX_NET_HTTPSERVICETHREAD_H

#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AseUrl.h"
#include "ConditionVariable.h"
#include "CurlSocketWatch.h"
#include "DataBuffer.h"
#include "HttpServiceRequest.h"
#include "IAsyncHttpClient.h"
#include "MicroTime.h"
#include "Mutex.h"
#include "Thread.h"

namespace quorvex {
namespace net {

// A thread that carries out HTTP requests for callers on other threads and
// reports each result through the request object (the UI's resources, trick
// play). Plain requests (addRequest) are queued per server and sent on a
// few persistent connections of the asynchronous client, GETs and HEADs
// pipelined on those whose server answered with HTTP/1.1 and kept them; a
// server's close after an answer is no failure, and what it left
// unanswered goes to a fresh connection. HTTPS requests
// (addSecureRequest) run as curl transfers, at most six at a time, on
// sockets that the asynchronous client connects. One wait on the client
// drives both.
//
// Callers use the public operations from any thread. The lock mutex guards
// what callers touch (ids, added requests, pending transfers, cancellations,
// waiters); servers, connections and active transfers belong to the thread.
class HttpServiceThread : public base::Thread {
public:
    // The caller's certificate check of a secure request, called for every
    // certificate of the server's chain with OpenSSL's verdict; non-zero
    // accepts. data points to the MicroTime by which the check must end for
    // the transfer to keep its own time (CurlTransferSetup's
    // revocationDeadline; INFINITE for a transfer without time-out).
    typedef int (*VerifyFunction)(int preverify, X509_STORE_CTX* store, void* data);
    // Certificates a secure request trusts; the caller keeps them alive.
    typedef std::shared_ptr<std::vector<X509*>> Certificates;

    // The largest response body the thread takes, whatever the server says;
    // a larger one fails its request with -81, a stated length beyond it
    // before a byte of the body is read.
    static const int32_t MAX_RESPONSE_BODY = 64 << 20;
    // The most that the bodies being received, on both roads, hold at once:
    // two bodies of the largest size. A body's buffer grows with what
    // arrives (to the stated length at most), never sized to what its
    // server states, so an answer that stalls holds only about what it
    // sent. When a body would take them past it, another gives way, failing
    // with -81: first one that has received nothing for STALLED_BODY_AFTER
    // (the longest so first), else the one holding most if it holds more
    // than the asker would, else the slowest (bytes a second over its last
    // second; none younger than a second) if the asker arrives FASTER_BY
    // times as fast; else the asker fails so.
    static const int32_t MAX_BODIES_IN_FLIGHT = 2 * MAX_RESPONSE_BODY;
    static constexpr int64_t STALLED_BODY_AFTER = 1000000;  // microseconds
    static constexpr int64_t FASTER_BY = 4;
    // An answer must progress: its head must be whole within one HTTP stall
    // time-out (connectivity settings) of its first byte, and its body gain
    // this many bytes (or its rest) in every stall time-out; else it fails
    // with -62, the stall error, though no byte waited a whole time-out.
    static constexpr int64_t LEAST_PROGRESS = 1024;

    explicit HttpServiceThread(base::ThreadConfig* config);
    // Stops the thread.
    ~HttpServiceThread() override;

    // Set before start; the loop reads them when it uses them.
    void setNumberOfConnectionPerServer(uint32_t n) { m_connectionsPerServer = n; }
    uint32_t getNumberOfConnectionPerServer() const { return m_connectionsPerServer; }
    void setHttpPipeliningDepth(uint32_t n) { m_pipeliningDepth = n; }
    uint32_t getHttpPipeliningDepth() const { return m_pipeliningDepth; }
    void setHttpPipeliningSupportThreshold(uint32_t n) { m_pipeliningSupportThreshold = n; }
    uint32_t getHttpPipeliningSupportThreshold() const { return m_pipeliningSupportThreshold; }
    void setHttpConnectBackoffTime(uint32_t ms) { m_connectBackoffTime = ms; }
    uint32_t getHttpConnectBackoffTime() const { return m_connectBackoffTime; }
    void setHttpConnectFailureThreshold(uint32_t n) { m_connectFailureThreshold = n; }
    uint32_t getHttpConnectFailureThreshold() const { return m_connectFailureThreshold; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& name() const { return m_name; }

    // The OpenSSL ex-data index of secure transfers; allocated once.
    static void initSslExIndex();

    // 0 when the loop runs (or the thread was stopped before), -1 when curl
    // fails, else the asynchronous client's error.
    int start();
    // Stops the loop for good and releases connections and transfers.
    // Waiters still waiting are released; no request gets a call.
    void stop();
    // The new id (1 to 0x7FFFFFFE), or 0 when the thread is stopped, cannot
    // start, or the URL is not a valid http URL with a host (https and other
    // schemes are refused: this road has no TLS). A time-out of 0 or
    // INFINITE means none. Starts the thread when it is not running.
    uint32_t addRequest(const std::shared_ptr<HttpServiceRequest>& request, const MicroTime& timeout);
    // The same for HTTPS; ids 0x80000001 to 0xFFFFFFFE. Host names and
    // chains are always verified: verifyFlag 0 is logged and changes nothing.
    uint32_t addSecureRequest(const std::shared_ptr<HttpServiceRequest>& request, const MicroTime& timeout,
                              const Certificates& certificates, VerifyFunction verify, bool verifyFlag);
    // Blocks until the request has completed, was cancelled, or the thread
    // stopped (true), or the time-out (0: none) passed (false). An id the
    // thread does not know releases at its next pass.
    bool waitForRequest(uint32_t id, const AseUrl& url, const base::Time& timeout);
    // Between start and stop.
    bool isRunning();
    // The request gets no further call; its waiters are released now.
    void cancelRequest(uint32_t id, const AseUrl& url);

private:
    struct WorkingEntry {
        uint32_t id = 0;
        AseUrl url;
        std::vector<std::weak_ptr<base::ConditionVariable>> waiters;
    };
    class BodyCharge;
    struct RequestRecord;
    class ConnectionRecord;
    class ServerRecord;
    struct ServerHabits;
    class BodyPace;
    class Node;
    typedef std::shared_ptr<RequestRecord> RequestPtr;
    typedef std::shared_ptr<Node> NodePtr;
    typedef std::vector<std::shared_ptr<IAsyncHttpConnection>> ConnectionList;

    void Run() override;
    int startLocked();
    // With the lock mutex held.
    bool ensureRunning();
    void postWake();
    void signalWaiters(WorkingEntry& entry);
    void releaseWaiters(uint32_t id);
    void mergeScheduledWaiters();
    MicroTime selectTimeout();
    // Runs after every complete: releases the request's waiters.
    void completionHook(uint32_t id);

    // Plain requests.
    void distributeRequests();
    void dispatchServer(ServerRecord& server);
    // What is known of the server's habits, shared with its record.
    std::shared_ptr<ServerHabits> habitsOf(const std::string& key);
    // The connection for an idempotent request: the first IDLE one, else
    // the kept one with the fewest outstanding (idempotent) requests below
    // the pipelining depth.
    ConnectionRecord* connectionForRepeatable(ServerRecord& server);
    // An IDLE connection for a request that is never sent twice: one that
    // has not answered yet, else a kept one that its server has not ended,
    // when the server keeps connections (one has carried a second answer or
    // stayed open a while after one), has never ended one right after an
    // answer without a word, and the connection has idled at least a moment
    // (its server's close would have come) and less than half the server's
    // shortest idle time-out seen. Else none: the request waits for one
    // that settles, or one kept connection is ended for a fresh one, unless
    // one is on its way.
    ConnectionRecord* idleConnectionForOneSend(ServerRecord& server);
    // The server ended a kept connection after an answer that did not say
    // so: right after it (it closes silently), or later (its idle time-out).
    void keptConnectionEnded(ServerRecord& server, const ConnectionRecord& record);
    void processConnectionEvents(ConnectionList& ready);
    void readResponse(ServerRecord& server, ConnectionRecord& record);
    // Sizes and charges the body for the next read of an answer of the
    // stated length (negative: unknown): the bytes that read may take, or
    // -1, logged, when the body may not have them.
    int64_t makeRoom(RequestRecord& request, int64_t length);
    // Charges a body, arriving at that pace, with that many bytes; at the
    // budget another gives way (MAX_BODIES_IN_FLIGHT): its bytes go now, and
    // the next sweep fails its request. False when none may.
    bool holdBody(BodyCharge& charge, const BodyPace& pace, int64_t bytes);
    // Fails the requests whose bodies gave way with -81.
    void failBodiesThatGaveWay();
    // Fails the plain answers that do not progress (LEAST_PROGRESS).
    void failAnswersThatCrawl();
    // firstResult, when not 0, completes the first outstanding request.
    void connectionFailed(ServerRecord& server, ConnectionRecord& record, int firstResult = 0);
    // The server lets the connection go after an answer on it, or the
    // cancelled answer being received is not waited for: no failure; the
    // requests left unanswered are sent again on a fresh one without
    // counting (idempotent ones only), the others complete with the code.
    void connectionEnded(ServerRecord& server, ConnectionRecord& record, int code);
    void requeue(ServerRecord& server, const RequestPtr& request);
    void retryConnections();
    void failServer(ServerRecord& server);
    void cancelQueued(uint32_t id, const AseUrl& url);
    void completeRequest(RequestRecord& request, int result, int httpStatus);
    std::shared_ptr<ServerRecord> findServer(const AseUrl& url);

    // Secure requests.
    void processCurlMessages();
    void startTransfers();
    bool setupTransfer(Node& node);
    void transferConnected(const NodePtr& node);
    void finishTransfer(const NodePtr& node, int result, int httpStatus);
    void cancelTransfer(uint32_t id, ConnectionList& ready);

    static size_t headerCallback(char* data, size_t size, size_t count, void* node);
    static size_t writeCallback(char* data, size_t size, size_t count, void* node);
    static curl_socket_t openSocketCallback(void* node, curlsocktype purpose, curl_sockaddr* address);
    static CURLcode sslContextCallback(CURL* easy, void* sslContext, void* node);
    static int verifyCallback(int preverify, X509_STORE_CTX* store);

    std::atomic<uint32_t> m_connectionsPerServer{3};
    std::atomic<uint32_t> m_pipeliningDepth{10};
    std::atomic<uint32_t> m_pipeliningSupportThreshold{6};
    std::atomic<uint32_t> m_connectBackoffTime{20};
    std::atomic<uint32_t> m_connectFailureThreshold{3};
    std::string m_name;
    // Bytes the buffers of the bodies being received hold; atomic, as a
    // record's last owner gives its share back on its own thread. Declared
    // before the records that charge them.
    std::atomic<int64_t> m_bodiesInFlight{0};
    // A body gave way since the last sweep.
    bool m_bodiesGaveWay = false;
    bool m_running = false;
    bool m_stopping = false;
    base::Mutex m_lockMutex{MutexRank_HttpServiceThreadLockMutex, "HttpServiceThreadLockMutex"};
    base::Mutex m_signalMutex{MutexRank_HttpServiceThreadSignalMutex, "HttpServiceThreadSignalMutex"};
    int32_t m_wakeCount = 0;
    std::shared_ptr<IAsyncHttpClient> m_client;
    // The loop's time, taken after each wait.
    MicroTime m_now;
    // The HTTP stall time-out of the client's settings, read at start.
    MicroTime m_stallTimeout;
    std::map<uint32_t, WorkingEntry> m_cancelEntries;
    std::map<uint32_t, WorkingEntry> m_scheduledWaiters;
    std::map<uint32_t, WorkingEntry> m_activeWaiters;
    uint32_t m_nextPlainId = 1;
    // Keyed by host and port.
    std::map<std::string, std::shared_ptr<ServerRecord>> m_servers;
    // By server key; those of servers without a record, beyond a few, are
    // forgotten.
    std::map<std::string, std::shared_ptr<ServerHabits>> m_serverHabits;
    std::map<uint32_t, RequestPtr> m_addedRequests;
    MicroTime m_nextConnectCheck = MicroTime::INFINITE;
    // When a kept connection that a request waits for has settled after its
    // answer.
    MicroTime m_nextSettle = MicroTime::INFINITE;
    uint32_t m_nextSecureId = 0x80000001;
    std::map<uint32_t, NodePtr> m_activeTransfers;
    std::map<uint32_t, NodePtr> m_pendingTransfers;
    CURLM* m_multi = nullptr;
    CurlSocketWatch m_curlSockets;
    // What the last wait saw of curl's sockets.
    std::vector<pollfd> m_seen;
    uint32_t m_activeTransferCount = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
