#ifndef QUORVEX_NET_ASYNCHTTPRESPONSEPARSER_H
#define QUORVEX_NET_ASYNCHTTPRESPONSEPARSER_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// What the response grammar hands its findings to: the request whose
// response is being received. The numbers are the request and chunk states
// of AsyncHttpSocketRequest.
class IHttpResponseReceiver {
public:
    virtual ~IHttpResponseReceiver() = default;

    virtual int getState() = 0;
    virtual void setState(int state) = 0;
    virtual int64_t getBodyLength() = 0;
    virtual bool isChunked() = 0;
    virtual void onStatusLine(const std::string& version, const std::string& code,
                              const std::string& reason) = 0;
    virtual void onHeaderName(const char* text, uint32_t length) = 0;
    virtual void onHeaderValue(const char* text, uint32_t length) = 0;
    // False when the field announces something the client cannot take (a
    // length beyond 64 bits): a protocol error.
    virtual bool onHeaderComplete() = 0;
    virtual void setBodyData(const uint8_t* data, uint32_t length) = 0;
    virtual void onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) = 0;
    virtual void setChunkState(int state) = 0;
    virtual int getChunkState() = 0;
};

// The receive buffer of one HTTP/1.x connection and the incremental parser
// of the responses in it: status line, header section, Content-Length,
// chunked and until-close bodies, trailers. Each parse step scans from the
// parse position, advances it over what it consumed and keeps its own parse
// state, so a response may arrive in any number of pieces. Bytes of an
// unfinished token (a status line, header name or value, chunk-size line)
// move to the start of the buffer before the next read; a token that fills
// the whole buffer leaves no room to read, which the connection treats as a
// protocol error. Body bytes stay where they are: the receiver gets pointers
// into the buffer.
class AsyncHttpResponseParser {
public:
    static const uint32_t BUFFER_SIZE = 1024;
    // A header section (with the trailers of a chunked body) may hold this
    // many bytes; more is a protocol error, so that a server cannot make the
    // header list grow without bound.
    static const uint32_t MAX_HEADER_SECTION = 64 * 1024;

    AsyncHttpResponseParser() = default;
    AsyncHttpResponseParser(const AsyncHttpResponseParser&) = delete;
    AsyncHttpResponseParser& operator=(const AsyncHttpResponseParser&) = delete;

    // Forgets everything buffered (after connecting).
    void reset();
    // Makes room for the next read: keeps the unfinished token and any bytes
    // not yet parsed, moved to the buffer's start. Returns where to read to
    // and, in room, how many bytes fit (0 when one token fills the buffer).
    uint8_t* prepareRead(uint32_t& room);
    // Accounts bytes that a read placed at the pointer prepareRead gave.
    void received(uint32_t count) { m_fill += count; }
    bool hasUnparsed() const { return m_position < m_fill; }
    // Offset of the parse position, to count what a step consumed.
    uint32_t position() const { return m_position; }

    // Called when the receiver's response begins (request state 3 to 4).
    void beginResponse();

    // The steps; each sets protocolError on a byte the grammar does not allow
    // where it stands. Status line and header section move the request from
    // state 4 to 5 and from 5 to 6 or 7.
    void parseStatusLine(IHttpResponseReceiver& request, bool& protocolError);
    void parseHeaders(IHttpResponseReceiver& request, bool& protocolError);
    // One step of the body in state 6: chunked framing or identity data.
    void parseBody(IHttpResponseReceiver& request, bool& protocolError);
    void parseChunked(IHttpResponseReceiver& request, bool& protocolError);
    void parseChunkSize(IHttpResponseReceiver& request, bool& protocolError);
    void parseChunkData(IHttpResponseReceiver& request, bool& protocolError);
    void parseChunkEnd(IHttpResponseReceiver& request, bool& protocolError);
    void parseTrailers(IHttpResponseReceiver& request, bool& protocolError);

private:
    // The header grammar, shared by the header section and the trailers;
    // true once the empty line that ends the section has been consumed.
    bool parseFieldSection(IHttpResponseReceiver& request, bool& protocolError);
    bool countSectionBytes(uint32_t from, bool& protocolError);
    const char* text(uint32_t offset) const { return reinterpret_cast<const char*>(m_buffer + offset); }

    uint8_t m_buffer[BUFFER_SIZE];
    uint32_t m_position = 0;
    uint32_t m_fill = 0;
    int m_parseState = 0;
    // Offset of the unfinished token's first byte; NO_TOKEN when none.
    uint32_t m_tokenStart = NO_TOKEN;
    static const uint32_t NO_TOKEN = UINT32_MAX;

    // Status line: the parts' offsets from the token start (the line's
    // first byte).
    uint32_t m_partStart[3] = {0, 0, 0};
    uint32_t m_partEnd[3] = {0, 0, 0};
    // A field has been named and may still continue on the next line.
    bool m_fieldOpen = false;
    uint32_t m_sectionBytes = 0;
    uint32_t m_chunkSize = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
