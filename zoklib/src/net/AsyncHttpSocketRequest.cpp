#include "AsyncHttpSocketRequest.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AseErrorCode.h"
#include "AsyncHttpSocketConnection.h"

namespace quorvex {
namespace net {

namespace {

// A response to these has no body, whatever its fields say.
bool hasNoBody(int method, int code) {
    return method == IAsyncHttpRequest::HEAD || (code >= 100 && code <= 199) || code == 204 || code == 304;
}

uint32_t trailingBlanksTrimmed(const char* text, uint32_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
    return length;
}

}  // namespace

AsyncHttpSocketRequest::AsyncHttpSocketRequest(AsyncHttpSocketConnection* connection, uint32_t requestId,
                                               int method, int httpVersion,
                                               IHttpRequestTraceListener* traceListener)
    : m_connection(connection),
      m_requestId(requestId),
      m_method(method),
      m_httpVersion(httpVersion),
      m_nextHeader(m_requestHeaders.end()),
      m_traceListener(traceListener) {}

int AsyncHttpSocketRequest::getProgress() {
    if (m_contentLength == 0) return 100;
    if (m_contentLength < 0) return -1;
    return static_cast<int>(m_bytesReceived * 100 / m_contentLength);
}

void AsyncHttpSocketRequest::getResponseHttpVersion(uint32_t& major, uint32_t& minor) {
    major = m_responseMajor;
    minor = m_responseMinor;
}

std::string AsyncHttpSocketRequest::getResponseHeader(const std::string& name) {
    for (const auto& field : m_responseHeaders) {
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return field.second;
    }
    return std::string();
}

void AsyncHttpSocketRequest::setState(int state) {
    m_state = state;
    if (state == RECEIVING_STATUS) m_responseStartTime = MicroTime::now();
}

void AsyncHttpSocketRequest::setRequestBody(const uint8_t* data, uint32_t length) {
    m_body = data;
    m_bodyLength = length;
}

void AsyncHttpSocketRequest::getRequestBody(const uint8_t*& data, uint32_t& length) const {
    data = m_body;
    length = m_bodyLength;
}

void AsyncHttpSocketRequest::composeHead() {
    static const char* const kMethods[] = {"GET ", "HEAD ", "POST "};
    m_head = kMethods[m_method];
    const std::string path = m_url.getPath();
    m_head += path.empty() ? "/" : path;
    if (m_url.isValid() && m_url.hasQuery()) m_head += "?" + m_url.getQuery();
    if (m_url.isValid() && m_url.hasFragment()) m_head += "#" + m_url.getFragment();
    m_head += m_httpVersion != 0 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";

    if (m_requestHeaders.find("Host") == m_requestHeaders.end()) {
        // The host and port as the URL writes them, without user information.
        std::string host;
        if (m_url.isValid()) {
            host = m_url.getAuthority();
            const size_t at = host.find('@');
            if (at != std::string::npos) host.erase(0, at + 1);
        }
        m_requestHeaders["Host"] = host;
    }
    if (m_method != POST && m_requestHeaders.find("Accept") == m_requestHeaders.end()) {
        m_requestHeaders["Accept"] = "*/*";
    }
    if (m_method == POST && m_bodyLength != 0 &&
        m_requestHeaders.find("Content-Length") == m_requestHeaders.end()) {
        m_requestHeaders["Content-Length"] = std::to_string(m_bodyLength);
    }
    m_headPosition = 0;
    m_nextHeader = m_requestHeaders.begin();
    m_headerLineWritten = 0;
    m_finalCrlfWritten = false;
    m_requestStartTime = MicroTime::now();
    m_state = SENDING_HEAD;
}

void AsyncHttpSocketRequest::writeRequest(uint8_t* buffer, uint32_t& length) {
    const uint32_t capacity = length;
    uint32_t written = 0;
    if (m_state == CREATED) composeHead();

    if (m_headPosition >= 0) {
        const size_t rest = m_head.size() - static_cast<size_t>(m_headPosition);
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(rest, capacity));
        memcpy(buffer, m_head.data() + m_headPosition, count);
        written = count;
        m_headPosition = count == rest ? -1 : m_headPosition + count;
    }
    while (m_headPosition < 0 && m_nextHeader != m_requestHeaders.end()) {
        const std::string& name = m_nextHeader->first;
        const std::string& value = m_nextHeader->second;
        const size_t line = name.size() + value.size() + 4;
        const uint32_t room = capacity - written;
        if (m_headerLineWritten == 0 && line <= room) {
            uint8_t* to = buffer + written;
            memcpy(to, name.data(), name.size());
            to += name.size();
            *to++ = ':';
            *to++ = ' ';
            memcpy(to, value.data(), value.size());
            to += value.size();
            *to++ = '\r';
            *to++ = '\n';
            written += static_cast<uint32_t>(line);
            ++m_nextHeader;
            continue;
        }
        // Lines are kept whole within one send, except one longer than an
        // empty send buffer, which goes out in pieces.
        if (m_headerLineWritten == 0 && written > 0) break;
        const std::string text = name + ": " + value + "\r\n";
        const uint32_t count =
            std::min<uint32_t>(room, static_cast<uint32_t>(text.size() - m_headerLineWritten));
        memcpy(buffer + written, text.data() + m_headerLineWritten, count);
        written += count;
        m_headerLineWritten += count;
        if (m_headerLineWritten < text.size()) break;
        m_headerLineWritten = 0;
        ++m_nextHeader;
    }
    if (m_headPosition < 0 && m_nextHeader == m_requestHeaders.end() && m_state == SENDING_HEAD &&
        !m_finalCrlfWritten && capacity - written >= 2) {
        buffer[written++] = '\r';
        buffer[written++] = '\n';
        m_finalCrlfWritten = true;
    }
    length = written;
}

void AsyncHttpSocketRequest::onStatusLine(const std::string& version, const std::string& code,
                                          const std::string&) {
    m_responseMajor = 0;
    m_responseMinor = 0;
    const size_t dot = version.find('.');
    if (dot != std::string::npos && version.size() >= 5) {
        m_responseMajor = static_cast<uint32_t>(strtoul(version.c_str() + 5, nullptr, 10));
        m_responseMinor = static_cast<uint32_t>(strtoul(version.c_str() + dot + 1, nullptr, 10));
    }
    m_responseCode = static_cast<int>(strtoul(code.c_str(), nullptr, 10));
    if (hasNoBody(m_method, m_responseCode)) m_contentLength = 0;
}

void AsyncHttpSocketRequest::onHeaderName(const char* text, uint32_t length) {
    m_responseHeaders.emplace_back(std::string(text, trailingBlanksTrimmed(text, length)), std::string());
    m_currentHeader = m_responseHeaders.size() - 1;
}

void AsyncHttpSocketRequest::onHeaderValue(const char* text, uint32_t length) {
    length = trailingBlanksTrimmed(text, length);
    if (length == 0 || m_currentHeader == NO_HEADER) return;
    std::string& value = m_responseHeaders[m_currentHeader].second;
    if (!value.empty()) value += ' ';
    value.append(text, length);
}

bool AsyncHttpSocketRequest::onHeaderComplete() {
    if (m_currentHeader == NO_HEADER) return true;
    const auto& field = m_responseHeaders[m_currentHeader];
    m_currentHeader = NO_HEADER;
    // A response without a body keeps its length of 0, whatever a field
    // announces.
    if (hasNoBody(m_method, m_responseCode)) return true;
    if (strcasecmp(field.first.c_str(), "Content-Length") == 0) {
        if (m_chunked) {
            m_contentLength = -1;
            return true;
        }
        errno = 0;
        const long long length = strtoll(field.second.c_str(), nullptr, 10);
        // A length beyond what the count can hold is refused, not clamped.
        if (errno == ERANGE) return false;
        m_contentLength = length < 0 ? -1 : length;
    } else if (strcasecmp(field.first.c_str(), "Transfer-Encoding") == 0 &&
               strcasecmp(field.second.c_str(), "chunked") == 0) {
        m_chunked = true;
        m_contentLength = -1;
    }
    return true;
}

void AsyncHttpSocketRequest::traceBody(uint32_t bytes, bool complete) {
    if (m_traceListener && bytes > 0)
        m_traceListener->bytesReceived(MicroTime::now(), bytes, false, complete);
}

void AsyncHttpSocketRequest::setBodyData(const uint8_t* data, uint32_t length) {
    m_bufferedBody = data;
    m_bufferedLength = length;
    traceBody(length, static_cast<int64_t>(length) == m_contentLength);
}

void AsyncHttpSocketRequest::onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) {
    if (available == remaining) {
        if (m_segments.empty()) m_segmentOffset = 0;
        m_segments.push_back(Segment{data, available});
    } else {
        m_partialData = data;
        m_partialAvailable = available;
        m_partialRemaining = remaining;
    }
    traceBody(available, false);
}

