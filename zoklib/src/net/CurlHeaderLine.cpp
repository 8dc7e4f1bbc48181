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

}  // namespace net
}  // namespace quorvex
