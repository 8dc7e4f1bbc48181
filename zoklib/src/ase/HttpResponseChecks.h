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

// A server that ignores Range answers "200 OK" with the whole resource. When
// its length is known and the body holds the requested range, the answer
// serves it: true, with the bytes to read past before the range (its first
// byte) and after it (the rest of the body past a closed range's last byte,
// which belongs to this answer and not to the next one on the connection).
// An open range is read to the body's end, so only what lies before it
// counts against maxSkip; for a closed range both sides do. False for any
// other status, an open range from byte 0 (acceptsRangeResponse's), an
// unknown length, a body that ends before the range does, or more to read
// past than maxSkip.
bool wholeResourceSkip(int status, const ByteRange& range, int64_t contentLength, int64_t maxSkip,
                       int64_t& before, int64_t& after);

// The default of that limit ("wholeResourceSkipLimit"): a small file of
// such a server plays, read again whole for each range that does not follow
// on; a range of a larger one is refused rather than read through.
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
