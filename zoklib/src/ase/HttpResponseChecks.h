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
