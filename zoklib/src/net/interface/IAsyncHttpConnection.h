#ifndef QUORVEX_NET_IASYNCHTTPCONNECTION_H
#define QUORVEX_NET_IASYNCHTTPCONNECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AseUrl.h"
#include "HttpHeaderMap.h"
#include "IAsyncHttpRequest.h"
#include "MicroTime.h"

namespace quorvex {
namespace net {

enum AsyncHttpConnectionState {
    CONNECTION_CREATED = 0,  // waiting for name resolution
    CONNECTION_CONNECTING = 1,
    CONNECTION_IDLE = 2,    // connected, no request
    CONNECTION_ACTIVE = 3,  // connected, requests queued
    CONNECTION_CLOSED = 4,
    CONNECTION_FAILED = 5
};

enum AsyncHttpConnectionEvent { EVENT_NONE = 0, EVENT_STATE_CHANGED = 1, EVENT_RESPONSE_READY = 2 };

enum ConnectionClosePhase {
    CLOSED_BY_OWNER = 1,
    CLOSED_WHILE_IDLE = 2,  // readable without a request
    CLOSED_SENDING = 3,
    CLOSED_RECEIVING = 4
};

// Told of everything that happens on a connection's sockets, on the
// client's thread. Addresses are dotted texts, ports in host byte order.
class IHttpConnectionTraceListener {
public:
    virtual ~IHttpConnectionTraceListener() = default;
    virtual void connectionEstablished(int socketId, int connectionId, const std::string& localAddress,
                                       uint16_t localPort, const std::string& host,
                                       const std::string& remoteAddress, uint16_t remotePort,
                                       const MicroTime& resolutionTime, const MicroTime& attemptTime) = 0;
    virtual void connectAttemptFailed(int attemptId, int connectionId, int errorCode, int systemError,
                                      const std::string& localAddress, uint16_t localPort,
                                      const std::string& host, const std::string& remoteAddress,
                                      uint16_t remotePort, const MicroTime& resolutionTime,
                                      const MicroTime& attemptTime) = 0;
    virtual void connectionClosed(int socketId, int connectionId, int errorCode, int systemError, int phase,
                                  bool responseStarted) = 0;
    // networkBytes estimates what arrived from the network since the last
    // receive; afterPause marks the first buffer's worth after a long pause.
    virtual void dataReceived(int socketId, const MicroTime& time, int networkBytes, int bytes,
                              bool afterPause) = 0;
    // -52 no usable address, -81 every attempt failed, -82 connect time-out.
    virtual void connectionFailed(int code, const std::string& host) = 0;
    virtual void connectAttemptStarted(int attemptId, int connectionId, const std::string& host,
                                       const std::string& remoteAddress, uint16_t remotePort,
                                       int attempts) = 0;
};

// One HTTP/1.x connection of the asynchronous client, as its owner sees it:
// pipelined requests go out in order and their responses come back in the
// same order.
class IAsyncHttpConnection {
public:
    virtual ~IAsyncHttpConnection() = default;

    virtual int getSocketId() = 0;
    virtual int getConnectionId() = 0;
    // The pending event (AsyncHttpConnectionEvent), which is then cleared.
    virtual int takeEvent() = 0;
    virtual int getState() = 0;
    // The state and how long the connection has been in it.
    virtual int getStateAndDuration(MicroTime& duration) = 0;
    virtual bool wasConnected() = 0;
    virtual std::string getLocalAddress() = 0;
    virtual uint16_t getLocalPort() = 0;
    virtual const std::string& getHost() = 0;
    virtual std::string getRemoteAddress() = 0;
    virtual int getRequestedReceiveBufferSize() = 0;
    virtual int getReceiveBufferSize() = 0;
    virtual const MicroTime& getCreateTime() = 0;
    virtual const MicroTime& getConnectStartTime() = 0;
    virtual const MicroTime& getConnectedTime() = 0;
    virtual const MicroTime& getFailureTime() = 0;
    virtual void setUserData(void* data) = 0;
    virtual void* getUserData() = 0;
    virtual void setUserValue(int value) = 0;
    virtual int getUserValue() = 0;
    virtual int getErrorCode() = 0;
    virtual int getSystemError() = 0;
    virtual int sendGetRequest(const AseUrl& url, const HttpHeaderMap& headers,
                               IHttpRequestTraceListener* traceListener,
                               std::shared_ptr<IAsyncHttpRequest>& request) = 0;
    // The body is not copied: it must stay valid until it has been sent.
    // A time-out of INFINITE means none.
    virtual int sendRequest(int method, int httpVersion, const AseUrl& url, const HttpHeaderMap& headers,
                            const uint8_t* body, uint32_t bodyLength, const MicroTime& timeout,
                            IHttpRequestTraceListener* traceListener,
                            std::shared_ptr<IAsyncHttpRequest>& request) = 0;
    virtual int cancelRequest(const std::shared_ptr<IAsyncHttpRequest>& request) = 0;
    virtual std::vector<std::shared_ptr<IAsyncHttpRequest>> getRequests() = 0;
    // The oldest request once its response body has begun; empty otherwise.
    virtual std::shared_ptr<IAsyncHttpRequest> takeResponse() = 0;
    virtual int pause() = 0;
    virtual int resume() = 0;
    // Hands the socket over; the connection no longer closes it.
    virtual int releaseSocket() = 0;
    // An IDLE connection that its server has already ended (or on which it
    // sent something unasked), looked at now without waiting: a request
    // sent on it could only fail. False in every other state.
    virtual bool peerHasClosed() = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
