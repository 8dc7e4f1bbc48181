#include "NetworkErrorCode.h"

namespace quorvex {
namespace net {

namespace {

const uint8_t U = UrlError;
const uint8_t C = ConnectError;
const uint8_t T = TimeoutError;
const uint8_t D = DnsError;
const uint8_t H = SslHandshakeError;
const uint8_t N = NetworkError;

// clang-format off
// Indexed by the CURLcode. Only resolution, connect, time-out, TLS, send and
// receive failures are told apart; everything else is a network error.
const uint8_t CURL_TABLE[] = {
    NoError, N, N, N, N,                            // 0-4
    D, D, C, N, N,                                  // 5-9: couldn't resolve proxy, host; connect
    N, N, N, N, N, N, N, N, N, N,                   // 10-19
    N, N, N, N, N, N, N, N, T, N,                   // 20-29: 28 operation timed out
    N, N, N, N, N, H, N, N, N, N,                   // 30-39: 35 TLS connect error
    N, N, N, N, N, N, N, N, N, N,                   // 40-49
    N, N, N, N, N, SendError, RecvError, N, N, N,   // 50-59
    SslCaCertError, N, N, N, N, N, N, N, N, N,      // 60-69
    N, N, N, N, N, N, N, SslCaCertFileError,        // 70-77
};
static_assert(sizeof CURL_TABLE == 78, "one entry per CURLcode 0..77");

const int32_t ASE_FIRST = -86;

// Indexed by the engine code + 86, so entry 0 serves -86 and the last 0.
const uint8_t ASE_TABLE[] = {
    H, T, C, D, T, C, U, C,     // -86 .. -79
    D, D, D, D, D, D, D, D, D,  // -78 .. -70: name resolution statuses
    C, C, C, C, C, C, C,        // -69 .. -63
    T,                          // -62 stall
    C, C, C, C,                 // -61 .. -58
    T,                          // -57 connect time-out
    C, C,                       // -56, -55
    D, T, D,                    // -54 not found, -53 lookup time-out, -52 no address
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // -51 .. -36
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,     // -35 .. -21
    ContentDecodingError,                            // -20
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // -19 .. -1
    NoError,                                                  // 0
};
static_assert(sizeof ASE_TABLE == 87, "one entry per engine code -86..0");
// clang-format on

}  // namespace

int32_t networkErrorGroup(int32_t code) {
    if (code == 0) return 0;
    if (code >= 1 && code <= 5) return 2;
    if (code == 6) return 3;
    if (code >= 7 && code <= 9) return 4;
    if (code >= 10 && code <= 12) return 5;
    return code <= 199 ? 7 : 6;
}

int32_t networkErrorFromCurlCode(int32_t curlCode) {
    const uint32_t index = static_cast<uint32_t>(curlCode);
    return index < sizeof CURL_TABLE ? CURL_TABLE[index] : int32_t(NetworkError);
}

int32_t networkErrorFromAseCode(AseErrorCode aseCode) {
    const uint32_t index = static_cast<uint32_t>(aseCode) - static_cast<uint32_t>(ASE_FIRST);
    return index < sizeof ASE_TABLE ? ASE_TABLE[index] : int32_t(NetworkError);
}

}  // namespace net
}  // namespace quorvex