bool AsyncHttpSocketRequest::hasBufferedBody() const {
    if (m_chunked) return !m_segments.empty() || m_partialAvailable > 0;
    return m_bufferedLength > 0;
}

int AsyncHttpSocketRequest::readResponseBody(uint8_t* buffer, uint32_t& length) {
    if (m_bodyLost) {
        length = 0;
        return AS_UNKNOWN_ERROR;
    }
    return m_chunked ? readChunkedBody(buffer, length) : readIdentityBody(buffer, length);
}

int AsyncHttpSocketRequest::discardResponseBody(uint32_t& total) {
    uint8_t scratch[1024];
    total = 0;
    for (;;) {
        uint32_t count = sizeof scratch;
        const int result = readResponseBody(scratch, count);
        total += count;
        if (result != 0 || count == 0 || m_chunked) return result;
    }
}

uint32_t AsyncHttpSocketRequest::copyBuffered(uint8_t* buffer, uint32_t length) {
    const uint32_t count = std::min(length, m_bufferedLength);
    memcpy(buffer, m_bufferedBody, count);
    m_bufferedBody += count;
    m_bufferedLength -= count;
    m_bytesReceived += count;
    return count;
}

uint32_t AsyncHttpSocketRequest::copySegments(uint8_t* buffer, uint32_t length) {
    uint32_t copied = 0;
    while (copied < length && !m_segments.empty()) {
        const Segment& segment = m_segments.front();
        const uint32_t count = std::min(length - copied, segment.length - m_segmentOffset);
        memcpy(buffer + copied, segment.data + m_segmentOffset, count);
        copied += count;
        m_segmentOffset += count;
        if (m_segmentOffset == segment.length) {
            m_segments.pop_front();
            m_segmentOffset = 0;
        }
    }
    m_bytesReceived += copied;
    return copied;
}

