#ifndef QUORVEX_NET_CURLHEADERLINE_H
#define QUORVEX_NET_CURLHEADERLINE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// The response header lines that curl hands to a header callback, one at a
// time with their line break, as the server sent them.
class CurlHeaderLine {
public:
    // Splits "name: value" at the first ':'. The value loses the blanks
    // (space, tab, CR, LF, VT, FF) at both ends; so does the name when
    // trimName is set, else it is kept as written. False for a line without
    // ':' (status lines, the empty line), an empty line, or one that begins
    // with a zero byte.
    static bool split(const char* data, size_t length, bool trimName, std::string& name, std::string& value);

    // Whether the name is "Content-Length" in any letter case.
    static bool isContentLength(const std::string& name);
    // A Content-Length value: decimal digits only; a value beyond 64 bits
    // reads as UINT64_MAX. False for anything else.
    static bool parseLength(const std::string& value, uint64_t& length);
    // The status of a status line ("HTTP/1.1 200 OK"), which begins each
    // response of a transfer (interim, redirected, final). False for any
    // other line.
    static bool parseStatus(const char* data, size_t length, int& status);
    // Whether a response with the status has a body to a request of its
    // method: an answer to HEAD, 1xx, 204 and 304 never have one, whatever
    // length they state.
    static bool hasBody(int status, bool head);
};

}  // namespace net
}  // namespace quorvex

#endif
