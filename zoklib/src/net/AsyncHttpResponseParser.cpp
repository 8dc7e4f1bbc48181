#include "AsyncHttpResponseParser.h"

#include <algorithm>
#include <cstring>

namespace quorvex {
namespace net {

namespace {

// Request and chunk states the grammar moves between.
const int kReceivingHeaders = 5;
const int kReceivingBody = 6;
const int kComplete = 7;
const int kChunkSize = 0;
const int kChunkData = 1;
const int kChunkEnd = 2;
const int kChunkTrailers = 3;

bool isBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}
bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

int hexValue(uint8_t c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parse states of the steps.
enum { SL_LEADING, SL_VERSION, SL_GAP1, SL_CODE, SL_GAP2, SL_REASON, SL_LF };
enum { FS_LINE_START, FS_NAME, FS_BLANKS, FS_VALUE, FS_LF, FS_END_LF };
enum { CS_LEADING, CS_DIGITS, CS_BLANKS, CS_LF };
enum { CE_CR, CE_LF };

}  // namespace

void AsyncHttpResponseParser::reset() {
    m_position = 0;
    m_fill = 0;
    m_parseState = 0;
    m_tokenStart = NO_TOKEN;
}

uint8_t* AsyncHttpResponseParser::prepareRead(uint32_t& room) {
    const uint32_t keep = std::min(m_tokenStart, m_position);
    const uint32_t count = m_fill - keep;
    if (keep > 0 && count > 0) memmove(m_buffer, m_buffer + keep, count);
    if (m_tokenStart != NO_TOKEN) m_tokenStart -= keep;
    m_position -= keep;
    m_fill = count;
    room = BUFFER_SIZE - m_fill;
    return m_buffer + m_fill;
}

void AsyncHttpResponseParser::beginResponse() {
    m_parseState = 0;
    m_tokenStart = NO_TOKEN;
    m_fieldOpen = false;
    m_sectionBytes = 0;
}

void AsyncHttpResponseParser::parseStatusLine(IHttpResponseReceiver& request, bool& protocolError) {
    // The whole line is one token, so that it stays together across reads
    // and cannot grow beyond the buffer; the parts are offsets into it.
    if (m_tokenStart == NO_TOKEN) m_tokenStart = m_position;
    for (; m_position < m_fill; ++m_position) {
        const uint8_t c = m_buffer[m_position];
        const uint32_t offset = m_position - m_tokenStart;
        switch (m_parseState) {
            case SL_LEADING:
                if (c == ' ') break;
                if (c == '\r' || c == '\n') return void(protocolError = true);
                m_partStart[0] = offset;
                m_parseState = SL_VERSION;
                break;
            case SL_VERSION:
                if (c == ' ') {
                    m_partEnd[0] = offset;
                    m_parseState = SL_GAP1;
                } else if (c == '\r' || c == '\n') {
                    return void(protocolError = true);
                }
                break;
            case SL_GAP1:
                if (c == ' ') break;
                if (!isDigit(c)) return void(protocolError = true);
                m_partStart[1] = offset;
                m_parseState = SL_CODE;
                break;
            case SL_CODE:
                // A status code is three digits; the reason may be missing.
                if (isDigit(c) && offset - m_partStart[1] < 3) break;
                m_partEnd[1] = offset;
                if (offset - m_partStart[1] != 3) return void(protocolError = true);
                if (c == ' ') {
                    m_parseState = SL_GAP2;
                } else if (c == '\r') {
                    m_partStart[2] = m_partEnd[2] = offset;
                    m_parseState = SL_LF;
                } else {
                    return void(protocolError = true);
                }
                break;
            case SL_GAP2:
                if (c == ' ') break;
                if (c == '\n') return void(protocolError = true);
                m_partStart[2] = offset;
                if (c == '\r') {
                    m_partEnd[2] = offset;
                    m_parseState = SL_LF;
                } else {
                    m_parseState = SL_REASON;
                }
                break;
            case SL_REASON:
                if (c == '\r') {
                    m_partEnd[2] = offset;
                    m_parseState = SL_LF;
                } else if (c == '\n') {
                    return void(protocolError = true);
                }
                break;
            case SL_LF: {
                if (c != '\n') return void(protocolError = true);
                ++m_position;
                const char* line = text(m_tokenStart);
                const std::string version(line + m_partStart[0], m_partEnd[0] - m_partStart[0]);
                const std::string code(line + m_partStart[1], m_partEnd[1] - m_partStart[1]);
                const std::string reason(line + m_partStart[2], m_partEnd[2] - m_partStart[2]);
                m_tokenStart = NO_TOKEN;
                m_parseState = 0;
                m_fieldOpen = false;
                request.onStatusLine(version, code, reason);
                request.setState(kReceivingHeaders);
                return;
            }
        }
    }
}

bool AsyncHttpResponseParser::countSectionBytes(uint32_t from, bool& protocolError) {
    m_sectionBytes += m_position - from;
    if (m_sectionBytes > MAX_HEADER_SECTION) protocolError = true;
    return !protocolError;
}

bool AsyncHttpResponseParser::parseFieldSection(IHttpResponseReceiver& request, bool& protocolError) {
    const uint32_t from = m_position;
    for (; m_position < m_fill; ++m_position) {
        const uint8_t c = m_buffer[m_position];
        switch (m_parseState) {
            case FS_LINE_START:
                if (isBlank(c)) {
                    // Folds the line into the open field; before the first
                    // field, blanks are skipped.
                    if (m_fieldOpen) m_parseState = FS_BLANKS;
                    break;
                }
                if (c == '\n') return protocolError = true, false;
                if (m_fieldOpen) {
                    m_fieldOpen = false;
                    if (!request.onHeaderComplete()) return protocolError = true, false;
                }
                if (c == '\r') {
                    m_parseState = FS_END_LF;
                } else {
                    m_tokenStart = m_position;
                    m_parseState = FS_NAME;
                }
                break;
            case FS_NAME:
                if (c == ':') {
                    request.onHeaderName(text(m_tokenStart), m_position - m_tokenStart);
                    m_tokenStart = NO_TOKEN;
                    m_fieldOpen = true;
                    m_parseState = FS_BLANKS;
                } else if (c == '\r' || c == '\n') {
                    return protocolError = true, false;
                }
                break;
            case FS_BLANKS:
                if (isBlank(c)) break;
                if (c == '\n') return protocolError = true, false;
                if (c == '\r') {
                    m_parseState = FS_LF;
                } else {
                    m_tokenStart = m_position;
                    m_parseState = FS_VALUE;
                }
                break;
            case FS_VALUE:
                if (c == '\r') {
                    request.onHeaderValue(text(m_tokenStart), m_position - m_tokenStart);
                    m_tokenStart = NO_TOKEN;
                    m_parseState = FS_LF;
                } else if (c == '\n') {
                    return protocolError = true, false;
                }
                break;
            case FS_LF:
                if (c != '\n') return protocolError = true, false;
                m_parseState = FS_LINE_START;
                break;
            case FS_END_LF:
                if (c != '\n') return protocolError = true, false;
                ++m_position;
                m_parseState = 0;
                return countSectionBytes(from, protocolError);
        }
    }
    countSectionBytes(from, protocolError);
    return false;
}

void AsyncHttpResponseParser::parseHeaders(IHttpResponseReceiver& request, bool& protocolError) {
    if (parseFieldSection(request, protocolError)) {
        request.setState(request.getBodyLength() == 0 ? kComplete : kReceivingBody);
    }
}

void AsyncHttpResponseParser::parseBody(IHttpResponseReceiver& request, bool& protocolError) {
    if (request.isChunked()) return parseChunked(request, protocolError);
    const int64_t length = request.getBodyLength();
    const uint32_t buffered = m_fill - m_position;
    if (length < 0 || length > buffered) {
        // The rest of the body stays in the socket for the owner's reads.
        request.setBodyData(m_buffer + m_position, buffered);
        m_position = m_fill;
    } else {
        request.setBodyData(m_buffer + m_position, static_cast<uint32_t>(length));
        m_position += static_cast<uint32_t>(length);
        request.setState(kComplete);
    }
}

void AsyncHttpResponseParser::parseChunked(IHttpResponseReceiver& request, bool& protocolError) {
    switch (request.getChunkState()) {
        case kChunkSize:
            return parseChunkSize(request, protocolError);
        case kChunkData:
            return parseChunkData(request, protocolError);
        case kChunkEnd:
            return parseChunkEnd(request, protocolError);
        case kChunkTrailers:
            return parseTrailers(request, protocolError);
    }
}

void AsyncHttpResponseParser::parseChunkSize(IHttpResponseReceiver& request, bool& protocolError) {
    // The line is a token: endless blanks or leading zeros end at the
    // buffer's size.
    if (m_tokenStart == NO_TOKEN) m_tokenStart = m_position;
    for (; m_position < m_fill; ++m_position) {
        const uint8_t c = m_buffer[m_position];
        const int digit = hexValue(c);
        switch (m_parseState) {
            case CS_LEADING:
                if (c == ' ') break;
                if (digit < 0) return void(protocolError = true);
                m_chunkSize = static_cast<uint32_t>(digit);
                m_parseState = CS_DIGITS;
                break;
            case CS_DIGITS:
                if (digit >= 0) {
                    // A size the 32-bit count cannot hold is refused.
                    if (m_chunkSize > (UINT32_MAX >> 4)) return void(protocolError = true);
                    m_chunkSize = (m_chunkSize << 4) | static_cast<uint32_t>(digit);
                } else if (isBlank(c)) {
                    m_parseState = CS_BLANKS;
                } else if (c == '\r') {
                    m_parseState = CS_LF;
                } else {
                    return void(protocolError = true);
                }
                break;
            case CS_BLANKS:
                if (isBlank(c)) break;
                if (c != '\r') return void(protocolError = true);
                m_parseState = CS_LF;
                break;
            case CS_LF:
                if (c != '\n') return void(protocolError = true);
                ++m_position;
                m_tokenStart = NO_TOKEN;
                m_parseState = 0;
                if (m_chunkSize == 0) {
                    m_fieldOpen = false;
                    request.setChunkState(kChunkTrailers);
                } else {
                    request.setChunkState(kChunkData);
                    // Nothing of the chunk is buffered: the reader takes it
                    // all from the socket.
                    if (m_position == m_fill) request.onChunkData(nullptr, 0, m_chunkSize);
                }
                return;
        }
    }
}

void AsyncHttpResponseParser::parseChunkData(IHttpResponseReceiver& request, bool&) {
    const uint32_t buffered = m_fill - m_position;
    if (buffered < m_chunkSize) {
        request.onChunkData(m_buffer + m_position, buffered, m_chunkSize);
        m_position = m_fill;
    } else {
        request.onChunkData(m_buffer + m_position, m_chunkSize, m_chunkSize);
        m_position += m_chunkSize;
        request.setChunkState(kChunkEnd);
    }
}

void AsyncHttpResponseParser::parseChunkEnd(IHttpResponseReceiver& request, bool& protocolError) {
    for (; m_position < m_fill; ++m_position) {
        const uint8_t c = m_buffer[m_position];
        if (m_parseState == CE_CR) {
            if (c != '\r') return void(protocolError = true);
            m_parseState = CE_LF;
        } else {
            if (c != '\n') return void(protocolError = true);
            ++m_position;
            m_parseState = 0;
            request.setChunkState(kChunkSize);
            return;
        }
    }
}

void AsyncHttpResponseParser::parseTrailers(IHttpResponseReceiver& request, bool& protocolError) {
    if (parseFieldSection(request, protocolError)) request.setState(kComplete);
}

}  // namespace net
}  // namespace quorvex
