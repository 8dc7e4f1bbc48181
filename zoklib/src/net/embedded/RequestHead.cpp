#include "RequestHead.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

namespace quorvex {
namespace net {

namespace {

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible ASCII and bytes from 0x80 up, as request targets may carry.
bool isTargetChar(unsigned char c) {
    return c > 0x20 && c != 0x7f;
}

bool isFieldValueChar(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

std::string trimmed(const char* from, const char* to) {
    while (from < to && (*from == ' ' || *from == '\t')) ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t')) --to;
    return std::string(from, to);
}

}  // namespace

size_t RequestHead::headLength(const char* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < count && data[i + 1] == '\n') return i + 2;
        if (i + 2 < count && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return 0;
}

size_t RequestHead::headLength(const char* data, size_t count, size_t& scanned) {
    // An end that begins in the last two bytes looked at may be completed
    // by the next ones.
    const size_t from = scanned > 2 ? scanned - 2 : 0;
    const size_t length = headLength(data + from, count - from);
    scanned = count;
    return length ? from + length : 0;
}

bool RequestHead::parse(const char* text, size_t length) {
    method.clear();
    uri.clear();
    version.clear();
    headers.clear();
    const char* const end = text + length;
    // One line at a time, without its CRLF or LF.
    auto nextLine = [&](const char*& at, const char*& lineEnd) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!newline) return false;
        lineEnd = newline > at && newline[-1] == '\r' ? newline - 1 : newline;
        at = newline + 1;
        return true;
    };
    const char* at = text;
    const char* lineEnd = nullptr;
    const char* const line = at;
    if (!nextLine(at, lineEnd)) return false;
    const char* p = line;
    while (p < lineEnd && isTokenChar(static_cast<unsigned char>(*p))) ++p;
    if (p == line || p == lineEnd || *p != ' ') return false;
    method.assign(line, p);
    const char* const target = ++p;
    while (p < lineEnd && isTargetChar(static_cast<unsigned char>(*p))) ++p;
    if (p == target || p == lineEnd || *p != ' ') return false;
    uri.assign(target, p);
    ++p;
    static const char kPrefix[] = "HTTP/1.";
    if (lineEnd - p != 8 || std::memcmp(p, kPrefix, 7) != 0 || (p[7] != '0' && p[7] != '1')) return false;
    version.assign(p + 5, p + 8);
    for (;;) {
        const char* const field = at;
        if (!nextLine(at, lineEnd)) return false;
        if (lineEnd == field) return at == end;
        if (headers.size() == kMaxHeaders) return false;
        const char* colon = field;
        while (colon < lineEnd && isTokenChar(static_cast<unsigned char>(*colon))) ++colon;
        if (colon == field || colon == lineEnd || *colon != ':') return false;
        for (const char* c = colon + 1; c < lineEnd; ++c)
            if (!isFieldValueChar(static_cast<unsigned char>(*c))) return false;
        headers.emplace_back(std::string(field, colon), trimmed(colon + 1, lineEnd));
    }
}

const std::string* RequestHead::header(const std::string& name) const {
    for (const auto& field : headers)
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return &field.second;
    return nullptr;
}

namespace {

// Calls each with every comma-separated element of a field value, blanks
// around it trimmed.
template <typename Each>
void forEachElement(const std::string& value, Each each) {
    size_t at = 0;
    for (;;) {
        const size_t comma = value.find(',', at);
        const size_t end = comma == std::string::npos ? value.size() : comma;
        each(trimmed(value.data() + at, value.data() + end));
        if (comma == std::string::npos) return;
        at = comma + 1;
    }
}

BodyFraming refused(int status, const char* reason) {
    BodyFraming framing;
    framing.status = status;
    framing.reason = reason;
    return framing;
}

}  // namespace

BodyFraming BodyFraming::of(const HeaderFields& headers, uint64_t maxBody) {
    bool coded = false;
    bool chunkedLast = false;
    bool chunkedEarlier = false;
    bool lengthSeen = false;
    bool lengthBad = false;
    bool lengthTooLong = false;
    uint64_t length = 0;
    for (const auto& field : headers) {
        if (strcasecmp(field.first.c_str(), "transfer-encoding") == 0) {
            coded = true;
            forEachElement(field.second, [&](const std::string& coding) {
                chunkedEarlier = chunkedEarlier || chunkedLast;
                chunkedLast = strcasecmp(coding.c_str(), "chunked") == 0;
            });
        } else if (strcasecmp(field.first.c_str(), "content-length") == 0) {
            // One decimal number: a list, even of equal numbers, is refused
            // rather than passed on to a peer that may read it otherwise.
            const std::string& text = field.second;
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
                lengthBad = true;
                continue;
            }
            uint64_t value = 0;
            bool tooLong = false;
            for (size_t i = 0; i < text.size() && !tooLong; ++i) {
                const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
                if (value > (UINT64_MAX - digit) / 10) tooLong = true;
                value = value * 10 + digit;
            }
            if (lengthSeen && (tooLong != lengthTooLong || (!tooLong && value != length))) lengthBad = true;
            lengthSeen = true;
            lengthTooLong = lengthTooLong || tooLong;
            length = value;
        }
    }
    if (coded && lengthSeen) return refused(400, "Content-Length beside Transfer-Encoding");
    if (coded) {
        if (chunkedEarlier) return refused(400, "Transfer-Encoding with chunked before another coding");
        if (chunkedLast) return refused(411, "Chunked request body");
        return refused(501, "Transfer coding not implemented");
    }
    if (lengthBad) return refused(400, "Invalid Content-Length");
    if (lengthTooLong || length > maxBody) return refused(413, "Request body too large");
    BodyFraming framing;
    framing.length = length;
    return framing;
}

}  // namespace net
}  // namespace quorvex
