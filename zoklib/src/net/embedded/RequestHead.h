#ifndef QUORVEX_NET_REQUESTHEAD_H
#define QUORVEX_NET_REQUESTHEAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace net {

typedef std::vector<std::pair<std::string, std::string>> HeaderFields;

// How a request's body is delimited, judged from its header fields alone:
// the one reading that every server of ours applies, so that no two of them
// (nor a server and the peer it forwards to) take the same bytes for
// different requests. Chunked bodies are not read here: they are refused
// with 411, which asks the client to send a length instead.
struct BodyFraming {
    // The body's length when the request is taken; 0 without a body.
    uint64_t length = 0;
    // 0 when the request is taken, else the status that refuses it: 400 for
    // a length that is no decimal number, two that differ, or a length
    // beside a transfer coding (the two would frame the body differently);
    // 411 for a chunked body; 413 for a length above maxBody (one too long
    // for 64 bits as well); 501 for any other transfer coding.
    int status = 0;
    // Why it was refused, for the log and the error page.
    const char* reason = "";

    static BodyFraming of(const HeaderFields& headers, uint64_t maxBody);
};

// The head of one HTTP/1.x request as a client sent it: request line and
// header fields, nothing decoded. Parsing takes time linear in the text and
// keeps at most kMaxHeaders fields.
struct RequestHead {
    static constexpr size_t kMaxHeaders = 64;

    std::string method;
    std::string uri;
    std::string version;  // "1.0" or "1.1"
    HeaderFields headers;

    // "METHOD SP target SP HTTP/1.x", then "name: value" lines, each ending
    // in CRLF or LF, then an empty line; the text ends there. False for
    // anything else: no method or target, another version, a line without
    // a colon or with a name that is no token, control bytes, folded lines,
    // more than kMaxHeaders fields.
    bool parse(const char* text, size_t length);
    // The first field of that name (any case), or null.
    const std::string* header(const std::string& name) const;
    BodyFraming bodyFraming(uint64_t maxBody) const { return BodyFraming::of(headers, maxBody); }

    // Where the head in data[0, count) ends, through its empty line; 0 while
    // it is incomplete.
    static size_t headLength(const char* data, size_t count);
    // The same over a buffer that grows: scanned is how far the earlier calls
    // looked (0 at first, and again when the buffer starts anew), so that
    // each byte is looked at about once however small the pieces come.
    static size_t headLength(const char* data, size_t count, size_t& scanned);
};

}  // namespace net
}  // namespace quorvex

#endif
