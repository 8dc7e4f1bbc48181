#include "ConvertASError.h"

#include <memory>

#include "Log.h"
#include "TraceArea.h"
#include "ZVError.h"

namespace quorvex {

namespace {

// A time-out of the engine's own, which becomes a time-out detail.
constexpr int AS_TIMEOUT = -13;

struct Row {
    int first;
    int last;
    uint32_t code;
};

// Streaming codes from first down to last, inclusive; codes between the
// rows are not known.
// clang-format off
const Row ROWS[] = {
    {-1, -1, ZVErr_Bad},
    {-2, -2, ZVErr_NoMemory},
    {-3, -3, ZVErr_NotFound},
    {-4, -4, ZVErr_BadParameter},
    {-5, -5, ZVErr_NotAllowed},
    {-6, -6, ZVErr_DeadLock},
    {-7, -7, ZVErr_InvalidAccess},
    {-9, -9, ZVErr_NotImplemented},
    {-10, -12, ZVErr_Pending},
    {-13, -13, ZVErr_TimedOut},
    {-14, -14, ZVErr_Interrupted},
    {-50, -52, ZVErr_NetworkError},
    {-53, -53, ZVErr_DNSTimedOut},
    {-54, -54, ZVErr_NotFound},
    {-55, -55, ZVErr_ConnRefused},
    {-56, -56, ZVErr_NetworkError},
    {-57, -57, ZVErr_TimedOut},
    {-58, -58, ZVErr_ConnRefused},
    {-59, -59, ZVErr_DNSTimedOut},
    {-60, -61, ZVErr_ConnReset},
    {-62, -62, ZVErr_TimedOut},
    {-63, -67, ZVErr_HTTPErrorCode},
    {-150, -150, ZVErr_NetworkError},
    {-151, -151, ZVErr_MC_HttpClientError},
    {-152, -152, ZVErr_MC_HttpServerError},
    {-153, -153, ZVErr_TimedOut},
    {-155, -155, ZVErr_NetworkError},
    {-157, -157, ZVErr_HTTPErrorCode},
};
// clang-format on

// The runtime code of a known failure code, else 0.
uint32_t runtimeCode(int asErrorCode) {
    for (const Row& row : ROWS)
        if (asErrorCode <= row.first && asErrorCode >= row.last) return row.code;
    return 0;
}

}  // namespace

ZVErr convertASError(int asErrorCode) {
    if (asErrorCode == 0) return ZVErr();
    ZVErr error;
    error.pushError(std::make_shared<base::ASError>(asErrorCode));
    if (asErrorCode == AS_TIMEOUT) return error.pushError(std::make_shared<ZVErrorTimedOut>(0));
    const uint32_t code = runtimeCode(asErrorCode);
    if (code != 0) return error.push(code);
    base::Log::warn(TRACE_MEDIACONTROL, "convertASError unhandled %d", asErrorCode);
    return error.push(ZVErr_Bad);
}

}  // namespace quorvex
