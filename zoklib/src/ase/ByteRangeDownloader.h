#ifndef QUORVEX_ASE_BYTERANGEDOWNLOADER_H
#define QUORVEX_ASE_BYTERANGEDOWNLOADER_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AseUrl.h"
#include "ByteRange.h"
#include "ByteRangeDownloaderEventListener.h"
#include "HttpAttemptRecord.h"
#include "HttpResponseChecks.h"
#include "IAsyncHttpClient.h"
#include "IAsyncHttpConnection.h"
#include "IAsyncHttpRequest.h"
#include "Manifest.h"
#include "MicroTime.h"
#include "ThroughputFilter.h"
#include "UrlRequestTask.h"

namespace quorvex {
namespace ase {

class ByteRangeDownloaderBaseState;

// Where a part of a response body goes: a range of a URL request task.
class ByteRangeReceivingTask {
public:
    virtual ~ByteRangeReceivingTask() = default;
    bool isComplete() const { return received == expectedLength(range); }

    std::shared_ptr<UrlRequestTask> urlRequestTask;
    std::shared_ptr<const ManifestUrl> manifestUrl;
    ByteRange range;
    // When data must have arrived; ZERO while not armed.
    net::MicroTime deadline;
    int64_t received = 0;
};

// One persistent HTTP/1.1 connection to one server carrying pipelined
// byte-range GETs for a track downloader: bodies are read straight into the
// URL request tasks' blocks, responses are checked before a byte is stored,
// and work that cannot complete goes back to the owner. Download thread only.
class ByteRangeDownloader : public net::IHttpConnectionTraceListener {
public:
    typedef std::shared_ptr<const ManifestUrl> UrlPtr;
    typedef std::list<ByteRangeReceivingTask> ReceivingTaskList;

    // One request in flight.
    class HttpRequestTask : public net::IHttpRequestTraceListener {
    public:
        void bytesReceived(const net::MicroTime& time, uint32_t bytes, bool framing, bool complete) override {
            attempt.recordBytes(time, bytes, framing, complete);
        }
        UrlPtr manifestUrl;
        net::AseUrl url;
        ByteRange range;
        int64_t receivedBytes = 0;
        std::shared_ptr<net::IAsyncHttpRequest> request;
        HttpAttemptRecord attempt;
        bool measureResponseTime = false;
        bool firstResponse = true;
        // Bytes of a whole-resource answer still to read past before the
        // requested range begins, and after a closed range ends: the next
        // answer on the connection starts only past them.
        int64_t skipBytes = 0;
        int64_t tailBytes = 0;
    };

    enum StateId {
        DISCONNECTED = 0,
        CONNECTING = 1,
        WAITING_TO_RECONNECT = 2,
        IDLE = 3,
        DOWNLOADING = 4,
        SUSPENDED = 5,
        CONNECTION_DOWN = 6
    };

    // The listener is held weakly: the owner holds the downloader.
    ByteRangeDownloader(int32_t ownerTag, const std::shared_ptr<net::IAsyncHttpClient>& client,
                        const std::shared_ptr<ByteRangeDownloaderEventListener>& listener);
    // Closes a connection that is still open.
    ~ByteRangeDownloader() override;
    ByteRangeDownloader(const ByteRangeDownloader&) = delete;
    ByteRangeDownloader& operator=(const ByteRangeDownloader&) = delete;

    // 0 and Connecting, or the client's code and Connection Down; a host
    // that does not decode to a usable name fails with -52.
    int connect(const net::MicroTime& now, const std::string& host, uint16_t port, int32_t serverId);
    int issueRequest(const net::MicroTime& now, const UrlPtr& manifestUrl, const net::AseUrl& url,
                     const ByteRange& range);
    int addReceivingTask(const net::MicroTime& now, const ByteRangeReceivingTask& task);
    int onConnectionEvent(const net::MicroTime& now);
    // Completed or handed-back receiving tasks are appended to done.
    int onResponseEvent(const net::MicroTime& now, ReceivingTaskList& done);
    int onTimer(const net::MicroTime& now);
    int suspend(const net::MicroTime& now);
    int resume(const net::MicroTime& now);
    int setReceiveAllowed(const net::MicroTime& now, bool allowed);
    int scheduleReconnect(const net::MicroTime& now);
    int disconnect(const net::MicroTime& now);
    void takeReceivingTasks(ReceivingTaskList& out);

