#include "CurlHeaderLine.h"

#include <strings.h>

namespace quorvex {
namespace net {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    return std::string(begin, end);
}

}  // namespace

bool CurlHeaderLine::split(const char* data, size_t length, bool trimName, std::string& name,
                           std::string& value) {
    if (data == nullptr || length == 0 || data[0] == '\0') return false;
    const char* end = data + length;
    const char* colon = data;
    while (colon < end && *colon != ':') ++colon;
    if (colon == end) return false;
    name = trimName ? trimmed(data, colon) : std::string(data, colon);
    value = trimmed(colon + 1, end);
    return true;
}

bool CurlHeaderLine::isContentLength(const std::string& name) {
    return name.size() == 14 && strcasecmp(name.c_str(), "Content-Length") == 0;
}

bool CurlHeaderLine::parseLength(const std::string& value, uint64_t& length) {
    if (value.empty()) return false;
    const uint64_t most = UINT64_MAX;
    uint64_t parsed = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        parsed = parsed > (most - digit) / 10 ? most : parsed * 10 + digit;
    }
    length = parsed;
    return true;
}

bool CurlHeaderLine::parseStatus(const char* data, size_t length, int& status) {
    static const char kPrefix[] = "HTTP/";
    const size_t prefix = sizeof kPrefix - 1;
    if (data == nullptr || length < prefix || strncasecmp(data, kPrefix, prefix) != 0) return false;
    const char* end = data + length;
    const char* cursor = data + prefix;
    while (cursor < end && *cursor != ' ') ++cursor;
    while (cursor < end && *cursor == ' ') ++cursor;
    int parsed = 0;
    int digits = 0;
    for (; cursor < end && digits < 3 && *cursor >= '0' && *cursor <= '9'; ++cursor, ++digits)
        parsed = parsed * 10 + (*cursor - '0');
    if (digits != 3) return false;
    status = parsed;
    return true;
}

bool CurlHeaderLine::hasBody(int status, bool head) {
    return !head && status >= 200 && status != 204 && status != 304;
}

}  // namespace net
}  // namespace quorvex
