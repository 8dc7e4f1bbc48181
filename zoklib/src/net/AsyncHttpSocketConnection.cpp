#include "AsyncHttpSocketConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "AseErrorCode.h"
#include "AsyncHttpSocketClient.h"
#include "IpConnectivityManager.h"

namespace quorvex {
namespace net {

namespace {

int connectErrorCode(int error) {
    switch (error) {
        case ECONNREFUSED:
            return AS_CONNECTION_REFUSED;
        case ENETUNREACH:
            return AS_NETWORK_UNREACHABLE;
        case ETIMEDOUT:
            return AS_CONNECT_TIMEOUT;
        default:
            return AS_SOCKET_ERROR;
    }
}

int transferErrorCode(int error) {
    return error == ECONNRESET ? AS_CONNECTION_RESET : AS_SOCKET_ERROR;
}

// Bytes that would change the meaning of a request head: a space or a
// control byte in the target, a line break or zero byte in a field.
bool safeTarget(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

bool safeField(const std::string& text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool safeHead(const AseUrl& url, const HttpHeaderMap& headers) {
    if (!safeTarget(url.getPath()) || !safeTarget(url.getQuery()) || !safeTarget(url.getFragment()))
        return false;
    for (const auto& field : headers) {
        if (!safeField(field.first) || !safeField(field.second)) return false;
    }
    return true;
}

const int kPauseLimitMicros = 20999;

}  // namespace

AsyncHttpSocketConnection::AsyncHttpSocketConnection(AsyncHttpSocketClient* client, int connectionId,
                                                     const std::string& host,
                                                     IHttpConnectionTraceListener* traceListener)
    : m_client(client),
      m_socketId(connectionId),
      m_connectionId(connectionId),
      m_host(host),
      m_stateTime(MicroTime::now()),
      m_createTime(m_stateTime),
      m_nextToSend(m_requests.end()),
      m_receiving(m_requests.end()),
      m_traceListener(traceListener) {}

AsyncHttpSocketConnection::~AsyncHttpSocketConnection() {
    close();
    // Owners may hold requests longer than the connection; their body
    // pointers into this connection's buffer go with it.
    for (const auto& request : m_requests) request->detach();
}

int AsyncHttpSocketConnection::takeEvent() {
    const int event = m_event;
    m_event = EVENT_NONE;
    return event;
}

int AsyncHttpSocketConnection::getStateAndDuration(MicroTime& duration) {
    duration = MicroTime::now() - m_stateTime;
    return m_state;
}

uint16_t AsyncHttpSocketConnection::getLocalPort() {
    return ntohs(m_localPort);
}

void AsyncHttpSocketConnection::setState(int state, const MicroTime& now) {
    m_previousState = m_state;
    m_state = state;
    m_stateTime = now;
    if (state == CONNECTION_FAILED) m_failureTime = now;
}

MicroTime AsyncHttpSocketConnection::stallTimeout() const {
    return MicroTime(static_cast<int64_t>(m_client->getIpConnectivityManager()->getHttpStallTimeout()) *
                     1000);
}

void AsyncHttpSocketConnection::setIpConnectivityPolicy(int policy) {
    m_ipConnectivityPolicy = policy;
    m_awaitedResults = 1;
}

int AsyncHttpSocketConnection::onAddressResolved(const MicroTime& time, int status,
                                                 const ZokIpAddr& address) {
    std::vector<ZokIpAddr> addresses;
    if (status == 0) addresses.push_back(address);
    return onAddressesResolved(time, status, addresses);
}

int AsyncHttpSocketConnection::onAddressesResolved(const MicroTime& time, int status,
                                                   const std::vector<ZokIpAddr>& addresses) {
    if (status == 0 && !addresses.empty() && addresses.front().family() == 0) m_addresses = addresses;
    if (--m_awaitedResults > 0) return AS_IN_PROGRESS;
    if (!m_addresses.empty()) return startConnect(time);
    m_errorCode = status != 0 ? status : AS_DNS_NO_ADDRESS;
    setState(CONNECTION_FAILED, time);
    m_event = EVENT_STATE_CHANGED;
    if (m_traceListener) m_traceListener->connectionFailed(AS_DNS_NO_ADDRESS, m_host);
    return m_errorCode;
}

void AsyncHttpSocketConnection::reportAttemptStarted() {
    if (!m_traceListener) return;
    m_traceListener->connectAttemptStarted(m_client->peekNextId(), m_connectionId, m_host,
                                           m_addresses[m_currentAddress].toString(), ntohs(m_remotePort), 1);
}

int AsyncHttpSocketConnection::startConnect(const MicroTime& now) {
    m_connectStartTime = now;
    m_deadline =
        now +
        MicroTime(static_cast<int64_t>(m_client->getIpConnectivityManager()->getHttpConnectTimeout()) * 1000);
    int result = AS_CONNECTION_FAILED;
    for (m_currentAddress = 0; m_currentAddress < m_addresses.size(); ++m_currentAddress) {
        reportAttemptStarted();
        result = connectCurrentAddress(now);
        if (result == 0 || result == AS_IN_PROGRESS) break;
    }
    if (result == AS_IN_PROGRESS) {
        setState(CONNECTION_CONNECTING, now);
    } else if (result != 0) {
        // Every address failed at once; the error code is the last attempt's.
        m_event = EVENT_STATE_CHANGED;
        setState(CONNECTION_FAILED, now);
        if (m_traceListener) m_traceListener->connectionFailed(AS_CONNECTION_FAILED, m_host);
    }
    return result;
}

int AsyncHttpSocketConnection::connectCurrentAddress(const MicroTime& now) {
    m_attemptId = m_client->allocateId();
    m_attemptLocalAddress = ZokIpAddr();
    m_attemptLocalPort = 0;
    m_attemptStartTime = now;

    m_attemptSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_attemptSocket < 0) {
        attemptFailed(AS_SOCKET_SETUP_FAILED, errno, now);
        return AS_SOCKET_SETUP_FAILED;
    }
    const int flags = fcntl(m_attemptSocket, F_GETFL);
    if (flags < 0 || fcntl(m_attemptSocket, F_SETFL, flags | O_NONBLOCK) < 0 ||
        (m_requestedReceiveBufferSize > 0 &&
         setsockopt(m_attemptSocket, SOL_SOCKET, SO_RCVBUF, &m_requestedReceiveBufferSize,
                    sizeof m_requestedReceiveBufferSize) < 0)) {
        attemptFailed(AS_SOCKET_SETUP_FAILED, errno, now);
        return AS_SOCKET_SETUP_FAILED;
    }
    int size = 0;
    socklen_t sizeLength = sizeof size;
    m_attemptReceiveBufferSize = getsockopt(m_attemptSocket, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0
                                     ? size
                                     : m_requestedReceiveBufferSize;

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = m_remotePort;
    remote.sin_addr.s_addr = m_addresses[m_currentAddress].address();
    if (connect(m_attemptSocket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        connected(now);
        return 0;
    }
    const int error = errno;
    if (error == EINPROGRESS) {
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (getsockname(m_attemptSocket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
            m_attemptLocalAddress = ZokIpAddr::fromIpv4(local.sin_addr.s_addr);
            m_attemptLocalPort = local.sin_port;
        }
        return AS_IN_PROGRESS;
    }
    const int code = connectErrorCode(error);
    attemptFailed(code, error, now);
    return code;
}

void AsyncHttpSocketConnection::attemptFailed(int errorCode, int systemError, const MicroTime& now) {
    m_errorCode = errorCode;
    m_systemError = systemError;
    if (m_attemptSocket >= 0) ::close(m_attemptSocket);
    m_attemptSocket = -1;
    m_failureTime = now;
    if (!m_traceListener) return;
    const std::string remote =
        m_currentAddress < m_addresses.size() ? m_addresses[m_currentAddress].toString() : "";
    m_traceListener->connectAttemptFailed(m_attemptId, m_connectionId, errorCode, systemError,
                                          m_attemptLocalAddress.toString(), ntohs(m_attemptLocalPort), m_host,
                                          remote, ntohs(m_remotePort), m_connectStartTime - m_createTime,
                                          m_failureTime - m_attemptStartTime);
}

void AsyncHttpSocketConnection::connected(const MicroTime& now) {
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (getsockname(m_attemptSocket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        m_attemptLocalAddress = ZokIpAddr::fromIpv4(local.sin_addr.s_addr);
        m_attemptLocalPort = local.sin_port;
    }
    m_connectedTime = now;
    m_socketId = m_attemptId;
    m_localAddress = m_attemptLocalAddress;
    m_localPort = m_attemptLocalPort;
    m_remoteAddress = m_addresses[m_currentAddress];
    m_socket = m_attemptSocket;
    m_attemptSocket = -1;
    m_receiveBufferSize = m_attemptReceiveBufferSize;
    m_client->notifyConnected(m_remoteAddress, m_socket);
    if (m_traceListener) {
        m_traceListener->connectionEstablished(m_socketId, m_connectionId, m_localAddress.toString(),
                                               ntohs(m_localPort), m_host, m_remoteAddress.toString(),
                                               ntohs(m_remotePort), m_connectStartTime - m_createTime,
                                               m_connectedTime - m_attemptStartTime);
    }
    // Ready for requests.
    m_pending = nullptr;
    m_pendingLength = 0;
    m_parser.reset();
    m_afterPauseBytes = m_receiveBufferSize;
    m_deadline = MicroTime::INFINITE;
    m_nextToSend = m_requests.end();
    m_event = EVENT_STATE_CHANGED;
    setState(CONNECTION_IDLE, now);
}

void AsyncHttpSocketConnection::processConnecting(const MicroTime& now, bool writable) {
    if (m_attemptSocket >= 0 && writable) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(m_attemptSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            attemptFailed(AS_SOCKET_SETUP_FAILED, errno, now);
        } else if (error == 0) {
            connected(now);
            return;
        } else {
            attemptFailed(connectErrorCode(error), error, now);
        }
        for (;;) {
            if (++m_currentAddress >= m_addresses.size()) {
                if (m_traceListener) m_traceListener->connectionFailed(AS_CONNECTION_FAILED, m_host);
                m_event = EVENT_STATE_CHANGED;
                setState(CONNECTION_FAILED, now);
                return;
            }
            reportAttemptStarted();
            const int result = connectCurrentAddress(now);
            if (result == 0) return;
            if (result == AS_IN_PROGRESS) break;
        }
    }
    // The connect deadline covers every address.
    if (now < m_deadline) return;
    attemptFailed(AS_HTTP_CONNECT_TIMEOUT, 0, now);
    if (m_traceListener) m_traceListener->connectionFailed(AS_HTTP_CONNECT_TIMEOUT, m_host);
    m_event = EVENT_STATE_CHANGED;
    setState(CONNECTION_FAILED, now);
}

bool AsyncHttpSocketConnection::responseStarted() const {
    return m_receiving != m_requests.end() &&
           (*m_receiving)->getState() > AsyncHttpSocketRequest::AWAITING_RESPONSE;
}

void AsyncHttpSocketConnection::fail(int state, int errorCode, int systemError, int phase,
                                     const MicroTime& now) {
    if (m_state != state) setState(state, now);
    m_errorCode = errorCode;
    m_systemError = systemError;
    m_event = EVENT_STATE_CHANGED;
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    if (m_traceListener) {
        m_traceListener->connectionClosed(m_socketId, m_connectionId, errorCode, systemError, phase,
                                          phase != CLOSED_WHILE_IDLE && responseStarted());
    }
}

int AsyncHttpSocketConnection::sendGetRequest(const AseUrl& url, const HttpHeaderMap& headers,
                                              IHttpRequestTraceListener* traceListener,
                                              std::shared_ptr<IAsyncHttpRequest>& request) {
    return sendRequest(IAsyncHttpRequest::GET, 1, url, headers, nullptr, 0, MicroTime::INFINITE,
                       traceListener, request);
}

int AsyncHttpSocketConnection::sendRequest(int method, int httpVersion, const AseUrl& url,
                                           const HttpHeaderMap& headers, const uint8_t* body,
                                           uint32_t bodyLength, const MicroTime& timeout,
                                           IHttpRequestTraceListener* traceListener,
                                           std::shared_ptr<IAsyncHttpRequest>& request) {
    request.reset();
    if (m_state != CONNECTION_IDLE && m_state != CONNECTION_ACTIVE) return AS_NOT_CONNECTED;
    if (method < IAsyncHttpRequest::GET || method > IAsyncHttpRequest::POST) return AS_UNKNOWN_ERROR;
    // A URL from a manifest must not be able to add lines to the head, or a
    // second request on the pipelined connection.
    if (!safeHead(url, headers) || !safeHead(url, m_client->getDefaultHeaders())) return AS_BAD_URL;

    auto created = std::make_shared<AsyncHttpSocketRequest>(this, m_requestCounter++, method, httpVersion,
                                                            traceListener);
    created->setUrl(url);
    // A default header wins over the caller's of the same name.
    HttpHeaderMap merged = m_client->getDefaultHeaders();
    merged.insert(headers.begin(), headers.end());
    created->setRequestHeaders(merged);
    created->setRequestBody(body, bodyLength);
    created->setTimeout(timeout);
    const MicroTime now = MicroTime::now();
    if (m_paused) created->suspend(now);

    m_requests.push_back(created);
    request = created;
    if (m_nextToSend != m_requests.end()) return 0;  // written behind the waiting ones

    m_nextToSend = std::prev(m_requests.end());
    const int result = sendPending(now);
    if (result == 0 || result == AS_IN_PROGRESS) {
        if (m_state == CONNECTION_IDLE) setState(CONNECTION_ACTIVE, now);
        return 0;
    }
    request.reset();
    return result;
}

int AsyncHttpSocketConnection::sendPending(const MicroTime& now) {
    if (m_nextToSend == m_requests.end()) return AS_UNKNOWN_ERROR;
    // Requests behind a failed send stay unsent until the connection ends.
    if (m_writeError != 0) return AS_IN_PROGRESS;
    while (m_nextToSend != m_requests.end()) {
        AsyncHttpSocketRequest& request = **m_nextToSend;
        if (m_pendingLength > 0) {
            const ssize_t sent = send(m_socket, m_pending, m_pendingLength, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return AS_IN_PROGRESS;
                const int error = errno;
                const int code = transferErrorCode(error);
                if (m_receiving != m_requests.end()) {
                    // The server has ended the connection, perhaps after
                    // answering what it got: those answers are still read
                    // from the socket, and the connection ends after them.
                    m_writeError = code;
                    m_writeSystemError = error;
                    m_pending = nullptr;
                    m_pendingLength = 0;
                    return AS_IN_PROGRESS;
                }
                fail(CONNECTION_FAILED, code, error, CLOSED_SENDING, now);
                return code;
            }
            m_pending += sent;
            m_pendingLength -= static_cast<uint32_t>(sent);
            if (m_pendingLength > 0) return AS_IN_PROGRESS;
        }
        if (request.getState() == AsyncHttpSocketRequest::CREATED) request.armDeadline(now);
        if (request.getState() <= AsyncHttpSocketRequest::SENDING_HEAD) {
            uint32_t length = SEND_BUFFER_SIZE;
            request.writeRequest(m_sendBuffer, length);
            if (length > 0) {
                m_pending = m_sendBuffer;
                m_pendingLength = length;
                continue;
            }
            request.getRequestBody(m_pending, m_pendingLength);
            if (m_pending && m_pendingLength > 0) {
                request.setState(AsyncHttpSocketRequest::SENDING_BODY);
                continue;
            }
            m_pendingLength = 0;
        }
        request.setState(AsyncHttpSocketRequest::AWAITING_RESPONSE);
        request.armDeadline(now);
        if (m_receiving == m_requests.end()) {
            m_receiving = m_nextToSend;
            m_deadline = now + stallTimeout();
        }
        ++m_nextToSend;
    }
    return 0;
}

int AsyncHttpSocketConnection::cancelRequest(const std::shared_ptr<IAsyncHttpRequest>& request) {
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->get() == request.get() && (*it)->getState() == AsyncHttpSocketRequest::CREATED) {
            if (it == m_nextToSend) ++m_nextToSend;
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    return AS_NOT_FOUND;
}

std::vector<std::shared_ptr<IAsyncHttpRequest>> AsyncHttpSocketConnection::getRequests() {
    return std::vector<std::shared_ptr<IAsyncHttpRequest>>(m_requests.begin(), m_requests.end());
}

std::shared_ptr<IAsyncHttpRequest> AsyncHttpSocketConnection::takeResponse() {
    if (m_requests.empty()) return nullptr;
    std::shared_ptr<AsyncHttpSocketRequest> first = m_requests.front();
    const int state = first->getState();
    if (state != AsyncHttpSocketRequest::RECEIVING_BODY && state != AsyncHttpSocketRequest::COMPLETE)
        return nullptr;
    if (first->getBodyLength() == 0) requestFinished(first.get());
    return first;
}

int AsyncHttpSocketConnection::pause() {
    if (m_paused) return 0;
    if (m_event == EVENT_RESPONSE_READY) m_event = EVENT_NONE;
    const MicroTime now = MicroTime::now();
    if (m_state == CONNECTION_ACTIVE) {
        for (const auto& request : m_requests) request->suspend(now);
        m_measureQueued = true;
    }
    m_paused = true;
    m_pauseTime = now;
    return 0;
}

int AsyncHttpSocketConnection::resume() {
    if (!m_paused) return 0;
    const MicroTime now = MicroTime::now();
    if (m_state == CONNECTION_ACTIVE) {
        for (const auto& request : m_requests) request->resume(now);
        if (MicroTime(kPauseLimitMicros) < now - m_pauseTime) m_afterPauseBytes = 0;
        m_deadline = now + stallTimeout();
    }
    m_paused = false;
    return 0;
}

int AsyncHttpSocketConnection::releaseSocket() {
    const int socket = m_socket;
    m_socket = -1;
    return socket;
}

bool AsyncHttpSocketConnection::peerHasClosed() {
    if (m_state != CONNECTION_IDLE || m_socket < 0) return false;
    uint8_t byte = 0;
    const ssize_t peeked = recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked >= 0) return true;  // the end, or bytes no request asked for
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int AsyncHttpSocketConnection::close() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
        if (m_traceListener)
            m_traceListener->connectionClosed(m_socketId, m_connectionId, 0, 0, CLOSED_BY_OWNER, false);
    }
    if (m_attemptSocket >= 0) {
        ::close(m_attemptSocket);
        m_attemptSocket = -1;
        if (m_traceListener)
            m_traceListener->connectionClosed(m_attemptId, m_connectionId, 0, 0, CLOSED_BY_OWNER, false);
    }
    if (m_state != CONNECTION_CLOSED) setState(CONNECTION_CLOSED, MicroTime::now());
    return 0;
}

void AsyncHttpSocketConnection::preparePoll(const MicroTime& now, PollSet& set, MicroTime& timeLeft) {
    timeLeft = MicroTime::INFINITE;
    switch (m_state) {
        case CONNECTION_CONNECTING:
            set.add(m_attemptSocket, POLLOUT);
            timeLeft = m_deadline - now;
            break;
        case CONNECTION_IDLE:
            set.add(m_socket, POLLIN);
            break;
        case CONNECTION_ACTIVE: {
            if (m_socket < 0) break;
            if (m_nextToSend != m_requests.end() && m_writeError == 0) set.add(m_socket, POLLOUT);
            if (m_paused) break;
            std::shared_ptr<AsyncHttpSocketRequest> timed;
            if (m_receiving != m_requests.end()) {
                timed = *m_receiving;
                if (timed->getState() > AsyncHttpSocketRequest::SENDING_BODY) set.add(m_socket, POLLIN);
            } else if (m_nextToSend != m_requests.end()) {
                timed = *m_nextToSend;
            }
            MicroTime deadline = m_deadline;
            if (timed && timed->getDeadline() < deadline) deadline = timed->getDeadline();
            timeLeft = deadline - now;
            break;
        }
        default:
            break;
    }
}

void AsyncHttpSocketConnection::processPoll(const MicroTime& now, const PollSet& set) {
    switch (m_state) {
        case CONNECTION_IDLE:
            // Readable without a request: the server closed or sent something
            // unasked.
            if (m_socket >= 0 && set.readable(m_socket))
                fail(CONNECTION_CLOSED, AS_CONNECTION_CLOSED, 0, CLOSED_WHILE_IDLE, now);
            break;
        case CONNECTION_CONNECTING:
            processConnecting(now, m_attemptSocket >= 0 && set.writable(m_attemptSocket));
            break;
        case CONNECTION_ACTIVE: {
            if (m_socket < 0) break;
            int result = 0;
            if (m_writeError == 0 && set.writable(m_socket)) result = sendPending(now);
            if (m_paused || m_state != CONNECTION_ACTIVE) break;
            if ((result == 0 || result == AS_IN_PROGRESS) && set.readable(m_socket)) {
                receiveData();
                m_deadline = now + stallTimeout();
                if (m_state != CONNECTION_ACTIVE) break;
            }
            std::shared_ptr<AsyncHttpSocketRequest> timed;
            if (m_receiving != m_requests.end()) {
                timed = *m_receiving;
            } else if (m_nextToSend != m_requests.end()) {
                timed = *m_nextToSend;
            }
            if (timed && !(now < timed->getDeadline())) {
                fail(CONNECTION_FAILED, AS_REQUEST_TIMEOUT, 0, CLOSED_RECEIVING, now);
            } else if (!(now < m_deadline)) {
                fail(CONNECTION_FAILED, AS_STALL_TIMEOUT, 0, CLOSED_RECEIVING, now);
            }
            break;
        }
        default:
            break;
    }
}

bool AsyncHttpSocketConnection::hasEvent() {
    if (m_event != EVENT_NONE) return true;
    if (m_paused || m_requests.empty()) return false;
    AsyncHttpSocketRequest& first = *m_requests.front();
    if (first.getState() == AsyncHttpSocketRequest::COMPLETE ||
        (first.getState() == AsyncHttpSocketRequest::RECEIVING_BODY && first.hasBufferedBody())) {
        m_event = EVENT_RESPONSE_READY;
        return true;
    }
    return false;
}

int AsyncHttpSocketConnection::receive(uint8_t* buffer, uint32_t size, int flags) {
    const MicroTime now = MicroTime::now();
    // The unread byte counts only feed the trace listener.
    int unread = -1;
    if (m_traceListener && m_measureQueued) {
        if (ioctl(m_socket, FIONREAD, &m_queuedBytes) == 0) unread = m_queuedBytes;
        m_measureQueued = false;
    }
    const ssize_t received = recv(m_socket, buffer, size, flags);
    if (received <= 0) return static_cast<int>(received);
    const int count = static_cast<int>(received);
    if (m_traceListener) {
        int after = 0;
        if (ioctl(m_socket, FIONREAD, &after) == 0) unread = after;
        m_traceListener->dataReceived(m_socketId, now, count + unread - m_queuedBytes, count,
                                      m_afterPauseBytes < m_receiveBufferSize);
        m_queuedBytes = unread;
    }
    if (m_afterPauseBytes < m_receiveBufferSize) m_afterPauseBytes += count;
    return count;
}

int AsyncHttpSocketConnection::receiveData() {
    if (m_receiving == m_requests.end()) return AS_UNKNOWN_ERROR;
    AsyncHttpSocketRequest& request = **m_receiving;
    const int state = request.getState();
    if (state == AsyncHttpSocketRequest::RECEIVING_BODY) {
        // Body bytes stay in the socket for the owner's reads.
        if (!request.isChunked() || request.getChunkState() == AsyncHttpSocketRequest::CHUNK_DATA) {
            m_event = EVENT_RESPONSE_READY;
            return 0;
        }
    } else if (state < AsyncHttpSocketRequest::AWAITING_RESPONSE ||
               state > AsyncHttpSocketRequest::RECEIVING_HEADERS) {
        return AS_UNKNOWN_ERROR;
    }
    const MicroTime now = MicroTime::now();
    uint32_t room = 0;
    uint8_t* to = m_parser.prepareRead(room);
    if (room == 0) {
        // One token fills the whole buffer: no status line, field or chunk
        // size is that long, so the server breaks the protocol. Reported
        // as such, a scheduler does not send the request to it again.
        fail(CONNECTION_FAILED, AS_RESPONSE_UNPARSEABLE, 0, CLOSED_RECEIVING, now);
        return AS_RESPONSE_UNPARSEABLE;
    }
    const int received = receive(to, room, 0);
    if (received > 0) {
        m_parser.received(static_cast<uint32_t>(received));
        processReceivedData();
        return 0;
    }
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return AS_IN_PROGRESS;
        const int code = transferErrorCode(error);
        fail(CONNECTION_FAILED, code, error, CLOSED_RECEIVING, now);
        return code;
    }
    fail(CONNECTION_CLOSED, AS_CONNECTION_CLOSED, 0, CLOSED_RECEIVING, now);
    return AS_CONNECTION_CLOSED;
}

void AsyncHttpSocketConnection::processReceivedData() {
    const MicroTime now = MicroTime::now();
    while (m_receiving != m_requests.end() && m_parser.hasUnparsed()) {
        std::shared_ptr<AsyncHttpSocketRequest> request = *m_receiving;
        bool protocolError = false;
        const uint32_t before = m_parser.position();
        int state = request->getState();
        if (state == AsyncHttpSocketRequest::AWAITING_RESPONSE) {
            request->setState(AsyncHttpSocketRequest::RECEIVING_STATUS);
            m_parser.beginResponse();
            state = AsyncHttpSocketRequest::RECEIVING_STATUS;
        }
        bool framing = true;
        if (state == AsyncHttpSocketRequest::RECEIVING_STATUS) {
            m_parser.parseStatusLine(*request, protocolError);
        } else if (state == AsyncHttpSocketRequest::RECEIVING_HEADERS) {
            m_parser.parseHeaders(*request, protocolError);
        } else if (state == AsyncHttpSocketRequest::RECEIVING_BODY) {
            framing = request->isChunked() && request->getChunkState() != AsyncHttpSocketRequest::CHUNK_DATA;
            m_parser.parseBody(*request, protocolError);
        } else {
            break;
        }
        if (protocolError) {
            fail(CONNECTION_FAILED, AS_RESPONSE_UNPARSEABLE, 0, CLOSED_RECEIVING, now);
            return;
        }
        const bool complete = request->getState() == AsyncHttpSocketRequest::COMPLETE;
        if (framing) request->reportFramingBytes(now, m_parser.position() - before, complete);
        if (complete) moveReceptionOn(now);
    }
}

void AsyncHttpSocketConnection::moveReceptionOn(const MicroTime& now) {
    const RequestList::iterator next = std::next(m_receiving);
    if (next == m_requests.end()) {
        m_receiving = m_requests.end();
    } else if ((*next)->getState() > AsyncHttpSocketRequest::SENDING_BODY) {
        m_receiving = next;
        (*next)->armDeadline(now);
        return;
    } else {
        m_receiving = m_requests.end();
        m_deadline = MicroTime::INFINITE;
    }
    // After a failed send nothing more can come: every answer the server
    // owed has been received.
    if (m_writeError != 0) fail(CONNECTION_FAILED, m_writeError, m_writeSystemError, CLOSED_SENDING, now);
}

void AsyncHttpSocketConnection::requestFinished(AsyncHttpSocketRequest* request) {
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (it->get() != request) continue;
        if (it == m_receiving) moveReceptionOn(MicroTime::now());
        if (it == m_nextToSend) ++m_nextToSend;
        m_requests.erase(it);
        if (m_requests.empty() && m_state == CONNECTION_ACTIVE) setState(CONNECTION_IDLE, MicroTime::now());
        return;
    }
}

void AsyncHttpSocketConnection::failConnection(int errorCode, int systemError) {
    // A read that failed because the connection had already ended keeps the
    // error that ended it.
    if (m_socket < 0 && (m_state == CONNECTION_FAILED || m_state == CONNECTION_CLOSED)) return;
    fail(CONNECTION_FAILED, errorCode, systemError, CLOSED_RECEIVING, MicroTime::now());
}

}  // namespace net
}  // namespace quorvex