    uint32_t getId() const { return m_id; }
    int32_t getStateId() const;
    const char* getStateName() const;
    net::MicroTime getTimeInState(const net::MicroTime& now) const { return now - m_stateEnteredAt; }
    const std::string& getHost() const { return m_host; }
    uint16_t getPort() const { return m_port; }
    int32_t getServerId() const { return m_serverId; }
    std::vector<net::AseUrl> getRequestUrls() const;
    size_t getRequestCount() const { return m_requests.size(); }
    size_t getReceivingTaskCount() const { return m_receivingTasks.size(); }
    const net::AseUrl& getLastCompletedUrl() const { return m_lastCompletedUrl; }
    int32_t getLastHttpStatus() const { return m_lastHttpStatus; }
    void getRedirect(net::AseUrl& from, net::AseUrl& to) const {
        from = m_redirectFrom;
        to = m_redirectTo;
    }
    int64_t getThroughput(int index, const net::MicroTime& at) const;
    int64_t getThroughput(int index) const { return getThroughput(index, net::MicroTime::now()); }
    uint32_t getRequestsIssued() const { return m_requestsIssued; }
    uint32_t getRequestsCompleted() const { return m_requestsCompleted; }
    int64_t getBytesOutstanding() const { return m_bytesRequested - m_bytesReceived; }
    const net::MicroTime& getNextDeadline() const { return m_nextDeadline; }
    const net::MicroTime& getFirstConnectTime() const { return m_firstConnectTime; }
    const net::MicroTime& getLastConnectTime() const { return m_lastConnectTime; }
    int32_t getLastError() const { return m_lastError; }
    int32_t getLastSystemError() const { return m_lastSystemError; }
    bool getConnectionFailureReported() const { return m_connectionFailureReported; }
    int32_t getLastCloseCode() const { return m_lastCloseCode; }
    bool getSuspendRequested() const { return m_suspendRequested; }
    bool getReceiveAllowed() const { return m_receiveAllowed; }
    const std::shared_ptr<net::IAsyncHttpConnection>& getConnection() const { return m_connection; }

    void setSocketReceiveBufferSize(int32_t bytes) { m_socketReceiveBufferSize = bytes; }
    // The most bytes of a whole-resource answer read past to serve a
    // request's range (see wholeResourceSkip).
    void setWholeResourceSkipLimit(int64_t bytes) { m_wholeResourceSkipLimit = bytes; }
    void setReconnectParameters(int32_t backoffMs, int32_t failedBackoffMs, int32_t maxFailures);
    void setTransportReportInterval(int32_t ms) { m_transportReportInterval = ms; }
    void setThroughputFilterInitialValue(int index, int64_t bitsPerSecond);
    void setThroughputFilterHalfLife(int index, int32_t ms);
    void setThroughputFilterInterval(int index, int32_t ms);

    // Connection traces, from the client on the same thread.
    void connectionEstablished(int socketId, int connectionId, const std::string& localAddress,
                               uint16_t localPort, const std::string& host, const std::string& remoteAddress,
                               uint16_t remotePort, const net::MicroTime& resolutionTime,
                               const net::MicroTime& attemptTime) override;
    void connectAttemptFailed(int attemptId, int connectionId, int errorCode, int systemError,
                              const std::string& localAddress, uint16_t localPort, const std::string& host,
                              const std::string& remoteAddress, uint16_t remotePort,
                              const net::MicroTime& resolutionTime,
                              const net::MicroTime& attemptTime) override;
    void connectionClosed(int socketId, int connectionId, int errorCode, int systemError, int phase,
                          bool responseStarted) override;
    void dataReceived(int socketId, const net::MicroTime& time, int networkBytes, int bytes,
                      bool afterPause) override;
    void connectionFailed(int code, const std::string& host) override;
    void connectAttemptStarted(int, int, const std::string&, const std::string&, uint16_t, int) override {}

private:
    friend class ByteRangeDownloaderBaseState;
    friend class ByteRangeDownloaderDisconnectedState;
    friend class ByteRangeDownloaderConnectingState;
    friend class ByteRangeDownloaderWaitingToReconnectState;
    friend class ByteRangeDownloaderIdleState;
    friend class ByteRangeDownloaderDownloadingState;
    friend class ByteRangeDownloaderSuspendedState;
    friend class ByteRangeDownloaderConnectionDownState;