void AsyncHttpSocketRequest::release() {
    if (m_released || !m_connection) return;
    m_released = true;
    m_connection->requestFinished(this);
}

int AsyncHttpSocketRequest::receiveFailed(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) return 0;
    const int code = error == ECONNRESET ? AS_CONNECTION_RESET : AS_SOCKET_ERROR;
    m_connection->failConnection(code, error);
    return code;
}

int AsyncHttpSocketRequest::readIdentityBody(uint8_t* buffer, uint32_t& length) {
    if (m_state == COMPLETE) {
        if (m_bufferedLength == 0) {
            length = 0;
            return 1;
        }
        length = copyBuffered(buffer, length);
        if (m_bufferedLength > 0) return 0;
        release();
        return 1;
    }
    if (m_state != RECEIVING_BODY) return AS_UNKNOWN_ERROR;
    if (m_bufferedLength > 0) {
        length = copyBuffered(buffer, length);
        return 0;
    }
    // An empty read would look like the peer closing.
    if (length == 0) return 0;
    if (!m_connection) return AS_UNKNOWN_ERROR;

    uint32_t want = length;
    if (m_contentLength >= 0)
        want = static_cast<uint32_t>(std::min<int64_t>(want, m_contentLength - m_bytesReceived));
    const int received = m_connection->receive(buffer, want, 0);
    if (received > 0) {
        m_bytesReceived += received;
        length = static_cast<uint32_t>(received);
        const bool complete = m_contentLength >= 0 && m_bytesReceived == m_contentLength;
        traceBody(length, complete);
        if (!complete) return 0;
        m_state = COMPLETE;
        release();
        return 1;
    }
    length = 0;
    if (received == 0) {
        if (m_contentLength < 0) {
            // The peer's close ends a body without a length.
            m_contentLength = m_bytesReceived;
            m_state = COMPLETE;
            release();
            return 1;
        }
        m_connection->failConnection(AS_CONNECTION_CLOSED, -1);
        return AS_CONNECTION_CLOSED;
    }
    return receiveFailed(errno);
}

