#include "WebSocketConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {

using namespace WebSocket;

namespace {

constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

bool acceptedCloseStatus(int status) {
    return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1011) ||
           (status >= 3000 && status <= 4999);
}

}  // namespace

Connection::Connection(int socket, const std::string& host, const std::string& client,
                       const std::string& subprotocol, IWebSocketHandler* handler)
    : IConnection(socket, host, client, subprotocol, handler) {}

bool Connection::init(const Config& config) {
    // The buffer holds the longest header and a control payload, and more
    // than one receive piece.
    if (config.bufferSize < 140 || config.maxReceiveChunk == 0 || config.maxReceiveChunk >= config.bufferSize)
        return false;
    try {
        m_buffer.assign(static_cast<size_t>(config.bufferSize), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_bufferSize = config.bufferSize;
    m_receiveChunk = config.maxReceiveChunk;
    m_sendChunk = config.maxSendChunk;
    m_maxOutput = config.maxOutputBytes ? config.maxOutputBytes : 1;
    m_writeStall = std::chrono::milliseconds(config.writeStallMs);
    m_closeTimeout = std::chrono::milliseconds(config.closeTimeoutMs);
    m_idleLimit = std::chrono::milliseconds(config.idleLimitMs);
    m_lastHeard = std::chrono::steady_clock::now().time_since_epoch().count();
    m_state = Open;
    return true;
}

void Connection::attach(std::thread::id server, std::function<void()> wake) {
    // Once only: other threads read these as soon as they are published.
    if (m_attached.load()) return;
    m_server = server;
    m_wake = std::move(wake);
    m_attached = true;
}

int Connection::sendText(const char* data, uint64_t length) {
    return sendMessage(false, data, length);
}

int Connection::sendText(std::string&& text) {
    if (m_state.load() == Closed) return WrongState;
    return queueFrame(true, kOpText, text.data(), text.size(), &text) ? Ok : SocketFailure;
}

int Connection::sendBinary(const char* data, uint64_t length) {
    return sendMessage(true, data, length);
}

bool Connection::queueFrame(bool fin, int opcode, const char* data, uint64_t length, std::string* payload) {
    unsigned char header[kMaxServerHeader];
    const size_t headerLength = frameHeader(fin, opcode, length, header);
    const uint64_t total = headerLength + length;
    m_made += total;
    uint64_t taken = 0;
    if (m_output.empty()) {
        // Nothing waits before it: the socket takes what it can straight
        // from the caller's bytes.
        iovec parts[2] = {{header, headerLength}, {const_cast<char*>(data), static_cast<size_t>(length)}};
        size_t first = 0;
        while (taken < total) {
            const bool more = m_sendChunk && total - taken > m_sendChunk;
            const ssize_t n = sendSome(m_socket, parts + first, 2 - first, m_sendChunk, more, "frame");
            if (n < 0) {
                abort();
                return false;
            }
            if (n == 0) break;
            taken += static_cast<uint64_t>(n);
            for (size_t left = static_cast<size_t>(n); left && first < 2;) {
                const size_t step = std::min(left, parts[first].iov_len);
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
                parts[first].iov_len -= step;
                left -= step;
                if (!parts[first].iov_len) ++first;
            }
        }
        m_written += taken;
        if (taken == total) return true;
        m_outputSince = std::chrono::steady_clock::now();
    }
    // The rest waits for the socket.
    auto hold = [this](const char* bytes, size_t n) {
        // Small frames (pongs, short messages) share a piece.
        if (!m_output.empty() && m_output.back().size() + n <= 16384)
            m_output.back().append(bytes, n);
        else
            m_output.emplace_back(bytes, n);
    };
    if (taken < headerLength)
        hold(reinterpret_cast<const char*>(header) + taken, static_cast<size_t>(headerLength - taken));
    const uint64_t payloadTaken = taken > headerLength ? taken - headerLength : 0;
    if (length > payloadTaken) {
        if (payload && length - payloadTaken > 16384) {
            // Kept as it is. Part of it went out only when nothing waited
            // before it, so it is the first piece: the part is skipped.
            if (payloadTaken) m_outputOffset = static_cast<size_t>(payloadTaken);
            m_output.push_back(std::move(*payload));
        } else {
            hold(data + payloadTaken, static_cast<size_t>(length - payloadTaken));
        }
    }
    m_outputBytes += total - taken;
    return true;
}

void Connection::writeOutput() {
    while (m_outputBytes) {
        iovec parts[64];
        size_t count = 0;
        size_t offset = m_outputOffset;
        for (auto it = m_output.begin(); it != m_output.end() && count < 64; ++it, offset = 0)
            parts[count++] = iovec{&(*it)[offset], it->size() - offset};
        const bool more = m_sendChunk && m_outputBytes > m_sendChunk;
        const ssize_t n = sendSome(m_socket, parts, count, m_sendChunk, more, "frame");
        if (n < 0) {
            abort();
            return;
        }
        if (n == 0) return;
        m_written += static_cast<uint64_t>(n);
        m_outputBytes -= static_cast<uint64_t>(n);
        m_outputSince = std::chrono::steady_clock::now();
        for (size_t left = static_cast<size_t>(n); left;) {
            const size_t rest = m_output.front().size() - m_outputOffset;
            if (left < rest) {
                m_outputOffset += left;
                break;
            }
            left -= rest;
            m_output.pop_front();
            m_outputOffset = 0;
        }
    }
}

int Connection::sendData(int opcode, bool fin, const char* data, uint64_t length) {
    if (!data && length) return BadArgument;
    if (m_state.load() == Closed) return WrongState;
    // A failed send has ended the connection: nothing sent after a cut
    // frame could be read.
    return queueFrame(fin, opcode, data, length) ? Ok : SocketFailure;
}

int Connection::sendMessage(bool binary, const char* data, uint64_t length) {
    if (!data && length) return BadArgument;
    return sendData(binary ? kOpBinary : kOpText, true, data, length);
}

int Connection::sendFirstFragment(int kind, const char* data, uint64_t length) {
    if ((kind != 0 && kind != 1) || (!data && length)) return BadArgument;
    if (kind == 0) {
        m_sendState = 0;
        m_sendAccumulator = 0;
        if (validateUtf8(data, length, m_sendState, m_sendAccumulator) < 0) {
            base::Log::error(TRACE_WEBSOCKET, "Cannot send invalid UTF-8");
            return InvalidUtf8;
        }
    }
    m_outgoing = kind == 0 ? TextMessage : BinaryMessage;
    return sendData(kind == 0 ? kOpText : kOpBinary, false, data, length);
}

int Connection::sendFragment(const char* data, uint64_t length) {
    if (m_outgoing == None) return WrongState;
    if (!data && length) return BadArgument;
    if (m_outgoing == TextMessage && validateUtf8(data, length, m_sendState, m_sendAccumulator) < 0) {
        base::Log::error(TRACE_WEBSOCKET, "Cannot send invalid UTF-8");
        return InvalidUtf8;
    }
    return sendData(kOpContinuation, false, data, length);
}

int Connection::sendLastFragment(const char* data, uint64_t length) {
    if (m_outgoing == None) return WrongState;
    if (!data && length) return BadArgument;
    if (m_outgoing == TextMessage) {
        int state = m_sendState;
        uint32_t accumulator = m_sendAccumulator;
        const int result = validateUtf8(data, length, state, accumulator);
        if (result < 0) {
            base::Log::error(TRACE_WEBSOCKET, "Cannot send invalid UTF-8");
            return InvalidUtf8;
        }
        if (result != 0) {
            base::Log::error(TRACE_WEBSOCKET, "Cannot end on invalid UTF-8");
            return InvalidUtf8;
        }
        m_sendState = state;
        m_sendAccumulator = accumulator;
    }
    m_outgoing = None;
    return sendData(kOpContinuation, true, data, length);
}

bool Connection::sendClose(int status, const std::string& reason) {
    char payload[125];
    payload[0] = static_cast<char>(status >> 8);
    payload[1] = static_cast<char>(status);
    const size_t reasonLength = reason.size() < 123 ? reason.size() : 123;
    reason.copy(payload + 2, reasonLength);
    return queueFrame(true, kOpClose, payload, 2 + reasonLength);
}

void Connection::initiateClose(int status, const std::string& reason) {
    m_incoming = None;
    // A failed send has ended the connection: whoever waits for the close
    // hears of it now rather than never.
    if (!sendClose(status, reason)) return;
    m_state = Closing;
    m_closingDeadline = std::chrono::steady_clock::now() + m_closeTimeout;
}

void Connection::fail(int status) {
    if (m_state.load() == Open) {
        m_incoming = None;
        if (!sendClose(status, std::string())) return;
    }
    m_readState = FrameStart;
    m_buffered = 0;
    m_state = Closed;
    m_handler->onClose();
}

void Connection::abort() {
    if (m_state.load() == Closed) return;
    m_state = Closed;
    m_incoming = None;
    m_outgoing = None;
    m_output.clear();
    m_outputOffset = 0;
    m_outputBytes = 0;
    ::shutdown(m_socket, SHUT_RDWR);
    m_handler->onClose();
}

void Connection::closeNow(bool closeSocket) {
    if (m_state.load() == Open) initiateClose(1001, std::string());
    if (closeSocket && m_socket != 0) {
        ::close(m_socket);
        m_socket = 0;
    }
}

int Connection::close(bool closeSocket) {
    if (m_state.load() != Open) return Ok;
    if (m_attached.load() && std::this_thread::get_id() != m_server) {
        // The serving thread may be reading this very connection: it makes
        // the close itself, so that frames never interleave on the wire.
        int expected = 0;
        m_closeRequest.compare_exchange_strong(expected, closeSocket ? 2 : 1);
        if (m_wake) m_wake();
        return Ok;
    }
    closeNow(closeSocket);
    return Ok;
}

void Connection::endNow() {
    if (m_state.load() == Closed) return;
    if (m_attached.load() && std::this_thread::get_id() != m_server) {
        m_closeRequest = 3;
        if (m_wake) m_wake();
        return;
    }
    // Our close goes if the socket takes it; a failed send has ended the
    // connection already.
    if (m_state.load() == Open && !sendClose(1001, std::string())) return;
    abort();
}

int Connection::service(std::chrono::steady_clock::time_point now) {
    const int request = m_closeRequest.exchange(0);
    if (request == 3)
        endNow();
    else if (request)
        closeNow(request == 2);
    if (m_state.load() == Closed) return -1;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
    if (m_outputBytes) {
        const auto deadline = m_outputSince + m_writeStall;
        if (now >= deadline) {
            base::Log::warn(TRACE_WEBSOCKET, "Client %s took none of its output for %lld ms, cut off",
                            m_client.c_str(), static_cast<long long>(m_writeStall.count()));
            abort();
            return -1;
        }
        next = std::min(next, deadline);
    }
    if (m_state.load() == Open && m_idleLimit.count()) {
        const auto quiet = lastHeard();
        if (now >= quiet + m_idleLimit) {
            base::Log::warn(TRACE_WEBSOCKET, "Client %s sent nothing for %lld ms, closing", m_client.c_str(),
                            static_cast<long long>(m_idleLimit.count()));
            initiateClose(1001, std::string());
        } else if (!m_probed && now >= quiet + m_idleLimit / 2) {
            // Its pong, or anything else it sends, shows it is still there.
            m_probed = true;
            if (!queueFrame(true, kOpPing, nullptr, 0)) return -1;
            next = std::min(next, quiet + m_idleLimit);
        } else {
            next = std::min(next, m_probed ? quiet + m_idleLimit : quiet + m_idleLimit / 2);
        }
    }
    if (m_state.load() == Closing) {
        if (now >= m_closingDeadline) {
            base::Log::warn(TRACE_WEBSOCKET, "Close handshake timed out for client %s", m_client.c_str());
            abort();
            return -1;
        }
        next = std::min(next, m_closingDeadline);
    }
    if (m_state.load() == Closed) return -1;
    if (next == std::chrono::steady_clock::time_point::max()) return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
}

void Connection::heard(uint64_t bytes) {
    if (!bytes) return;
    m_lastHeard = std::chrono::steady_clock::now().time_since_epoch().count();
    m_probed = false;
}

int Connection::readHeader() {
    FrameCounters counters{m_buffered, m_headerLength};
    bool closed = false;
    const bool received = receiveHeader(m_socket, m_buffer.data(), counters, closed);
    heard(counters.buffered - m_buffered);
    if (!received) {
        m_buffered = counters.buffered;
        if (closed) {
            abort();
        } else {
            fail(1002);
        }
        return SocketFailure;
    }
    m_buffered = counters.buffered;
    m_headerLength = counters.headerLength;
    if (m_buffered < 2 || m_buffered < m_headerLength) {
        m_drained = true;
        return 1;  // more to come
    }
    const unsigned char* b = m_buffer.data();
    m_fin = (b[0] & 0x80) != 0;
    const int opcode = b[0] & 0x0F;
    switch (opcode) {
        case 0x0:
            m_frameType = Continuation;
            break;
        case 0x1:
            m_frameType = Text;
            break;
        case 0x2:
            m_frameType = Binary;
            break;
        case 0x8:
            m_frameType = Close;
            break;
        case 0x9:
            m_frameType = Ping;
            break;
        case 0xA:
            m_frameType = Pong;
            break;
        default:
            if (opcode < 8) base::Log::error(TRACE_WEBSOCKET, "Unhandled frame opcode: %02x\n", opcode);
            m_frameType = opcode < 8 ? Invalid : ReservedControl;
            break;
    }
    if (opcode >= 8 && !m_fin) {
        base::Log::error(TRACE_WEBSOCKET, "FIN bit not set, OP is a control OP (0x%.2x)", opcode);
        m_frameType = Invalid;
    }
    const unsigned code = b[1] & 0x7F;
    size_t at = 2;
    if (code == 126) {
        m_payloadLength = (uint64_t(b[2]) << 8) | b[3];
        at = 4;
    } else if (code == 127) {
        m_payloadLength = 0;
        for (int i = 0; i < 8; ++i) m_payloadLength = (m_payloadLength << 8) | b[2 + i];
        at = 10;
        // The most significant bit of a 64-bit length must be 0 (RFC 6455
        // 5.2): such a frame is from no conforming client.
        if (b[2] & 0x80) {
            base::Log::error(TRACE_WEBSOCKET, "Payload length with its most significant bit set");
            m_frameType = Invalid;
        }
    } else {
        m_payloadLength = code;
    }
    m_masked = (b[1] & 0x80) != 0;
    if (m_masked) {
        for (int i = 0; i < 4; ++i) m_maskKey[i] = b[at + i];
    } else {
        // Clients must mask every frame; an unmasked one is not from a
        // conforming client and is refused.
        base::Log::error(TRACE_WEBSOCKET, "Unmasked frame from client");
        m_frameType = Invalid;
    }
    if (b[0] & 0x70) {
        base::Log::error(TRACE_WEBSOCKET, "Unsupported extension bits set on incoming WebSocket frame.");
        m_frameType = Invalid;
    }
    if (m_frameType == Invalid) {
        fail(1002);
        return ProtocolViolation;
    }
    m_buffered = 0;
    m_readState = HeaderCheck;
    return Ok;
}

int Connection::checkHeader() {
    switch (m_frameType) {
        case Text:
        case Binary:
            if (m_incoming != None) {
                base::Log::error(TRACE_WEBSOCKET, "Expected continuation of fragmented message");
                fail(1002);
                return ProtocolViolation;
            }
            m_incoming = m_frameType == Text ? TextMessage : BinaryMessage;
            m_receiveState = 0;
            m_receiveAccumulator = 0;
            m_handler->onMessageBegin(m_frameType == Binary);
            break;
        case Continuation:
            if (m_incoming == None) {
                base::Log::error(TRACE_WEBSOCKET, "Expected opening frame but got continue");
                fail(1002);
                return ProtocolViolation;
            }
            break;
        case Ping:
        case Pong:
            if (m_payloadLength > 125) {
                fail(1002);
                return ProtocolViolation;
            }
            break;
        case Close:
            if (m_state.load() == Closing) {
                m_readState = FrameStart;
                m_state = Closed;
                m_handler->onClose();
                return Ok;
            }
            if (m_payloadLength == 0) {
                fail(1000);
                return Ok;
            }
            if (m_payloadLength == 1 || m_payloadLength > 125) {
                base::Log::error(TRACE_WEBSOCKET,
                                 m_payloadLength == 1 ? "Close frame %lld bytes payload too small"
                                                      : "Close frame %lld bytes payload too large",
                                 static_cast<long long>(m_payloadLength));
                fail(1002);
                return ProtocolViolation;
            }
            break;
        default:
            fail(1002);
            return ProtocolViolation;
    }
    m_readState = PayloadStart;
    return Ok;
}

bool Connection::flushPayload(bool frameEnd) {
    if (m_incoming == TextMessage) {
        const int state = validateUtf8(m_buffer.data(), m_buffered, m_receiveState, m_receiveAccumulator);
        if (state < 0 || (frameEnd && m_fin && state != 0)) {
            m_handler->onMessageAbort();
            base::Log::error(TRACE_WEBSOCKET, "Invalid UTF-8 detected in payload");
            return false;
        }
    }
    m_handler->onMessageData(reinterpret_cast<const char*>(m_buffer.data()), m_buffered);
    m_buffered = 0;
    return true;
}

bool Connection::readPayloadChunk(bool& closed) {
    const uint64_t missing = m_payloadLength - m_payloadReceived;
    const uint64_t piece = missing < m_receiveChunk ? missing : m_receiveChunk;
    if (m_buffered && m_buffered + piece >= m_bufferSize && !flushPayload(false)) return false;
    if (piece) {
        uint64_t received = 0;
        if (!receivePayload(m_socket, m_masked, m_maskKey, m_buffer.data() + m_buffered, piece,
                            m_payloadReceived, received, closed))
            return false;
        heard(received);
        m_buffered += received;
        m_payloadReceived += received;
        if (received < piece) m_drained = true;
    }
    return true;
}

int Connection::replyToClose() {
    int status = (m_buffer[0] << 8) | m_buffer[1];
    std::string reason;
    if (m_payloadLength > 2) {
        int state = 0;
        uint32_t accumulator = 0;
        if (validateUtf8(m_buffer.data() + 2, m_payloadLength - 2, state, accumulator) != 0) {
            base::Log::error(TRACE_WEBSOCKET, "Invalid UTF-8 detected in close frame");
            status = 1007;
            reason = "Bad Data";
        } else {
            reason.assign(reinterpret_cast<const char*>(m_buffer.data() + 2), m_payloadLength - 2);
        }
    }
    if (reason != "Bad Data" || status != 1007) {
        if (!acceptedCloseStatus(status)) {
            base::Log::error(TRACE_WEBSOCKET, "Close code is invalid, returning close code %d", 1002);
            status = 1002;
        }
    }
    if (m_state.load() == Open) {
        m_incoming = None;
        if (!sendClose(status, reason)) return ProtocolViolation;
    }
    m_readState = FrameStart;
    m_buffered = 0;
    m_state = Closed;
    m_handler->onClose();
    return ProtocolViolation;
}

int Connection::completeFrame() {
    switch (m_frameType) {
        case Text:
        case Binary:
        case Continuation:
            if (m_buffered ? !flushPayload(true)
                           : (m_fin && m_incoming == TextMessage && m_receiveState != 0)) {
                if (!m_buffered) {
                    m_handler->onMessageAbort();
                    base::Log::error(TRACE_WEBSOCKET, "Invalid UTF-8 detected in payload");
                }
                fail(1007);
                return ProtocolViolation;
            }
            if (m_fin) {
                m_incoming = None;
                m_handler->onMessageComplete();
            }
            break;
        case Ping:
            // Held with the rest of the output when the peer does not take
            // it yet; a failed send has ended the connection.
            if (!queueFrame(true, kOpPong, reinterpret_cast<const char*>(m_buffer.data()), m_buffered))
                return SocketFailure;
            break;
        case Close:
            return replyToClose();
        default:
            break;
    }
    m_buffered = 0;
    m_readState = FrameStart;
    return Ok;
}

int Connection::processIncoming() {
    if (m_state.load() == Closed) return WrongState;
    if (m_buffer.empty()) {
        base::Log::error(TRACE_WEBSOCKET, "Null input?");
        fail(1002);
        return ProtocolViolation;
    }
    m_drained = false;
    for (;;) {
        switch (m_readState) {
            case FrameStart:
                m_buffered = 0;
                m_headerLength = 0;
                m_readState = Header;
                // fall through
            case Header: {
                const int result = readHeader();
                if (result != Ok) return result > 0 ? Ok : result;
                break;
            }
            case HeaderCheck: {
                const int result = checkHeader();
                if (result != Ok || m_state.load() == Closed) return result;
                break;
            }
            case PayloadStart:
                m_buffered = 0;
                m_payloadReceived = 0;
                m_readState = Payload;
                // fall through
            case Payload: {
                if (m_frameType == Text || m_frameType == Binary || m_frameType == Continuation) {
                    bool closed = false;
                    if (!readPayloadChunk(closed)) {
                        if (closed) {
                            abort();
                        } else if (m_state.load() != Closed) {
                            fail(1007);
                        }
                        return ProtocolViolation;
                    }
                } else {
                    uint64_t received = 0;
                    bool closed = false;
                    const uint64_t missing = m_payloadLength - m_payloadReceived;
                    if (!receivePayload(m_socket, m_masked, m_maskKey, m_buffer.data() + m_buffered, missing,
                                        m_payloadReceived, received, closed)) {
                        if (closed) {
                            abort();
                        } else {
                            fail(1007);
                        }
                        return SocketFailure;
                    }
                    heard(received);
                    m_buffered += received;
                    m_payloadReceived += received;
                    if (received < missing) m_drained = true;
                }
                if (m_payloadReceived < m_payloadLength) return Ok;
                m_readState = FrameComplete;
                break;
            }
            case FrameComplete:
                return completeFrame();
        }
    }
}

}  // namespace quorvex
