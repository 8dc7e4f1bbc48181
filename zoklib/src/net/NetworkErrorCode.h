#ifndef QUORVEX_NET_NETWORKERRORCODE_H
#define QUORVEX_NET_NETWORKERRORCODE_H

#include <cstdint>

#include "AseErrorCode.h"

namespace quorvex {
namespace net {

// What went wrong beneath HTTP on one transfer, as script code receives it.
// Each transport reduces its own failure codes to this one set.
enum NetworkErrorCode : int32_t {
    NoError = 0,
    UrlError = 3,
    ConnectError = 4,
    TimeoutError = 5,
    DnsError = 6,
    SslHandshakeError = 7,
    SslCaCertError = 8,
    SslCaCertFileError = 9,
    SendError = 13,
    RecvError = 14,
    ContentDecodingError = 15,
    NetworkError = 16,
};

// The coarser group reported beside a code: 0, or 2 to 7 (never 1).
int32_t networkErrorGroup(int32_t networkErrorCode);

// Translates a libcurl easy-interface result (a CURLcode); codes outside the
// table give NetworkError.
int32_t networkErrorFromCurlCode(int32_t curlCode);

// Translates a streaming-engine error code; codes outside -86..0 give
// NetworkError.
int32_t networkErrorFromAseCode(AseErrorCode aseCode);

}  // namespace net
}  // namespace quorvex

#endif