    void changeState(const net::MicroTime& now, ByteRangeDownloaderBaseState* state);
    int openConnection();
    void closeConnection();
    void releaseRequests();
    void rebuildFilters();
    void pauseFilters(const net::MicroTime& now);
    // Sets the attempt's error, finishes it at now and hands it on.
    void reportAttempt(HttpRequestTask& task, int error, const net::MicroTime& now);
    // Reports the front attempt with error when its request was sent.
    void reportSentFrontAttempt(int error, const net::MicroTime& now);
    void closeFrontRun(const net::MicroTime& now);
    // A change of an established connection: 0 while it is still up;
    // otherwise the front attempt is reported when asked and sent, and the
    // connection's error is returned from Connection Down.
    int connectionChanged(const net::MicroTime& now, bool reportSent);
    // Stores lastError and the connection's system error; enters Connection Down.
    int failConnection(const net::MicroTime& now, int error);
    void armDeadline(ByteRangeReceivingTask& task) const;
    void updateNextDeadline();
    UrlPtr frontUrl() const;
    std::shared_ptr<ByteRangeDownloaderEventListener> listener() const { return m_listener.lock(); }

    // Response handling while Downloading.
    int handleResponse(const net::MicroTime& now, ReceivingTaskList& done);
    int receiveBody(const net::MicroTime& now, HttpRequestTask& task, ReceivingTaskList& done);
    // Reads past task's skipBytes: 0 once done or while waiting for more,
    // else the failure's code, in Connection Down.
    int skipToRange(const net::MicroTime& now, HttpRequestTask& task, ReceivingTaskList& done);
    // Reads past the bytes of task's body after its closed range, then
    // completes the request: 0 once done or while waiting for more, else
    // the failure's code, in Connection Down.
    int skipTail(const net::MicroTime& now, HttpRequestTask& task);
    // Reads and drops up to bytes of the body, counting them down: the
    // body read's result (1 at its end).
    int readPast(HttpRequestTask& task, int64_t& bytes);
    // The answer to the front request is complete: reported and removed.
    void completeRequest(const net::MicroTime& now, HttpRequestTask& task);
    // A body read that failed with result: the attempt is reported and the
    // connection is down.
    int failBodyRead(const net::MicroTime& now, HttpRequestTask& task, int result);
    int refuseResponse(const net::MicroTime& now, const std::shared_ptr<HttpRequestTask>& task, int code,
                       ReceivingTaskList& done);
    int handleUnexpectedResponse(const net::MicroTime& now, HttpRequestTask& task, ReceivingTaskList& done);
    void handBackContained(const HttpRequestTask& task, ReceivingTaskList& done);
    void removeRequest(const std::shared_ptr<HttpRequestTask>& task);

    int32_t m_ownerTag;
    uint32_t m_id;
    std::shared_ptr<net::IAsyncHttpClient> m_client;
    std::weak_ptr<ByteRangeDownloaderEventListener> m_listener;
    int32_t m_socketReceiveBufferSize = 262144;
    int64_t m_wholeResourceSkipLimit = kDefaultWholeResourceSkipLimit;
    int32_t m_reconnectBackoff = 500;
    int32_t m_failedReconnectBackoff = 2000;
    int32_t m_transportReportInterval = 1000;
    int32_t m_maxConnectFailures = 4;
    int32_t m_reconnectDelay = 0;
    std::string m_host;
    uint16_t m_port = 0;
    int32_t m_serverId = 0;
    ByteRangeDownloaderBaseState* m_state = nullptr;
    net::MicroTime m_stateEnteredAt;
    bool m_suspendRequested = false;
    bool m_receiveAllowed = true;
    std::shared_ptr<net::IAsyncHttpConnection> m_connection;
    net::MicroTime m_firstConnectTime = net::MicroTime::INFINITE;
    net::MicroTime m_lastConnectTime = net::MicroTime::INFINITE;
    std::list<std::shared_ptr<HttpRequestTask>> m_requests;
    ReceivingTaskList m_receivingTasks;
    net::AseUrl m_lastCompletedUrl;
    int32_t m_lastHttpStatus = 0;
    net::AseUrl m_redirectFrom;
    net::AseUrl m_redirectTo;
    int32_t m_lastError = 0;
    int32_t m_lastSystemError = 0;
    bool m_connectionFailureReported = false;
    int32_t m_lastCloseCode = 0;
    bool m_lastConnectFailed = false;
    uint32_t m_consecutiveConnectFailures = 0;
    int64_t m_filterInitial[3] = {3000000, 3000000, 0};
    int32_t m_filterHalfLife[3] = {1000, 20000, 1000};
    int32_t m_filterInterval[3] = {100, 100, 100};
    std::vector<ThroughputFilter> m_filters;
    uint32_t m_requestsIssued = 0;
    uint32_t m_requestsCompleted = 0;
    int64_t m_bytesRequested = 0;
    int64_t m_bytesReceived = 0;
    net::MicroTime m_nextDeadline = net::MicroTime::INFINITE;
};

}  // namespace ase
}  // namespace quorvex

#endif
