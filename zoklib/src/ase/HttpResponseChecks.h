#ifndef QUORVEX_ASE_HTTPRESPONSECHECKS_H
#define QUORVEX_ASE_HTTPRESPONSECHECKS_H

#include <cstdint>
#include <string>

#include "AseUrl.h"
#include "ByteRange.h"

namespace quorvex {
namespace ase {

// The checks the downloaders make on what a server or a manifest hands them
// before a byte is stored or a connection opened. Pure functions, so they
// can be tested and fuzzed alone.

// "bytes <first>-<last>/<complete length or *>" (RFC 9110 14.4), blanks
// around the unit allowed; false for anything else, an unsatisfied-range
// form included, or last before first.
bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total);

// Whether a response to a request for range may be stored: a 206 whose
// Content-Range starts at the requested byte (and ends at the requested last
// byte of a closed range) with a body of that many bytes when its length is
// known, or a 200 to an open request from byte 0 (the whole resource).
// contentLength is -1 when unknown.
bool acceptsRangeResponse(int status, const ByteRange& range, const std::string& contentRange,
                          int64_t contentLength);

// A server that ignores Range answers an open request from a later byte
// with "200 OK" and the whole resource. The bytes to read past before the
// requested range begins: range.first, when the body's length is known and
// holds more than that, and range.first is at most maxSkip; -1 when the
// answer cannot serve the request (any other status, a closed range, one
// from byte 0, an unknown length or one too far to read past).
int64_t wholeResourceSkip(int status, const ByteRange& range, int64_t contentLength, int64_t maxSkip);

// The default of that limit ("wholeResourceSkipLimit"): a small file of
// such a server plays, read again from its start for each range that does
// not follow on; a later range of a larger one is refused rather than read
// through.
constexpr int64_t kDefaultWholeResourceSkipLimit = 4 << 20;

// The host of a URL, percent-decoded (RFC 3986 2.1): false for a bad escape
// or a decoded NUL, control byte, blank or an empty host.
bool decodeUrlHost(const std::string& host, std::string& decoded);

// The target of a "Location" answer to a request for requestUrl, resolved
// per RFC 3986 against it: false when the text is empty, does not parse, or
// names anything but a plain http URL with a usable host.
bool resolveRedirectLocation(const net::AseUrl& requestUrl, const std::string& location, net::AseUrl& target);

}  // namespace ase
}  // namespace quorvex

#endif
