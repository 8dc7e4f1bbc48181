#include "RequestHead.h"

#include <strings.h>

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

long long RequestHead::contentLength() const {
    long long length = 0;
    bool seen = false;
    for (const auto& field : headers) {
        if (strcasecmp(field.first.c_str(), "content-length") != 0) continue;
        const std::string& value = field.second;
        if (value.empty() || value.size() > 12) return -1;
        long long parsed = 0;
        for (const char c : value) {
            if (c < '0' || c > '9') return -1;
            parsed = parsed * 10 + (c - '0');
        }
        if (parsed >= (1LL << 40) || (seen && parsed != length)) return -1;
        length = parsed;
        seen = true;
    }
    return length;
}

}  // namespace net
}  // namespace quorvex
