#ifndef QUORVEX_NET_ASYNCHTTPSOCKETCONNECTION_H
#define QUORVEX_NET_ASYNCHTTPSOCKETCONNECTION_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AsyncHttpResponseParser.h"
#include "AsyncHttpSocketRequest.h"
#include "IAsyncHttpConnection.h"
#include "PollSet.h"
#include "ZokIpAddr.h"

namespace quorvex {
namespace net {

class AsyncHttpSocketClient;

// One non-blocking IPv4 TCP connection of the asynchronous client: it
// connects to the resolved addresses in turn within the connect time-out,
// writes its queued requests in order through a 2 KiB send buffer and
// receives their responses in the same order through the response parser.
// Driven only from the client's wait loop (preparePoll, processPoll) and
// by the owner's calls, all on one thread; no locks.
class AsyncHttpSocketConnection : public IAsyncHttpConnection {
public:
    static const uint32_t SEND_BUFFER_SIZE = 2048;

    AsyncHttpSocketConnection(AsyncHttpSocketClient* client, int connectionId, const std::string& host,
                              IHttpConnectionTraceListener* traceListener);
    ~AsyncHttpSocketConnection() override;
    AsyncHttpSocketConnection(const AsyncHttpSocketConnection&) = delete;
    AsyncHttpSocketConnection& operator=(const AsyncHttpSocketConnection&) = delete;

    // IAsyncHttpConnection
    int getSocketId() override { return m_socketId; }
    int getConnectionId() override { return m_connectionId; }
    int takeEvent() override;
    int getState() override { return m_state; }
    int getStateAndDuration(MicroTime& duration) override;
    bool wasConnected() override { return m_connectedTime != MicroTime::INFINITE; }
    std::string getLocalAddress() override { return m_localAddress.toString(); }
    uint16_t getLocalPort() override;
    const std::string& getHost() override { return m_host; }
    std::string getRemoteAddress() override { return m_remoteAddress.toString(); }
    int getRequestedReceiveBufferSize() override { return m_requestedReceiveBufferSize; }
    int getReceiveBufferSize() override { return m_receiveBufferSize; }
    const MicroTime& getCreateTime() override { return m_createTime; }
    const MicroTime& getConnectStartTime() override { return m_connectStartTime; }
    const MicroTime& getConnectedTime() override { return m_connectedTime; }
    const MicroTime& getFailureTime() override { return m_failureTime; }
    void setUserData(void* data) override { m_userData = data; }
    void* getUserData() override { return m_userData; }
    void setUserValue(int value) override { m_userValue = value; }
    int getUserValue() override { return m_userValue; }
    int getErrorCode() override { return m_errorCode; }
    int getSystemError() override { return m_systemError; }
    int sendGetRequest(const AseUrl& url, const HttpHeaderMap& headers,
                       IHttpRequestTraceListener* traceListener,
                       std::shared_ptr<IAsyncHttpRequest>& request) override;
    int sendRequest(int method, int httpVersion, const AseUrl& url, const HttpHeaderMap& headers,
                    const uint8_t* body, uint32_t bodyLength, const MicroTime& timeout,
                    IHttpRequestTraceListener* traceListener,
                    std::shared_ptr<IAsyncHttpRequest>& request) override;
    int cancelRequest(const std::shared_ptr<IAsyncHttpRequest>& request) override;
    std::vector<std::shared_ptr<IAsyncHttpRequest>> getRequests() override;
    std::shared_ptr<IAsyncHttpRequest> takeResponse() override;
    int pause() override;
    int resume() override;
    int releaseSocket() override;
    bool peerHasClosed() override;

