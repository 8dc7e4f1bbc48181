#ifndef QUORVEX_NET_ASYNCHTTPSOCKETREQUEST_H
#define QUORVEX_NET_ASYNCHTTPSOCKETREQUEST_H

#include <cstdint>
#include <deque>
#include <string>

#include "AseUrl.h"
#include "AsyncHttpResponseParser.h"
#include "IAsyncHttpRequest.h"

namespace quorvex {
namespace net {

class AsyncHttpSocketConnection;

// One request of the asynchronous client and the response to it. The
// connection that created it writes its head, runs the response grammar
// into it and keeps the bytes that its body pointers reference in place
// until the owner has read them. Runs on the client's thread only.
class AsyncHttpSocketRequest : public IAsyncHttpRequest, public IHttpResponseReceiver {
public:
    enum State {
        CREATED = 0,
        SENDING_HEAD = 1,
        SENDING_BODY = 2,
        AWAITING_RESPONSE = 3,
        RECEIVING_STATUS = 4,
        RECEIVING_HEADERS = 5,
        RECEIVING_BODY = 6,
        COMPLETE = 7
    };
    enum ChunkState { CHUNK_SIZE = 0, CHUNK_DATA = 1, CHUNK_END = 2, CHUNK_TRAILERS = 3 };

    AsyncHttpSocketRequest(AsyncHttpSocketConnection* connection, uint32_t requestId, int method,
                           int httpVersion, IHttpRequestTraceListener* traceListener);
    ~AsyncHttpSocketRequest() override = default;
    AsyncHttpSocketRequest(const AsyncHttpSocketRequest&) = delete;
    AsyncHttpSocketRequest& operator=(const AsyncHttpSocketRequest&) = delete;

    // IAsyncHttpRequest
    uint32_t getRequestId() override { return m_requestId; }
    int getMethod() override { return m_method; }
    int getHttpVersion() override { return m_httpVersion; }
    int getState() override { return m_state; }
    int getProgress() override;
    void setUserData(void* data) override { m_userData = data; }
    void* getUserData() override { return m_userData; }
    void getResponseHttpVersion(uint32_t& major, uint32_t& minor) override;
    int getResponseCode() override { return m_responseCode; }
    std::string getResponseHeader(const std::string& name) override;
    HttpHeaderList getResponseHeaders() override { return m_responseHeaders; }
    bool isChunked() override { return m_chunked; }
    int64_t getContentLength() override { return m_contentLength; }
    int64_t getBodyLength() override { return m_contentLength; }
    int readResponseBody(uint8_t* buffer, uint32_t& length) override;
    int discardResponseBody(uint32_t& total) override;
    const MicroTime& getRequestStartTime() override { return m_requestStartTime; }
    const MicroTime& getResponseStartTime() override { return m_responseStartTime; }

    // Used by the connection.
    void setState(int state) override;
    void setUrl(const AseUrl& url) { m_url = url; }
    const AseUrl& getUrl() const { return m_url; }
    void setRequestHeaders(const HttpHeaderMap& headers) { m_requestHeaders = headers; }
    const HttpHeaderMap& getRequestHeaders() const { return m_requestHeaders; }
    void setRequestBody(const uint8_t* data, uint32_t length);
    void getRequestBody(const uint8_t*& data, uint32_t& length) const;
    void setTimeout(const MicroTime& timeout) { m_timeout = timeout; }
    const MicroTime& getTimeout() const { return m_timeout; }
    // Fills the send buffer with the next part of the head; length carries
    // the capacity in and the count written out, 0 once the head is out.
    void writeRequest(uint8_t* buffer, uint32_t& length);

    // The response grammar's calls (IHttpResponseReceiver).
    void onStatusLine(const std::string& version, const std::string& code,
                      const std::string& reason) override;
    void onHeaderName(const char* text, uint32_t length) override;
    void onHeaderValue(const char* text, uint32_t length) override;
    bool onHeaderComplete() override;
    void setBodyData(const uint8_t* data, uint32_t length) override;
    void onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) override;
    void setChunkState(int state) override { m_chunkState = state; }
    int getChunkState() override { return m_chunkState; }

    bool hasBufferedBody() const;
    int readIdentityBody(uint8_t* buffer, uint32_t& length);
    int readChunkedBody(uint8_t* buffer, uint32_t& length);
    void reportFramingBytes(const MicroTime& time, uint32_t bytes, bool complete);

    // Deadlines: the connection pauses and resumes all its requests together.
    void suspend(const MicroTime& time) { m_pausedSince = time; }
    void resume(const MicroTime& time);
    void armDeadline(const MicroTime& time);
    const MicroTime& getDeadline() const;
    bool hasBodyFraming() const;

    // The connection is going away: its buffer no longer holds body bytes
    // and reads fail instead of reaching it.
    void detach();

private:
    void composeHead();
    // Copies buffered body bytes (identity) and returns the count.
    uint32_t copyBuffered(uint8_t* buffer, uint32_t length);
    uint32_t copySegments(uint8_t* buffer, uint32_t length);
    // Hands the request back to the connection once its body has been read.
    void release();
    // A straight read from the socket failed: the code to return.
    int receiveFailed(int received);
    void traceBody(uint32_t bytes, bool complete);

    AsyncHttpSocketConnection* m_connection;
    uint32_t m_requestId;
    int m_method;
    int m_httpVersion;
    int m_state = CREATED;
    MicroTime m_deadline = MicroTime::ZERO;
    MicroTime m_requestStartTime = MicroTime::ZERO;
    MicroTime m_responseStartTime = MicroTime::ZERO;
    MicroTime m_pausedSince = MicroTime::INFINITE;
    void* m_userData = nullptr;
    AseUrl m_url;
    std::string m_head;
    int64_t m_headPosition = 0;  // -1 once the whole request line is out
    HttpHeaderMap m_requestHeaders;
    const uint8_t* m_body = nullptr;
    uint32_t m_bodyLength = 0;
    MicroTime m_timeout = MicroTime::INFINITE;
    HttpHeaderMap::const_iterator m_nextHeader;
    // Bytes of the next header line already written, for a line longer than
    // the whole send buffer.
    uint32_t m_headerLineWritten = 0;
    bool m_finalCrlfWritten = false;

    uint32_t m_responseMajor = 0;
    uint32_t m_responseMinor = 0;
    int m_responseCode = 0;
    HttpHeaderList m_responseHeaders;
    static const size_t NO_HEADER = SIZE_MAX;
    size_t m_currentHeader = NO_HEADER;

    const uint8_t* m_bufferedBody = nullptr;
    uint32_t m_bufferedLength = 0;
    int64_t m_contentLength = -1;
    int64_t m_bytesReceived = 0;
    bool m_chunked = false;
    int m_chunkState = CHUNK_SIZE;
    struct Segment {
        const uint8_t* data;
        uint32_t length;
    };
    // Whole chunk runs in the receive buffer; the front one is read from
    // its offset.
    std::deque<Segment> m_segments;
    uint32_t m_segmentOffset = 0;
    const uint8_t* m_partialData = nullptr;
    uint32_t m_partialAvailable = 0;
    uint32_t m_partialRemaining = 0;
    bool m_released = false;
    // The connection went before the body was read.
    bool m_bodyLost = false;

    IHttpRequestTraceListener* m_traceListener;
};

}  // namespace net
}  // namespace quorvex

#endif
