#include "CurlResultCodes.h"

#include <cerrno>
#include <memory>

#include "CurlError.h"
#include "ZVError.h"

namespace quorvex {
namespace net {

namespace {

// The entry that the failure puts beneath its codes.
enum Detail { CURL_DETAIL, TIMEOUT_DETAIL };

struct Row {
    CURLcode result;
    Detail detail;
    uint32_t codes[2];  // pushed in order; 0 ends the list
};

// clang-format off
const Row STREAM_ROWS[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, CURL_DETAIL, {ZVErr_BadParameter, 0}},
    {CURLE_URL_MALFORMAT, CURL_DETAIL, {ZVErr_BadParameter, 0}},
    {CURLE_BAD_FUNCTION_ARGUMENT, CURL_DETAIL, {ZVErr_BadParameter, 0}},
    {CURLE_COULDNT_RESOLVE_PROXY, CURL_DETAIL, {ZVErr_NotFound, ZVErr_NetworkError}},
    {CURLE_COULDNT_RESOLVE_HOST, CURL_DETAIL, {ZVErr_NotFound, ZVErr_NetworkError}},
    {CURLE_PARTIAL_FILE, CURL_DETAIL, {ZVErr_ConnReset, ZVErr_NetworkError}},
    {CURLE_OUT_OF_MEMORY, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_HTTP_POST_ERROR, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_FUNCTION_NOT_FOUND, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_INTERFACE_FAILED, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_ENGINE_NOTFOUND, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_ENGINE_SETFAILED, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_CERTPROBLEM, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_CIPHER, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_ENGINE_INITFAILED, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_SSL_CACERT_BADFILE, CURL_DETAIL, {ZVErr_Internal, ZVErr_NetworkError}},
    {CURLE_OPERATION_TIMEDOUT, TIMEOUT_DETAIL, {ZVErr_NetworkError, 0}},
    {CURLE_SSL_CONNECT_ERROR, CURL_DETAIL, {ZVErr_SSLFailure, ZVErr_NetworkError}},
    // An untrusted chain and a wrong host name both end here; the code that
    // older libraries gave the chain alone is unused now, kept untrusted.
    {CURLE_OBSOLETE51, CURL_DETAIL, {ZVErr_SSLUntrusted, ZVErr_NetworkError}},
    {CURLE_PEER_FAILED_VERIFICATION, CURL_DETAIL, {ZVErr_SSLUntrusted, ZVErr_NetworkError}},
    {CURLE_SSL_ISSUER_ERROR, CURL_DETAIL, {ZVErr_SSLUntrusted, ZVErr_NetworkError}},
    {CURLE_GOT_NOTHING, CURL_DETAIL, {ZVErr_NetworkError, 0}},
    // A connection reset or broken while the exchange runs is the network's
    // failure like a partial file: callers that retry network errors must
    // see it as one.
    {CURLE_SEND_ERROR, CURL_DETAIL, {ZVErr_ConnReset, ZVErr_NetworkError}},
    {CURLE_RECV_ERROR, CURL_DETAIL, {ZVErr_ConnReset, ZVErr_NetworkError}},
};
// clang-format on

// A failed connect: the system error beneath these.
struct ErrnoRow {
    int error;
    bool timedOut;  // a time-out entry next
    uint32_t code;  // then this code, unless 0
};

const ErrnoRow ERRNO_ROWS[] = {
    {EINTR, false, ZVErr_Interrupted},
    {ENETUNREACH, false, ZVErr_HostUnreachable},
    {EHOSTUNREACH, false, ZVErr_HostUnreachable},
    {ECONNRESET, false, ZVErr_ConnReset},
    {ETIMEDOUT, true, 0},
    {ECONNREFUSED, false, ZVErr_ConnRefused},
    {EINPROGRESS, false, ZVErr_ConnRefused},
};

ZVErr withEntry(const std::shared_ptr<ZVError>& entry) {
    ZVErr error;
    error.pushError(entry);
    return error;
}

ZVErr connectError(CURLcode errnoQuery, long osErrno, uint32_t elapsedMs) {
    if (errnoQuery != CURLE_OK)
        return withEntry(std::make_shared<CurlError>(errnoQuery)).push(ZVErr_Internal);
    if (osErrno == 0) return ZVErr(ZVErr_NetworkError);
    ZVErr error = withEntry(std::make_shared<SysError>(static_cast<int32_t>(osErrno)));
    for (const ErrnoRow& row : ERRNO_ROWS) {
        if (row.error != osErrno) continue;
        if (row.timedOut) error.pushError(std::make_shared<ZVErrorTimedOut>(elapsedMs));
        if (row.code != 0) error.push(row.code);
        return error.push(ZVErr_NetworkError);
    }
    return error.push(ZVErr_Internal).push(ZVErr_NetworkError);
}

}  // namespace

ZVErr curlTransferError(CURLcode result, CURLcode errnoQuery, long osErrno, uint32_t elapsedMs) {
    if (result == CURLE_COULDNT_CONNECT) return connectError(errnoQuery, osErrno, elapsedMs);
    ZVErr error = withEntry(std::make_shared<CurlError>(result));
    for (const Row& row : STREAM_ROWS) {
        if (row.result != result) continue;
        if (row.detail == TIMEOUT_DETAIL) error.pushError(std::make_shared<ZVErrorTimedOut>(elapsedMs));
        for (uint32_t code : row.codes) {
            if (code != 0) error.push(code);
        }
        return error;
    }
    return error.push(ZVErr_Bad);
}

AseErrorCode curlCodeToEngineError(CURLcode result) {
    switch (result) {
        case CURLE_OK:
            return AS_NO_ERROR;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return AS_CONNECTION_FAILED;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return AS_DNS_NO_ADDRESS;
        case CURLE_OPERATION_TIMEDOUT:
            return AS_CURL_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_OBSOLETE51:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return AS_TLS_FAILURE;
        default:
            return AS_UNKNOWN_ERROR;
    }
}

}  // namespace net
}  // namespace quorvex