    // Driven by the client.
    void setIpConnectivityPolicy(int policy);
    int onAddressResolved(const MicroTime& time, int status, const ZokIpAddr& address);
    int onAddressesResolved(const MicroTime& time, int status, const std::vector<ZokIpAddr>& addresses);
    // Port in network byte order.
    void setPort(uint16_t port) { m_remotePort = port; }
    uint16_t getPort() const { return m_remotePort; }
    void setRequestedReceiveBufferSize(int size) { m_requestedReceiveBufferSize = size; }
    int startConnect(const MicroTime& now);
    int connectCurrentAddress(const MicroTime& now);
    int close();
    int getSocket() const { return m_socket; }
    int sendPending(const MicroTime& now);
    // Adds its socket to the wait's set with what it waits for, and gives how
    // long the loop may block for it.
    void preparePoll(const MicroTime& now, PollSet& set, MicroTime& timeLeft);
    // After the wait: sends, receives, connects and keeps its deadlines.
    void processPoll(const MicroTime& now, const PollSet& set);
    bool hasEvent();

    // Used by the requests' body readers.
    int receive(uint8_t* buffer, uint32_t size, int flags);
    void failConnection(int errorCode, int systemError);
    void requestFinished(AsyncHttpSocketRequest* request);

    int receiveData();
    void processReceivedData();

private:
    typedef std::list<std::shared_ptr<AsyncHttpSocketRequest>> RequestList;

    void setState(int state, const MicroTime& now);
    // Fails or closes the connection: state, codes, socket, trace, event.
    void fail(int state, int errorCode, int systemError, int phase, const MicroTime& now);
    bool responseStarted() const;
    // writable: the wait found the attempt's connect finished.
    void processConnecting(const MicroTime& now, bool writable);
    // The attempt socket connected: it becomes the connection's socket.
    void connected(const MicroTime& now);
    // The current attempt failed with the code.
    void attemptFailed(int errorCode, int systemError, const MicroTime& now);
    void moveReceptionOn(const MicroTime& now);
    void reportAttemptStarted();
    MicroTime stallTimeout() const;

    AsyncHttpSocketClient* m_client;
    int m_socketId;
    int m_connectionId;
    int m_ipConnectivityPolicy = 0;
    ZokIpAddr m_localAddress;
    uint16_t m_localPort = 0;
    std::string m_host;
    ZokIpAddr m_remoteAddress;
    uint16_t m_remotePort = 0;
    int m_requestedReceiveBufferSize = 0;
    int m_receiveBufferSize = 0;
    int m_event = EVENT_NONE;
    int m_previousState = CONNECTION_CREATED;
    int m_state = CONNECTION_CREATED;
    MicroTime m_stateTime;
    MicroTime m_createTime;
    MicroTime m_connectStartTime = MicroTime::INFINITE;
    MicroTime m_connectedTime = MicroTime::INFINITE;
    MicroTime m_failureTime = MicroTime::INFINITE;
    void* m_userData = nullptr;
    int m_userValue = 0;
    int m_errorCode = 0;
    int m_systemError = 0;
    int m_socket = -1;

    RequestList m_requests;
    RequestList::iterator m_nextToSend;
    RequestList::iterator m_receiving;

    uint8_t m_sendBuffer[SEND_BUFFER_SIZE];
    const uint8_t* m_pending = nullptr;
    uint32_t m_pendingLength = 0;
    // A send failed while answers were due: nothing more is sent, and the
    // connection ends with this error once they are in.
    int m_writeError = 0;
    int m_writeSystemError = 0;

    AsyncHttpResponseParser m_parser;
    bool m_paused = false;
    MicroTime m_pauseTime = MicroTime::INFINITE;
    int m_afterPauseBytes = 0;
    bool m_measureQueued = false;
    int m_queuedBytes = 0;

    // Connect deadline while connecting, stall deadline while receiving.
    MicroTime m_deadline = MicroTime::ZERO;
    uint32_t m_requestCounter = 0;
    IHttpConnectionTraceListener* m_traceListener;
    int m_awaitedResults = 0;
    std::vector<ZokIpAddr> m_addresses;
    size_t m_currentAddress = 0;
    int m_attemptId = -1;
    int m_attemptSocket = -1;
    int m_attemptReceiveBufferSize = 0;
    ZokIpAddr m_attemptLocalAddress;
    uint16_t m_attemptLocalPort = 0;
    MicroTime m_attemptStartTime = MicroTime::INFINITE;
};

}  // namespace net
}  // namespace quorvex

#endif
