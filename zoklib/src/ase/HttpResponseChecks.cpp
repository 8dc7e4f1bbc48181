#include "HttpResponseChecks.h"

#include <cctype>
#include <limits>

namespace quorvex {
namespace ase {

namespace {

// Reads decimal digits at text[at...]; false when none or on overflow.
bool readNumber(const std::string& text, size_t& at, int64_t& value) {
    const size_t begin = at;
    value = 0;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
        const int digit = text[at] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    return at > begin;
}

void skipBlanks(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    size_t at = 0;
    skipBlanks(text, at);
    if (text.compare(at, 5, "bytes") != 0) return false;
    at += 5;
    if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return false;
    skipBlanks(text, at);
    if (!readNumber(text, at, first)) return false;
    if (at >= text.size() || text[at++] != '-') return false;
    if (!readNumber(text, at, last) || last < first) return false;
    if (at >= text.size() || text[at++] != '/') return false;
    if (at < text.size() && text[at] == '*') {
        ++at;
        total = -1;
    } else if (!readNumber(text, at, total) || total <= last) {
        return false;
    }
    skipBlanks(text, at);
    return at == text.size();
}

bool acceptsRangeResponse(int status, const ByteRange& range, const std::string& contentRange,
                          int64_t contentLength) {
    const int64_t expected = expectedLength(range);
    if (status == 200) return range.first == 0 && range.last < 0 && contentLength != 0;
    if (status != 206 || expected == -2) return false;
    int64_t first = 0, last = 0, total = 0;
    if (!parseContentRange(contentRange, first, last, total) || first != range.first) return false;
    if (range.last >= 0 && last != range.last) return false;
    return contentLength < 0 || contentLength == last - first + 1;
}

bool wholeResourceSkip(int status, const ByteRange& range, int64_t contentLength, int64_t maxSkip,
                       int64_t& before, int64_t& after) {
    before = after = 0;
    if (status != 200 || !isValidRange(range) || contentLength <= 0) return false;
    if (range.last < 0) {
        if (range.first == 0 || range.first > maxSkip || contentLength <= range.first) return false;
        before = range.first;
        return true;
    }
    if (contentLength <= range.last || contentLength - expectedLength(range) > maxSkip) return false;
    before = range.first;
    after = contentLength - 1 - range.last;
    return true;
}

bool decodeUrlHost(const std::string& host, std::string& decoded) {
    decoded.clear();
    for (size_t i = 0; i < host.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '%') {
            if (i + 2 >= host.size()) return false;
            const int high = hexValue(host[i + 1]);
            const int low = hexValue(host[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        if (c <= 0x20 || c == 0x7F) return false;
        decoded.push_back(static_cast<char>(c));
    }
    return !decoded.empty();
}

bool resolveRedirectLocation(const net::AseUrl& requestUrl, const std::string& location,
                             net::AseUrl& target) {
    if (location.empty()) return false;
    net::AseUrl resolved;
    if (!resolved.set(location) || !resolved.resolve(requestUrl)) return false;
    // Control bytes may come from the Location or from the request URL the
    // reference is resolved against; neither goes into a request line.
    for (unsigned char c : resolved.str())
        if (c < 0x20 || c == 0x7F) return false;
    for (unsigned char c : location)
        if (c < 0x20 || c == 0x7F) return false;
    std::string host;
    if (resolved.getScheme() != "http" || !decodeUrlHost(resolved.getHost(), host)) return false;
    target = resolved;
    return true;
}

}  // namespace ase
}  // namespace quorvex