int AsyncHttpSocketRequest::readChunkedBody(uint8_t* buffer, uint32_t& length) {
    if (m_state == COMPLETE) {
        length = copySegments(buffer, length);
        if (!m_segments.empty()) return 0;
        release();
        return 1;
    }
    if (m_state != RECEIVING_BODY) return AS_UNKNOWN_ERROR;
    if (!m_segments.empty() || m_partialAvailable > 0) {
        uint32_t copied = copySegments(buffer, length);
        if (m_segments.empty() && copied < length && m_partialAvailable > 0) {
            const uint32_t count = std::min(length - copied, m_partialAvailable);
            memcpy(buffer + copied, m_partialData, count);
            m_partialData += count;
            m_partialAvailable -= count;
            m_partialRemaining -= count;
            m_bytesReceived += count;
            copied += count;
        }
        length = copied;
        return 0;
    }
    // Between chunks the framing is the connection's to read; only the
    // rest of a started chunk comes straight from the socket.
    if (m_partialRemaining == 0 || length == 0) {
        length = 0;
        return 0;
    }
    if (!m_connection) return AS_UNKNOWN_ERROR;
    const int received = m_connection->receive(buffer, std::min(length, m_partialRemaining), 0);
    if (received > 0) {
        length = static_cast<uint32_t>(received);
        m_bytesReceived += received;
        traceBody(length, false);
        m_partialRemaining -= length;
        if (m_partialRemaining == 0) {
            m_chunkState = CHUNK_END;
            m_partialData = nullptr;
        }
        return 0;
    }
    length = 0;
    if (received == 0) {
        m_connection->failConnection(AS_CONNECTION_CLOSED, -1);
        return AS_CONNECTION_CLOSED;
    }
    return receiveFailed(errno);
}

void AsyncHttpSocketRequest::reportFramingBytes(const MicroTime& time, uint32_t bytes, bool complete) {
    if (bytes != 0 && m_traceListener) m_traceListener->bytesReceived(time, bytes, true, complete);
}

void AsyncHttpSocketRequest::resume(const MicroTime& time) {
    if (!(time < m_pausedSince)) m_deadline = m_deadline + (time - m_pausedSince);
    m_pausedSince = MicroTime::INFINITE;
}

void AsyncHttpSocketRequest::armDeadline(const MicroTime& time) {
    if (m_pausedSince != MicroTime::INFINITE) m_pausedSince = time;
    m_deadline = time + m_timeout;
}

const MicroTime& AsyncHttpSocketRequest::getDeadline() const {
    return m_pausedSince != MicroTime::INFINITE ? MicroTime::INFINITE : m_deadline;
}

bool AsyncHttpSocketRequest::hasBodyFraming() const {
    for (const auto& field : m_responseHeaders) {
        if (strcasecmp(field.first.c_str(), "Content-Length") == 0) return true;
        if (strcasecmp(field.first.c_str(), "Transfer-Encoding") == 0 &&
            strcasecmp(field.second.c_str(), "chunked") == 0)
            return true;
    }
    return false;
}

void AsyncHttpSocketRequest::detach() {
    m_bodyLost = hasBufferedBody() || m_state == RECEIVING_BODY;
    m_connection = nullptr;
    m_bufferedBody = nullptr;
    m_bufferedLength = 0;
    m_segments.clear();
    m_partialData = nullptr;
    m_partialAvailable = 0;
}

}  // namespace net
}  // namespace quorvex
