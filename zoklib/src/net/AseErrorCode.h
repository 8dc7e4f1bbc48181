#ifndef QUORVEX_NET_ASEERRORCODE_H
#define QUORVEX_NET_ASEERRORCODE_H

#include <cstdint>

namespace quorvex {
namespace net {

// The streaming engine's error codes, which socket-level network code
// returns: 0 is success, every failure is negative. These are the codes the
// network stack produces or receives; a failed name lookup passes on the
// lookup's own status (see DnsManager).
typedef int32_t AseErrorCode;

enum : AseErrorCode {
    AS_NO_ERROR = 0,
    AS_UNKNOWN_ERROR = -1,
    AS_NOT_CREATED = -2,
    AS_NOT_FOUND = -3,
    // A lookup or connect is under way or the socket would block; callers
    // treat it as success in progress.
    AS_IN_PROGRESS = -11,
    AS_CURL_TIMEOUT = -13,
    AS_CURL_SETUP_FAILED = -18,
    AS_SOCKET_SETUP_FAILED = -50,
    AS_DNS_NO_ADDRESS = -52,
    AS_NOT_CONNECTED = -55,
    AS_SOCKET_ERROR = -56,
    AS_CONNECT_TIMEOUT = -57,
    AS_CONNECTION_REFUSED = -58,
    AS_NETWORK_UNREACHABLE = -59,
    AS_CONNECTION_RESET = -60,
    AS_CONNECTION_CLOSED = -61,
    AS_STALL_TIMEOUT = -62,
    AS_RESPONSE_UNPARSEABLE = -63,
    AS_BAD_URL = -80,
    AS_CONNECTION_FAILED = -81,
    AS_HTTP_CONNECT_TIMEOUT = -82,
    AS_TOO_MANY_REDIRECTS = -84,
    AS_REQUEST_TIMEOUT = -85,
    AS_TLS_FAILURE = -86,
    AS_RESPONSE_MALFORMED = -87,
};

}  // namespace net
}  // namespace quorvex

#endif
