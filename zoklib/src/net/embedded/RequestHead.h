#ifndef QUORVEX_NET_REQUESTHEAD_H
#define QUORVEX_NET_REQUESTHEAD_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace net {

// The head of one HTTP/1.x request as a client sent it: request line and
// header fields, nothing decoded. Parsing takes time linear in the text and
// keeps at most kMaxHeaders fields.
struct RequestHead {
    static constexpr size_t kMaxHeaders = 64;

    std::string method;
    std::string uri;
    std::string version;  // "1.0" or "1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    // "METHOD SP target SP HTTP/1.x", then "name: value" lines, each ending
    // in CRLF or LF, then an empty line; the text ends there. False for
    // anything else: no method or target, another version, a line without
    // a colon or with a name that is no token, control bytes, folded lines,
    // more than kMaxHeaders fields.
    bool parse(const char* text, size_t length);
    // The first field of that name (any case), or null.
    const std::string* header(const std::string& name) const;
    // The body length that Content-Length gives: 0 without one, -1 when it
    // is no decimal number below 2^40 or two disagree.
    long long contentLength() const;

    // Where the head in data[0, count) ends, through its empty line; 0 while
    // it is incomplete.
    static size_t headLength(const char* data, size_t count);
};

}  // namespace net
}  // namespace quorvex

#endif
