#ifndef QUORVEX_NET_CURLRESULTCODES_H
#define QUORVEX_NET_CURLRESULTCODES_H

#include <curl/curl.h>

#include <cstdint>

#include "AseErrorCode.h"
#include "ZVErr.h"

namespace quorvex {
namespace net {

// How the network stack reads libcurl's easy-interface results. Both tables
// are keyed by curl's names, so they hold for the libcurl they are built
// with; results without a row (including every result added after
// CURLE_SSL_ISSUER_ERROR) take the "other" row.

// The outcome of an HTTP stream's failed transfer: a CurlError (or, for a
// failed connect with a known system error, a SysError) under the code that
// callers compare, usually ZVErr_NetworkError. For CURLE_COULDNT_CONNECT the
// caller passes the result of its CURLINFO_OS_ERRNO query and the number it
// read; elapsedMs fills the time-out entries.
ZVErr curlTransferError(CURLcode result, CURLcode errnoQuery, long osErrno, uint32_t elapsedMs);

// The streaming-engine code of a service-thread transfer's result: -81
// connection failures, -52 resolution, -13 time-out, -86 TLS, -1 others.
AseErrorCode curlCodeToEngineError(CURLcode result);

}  // namespace net
}  // namespace quorvex

#endif
