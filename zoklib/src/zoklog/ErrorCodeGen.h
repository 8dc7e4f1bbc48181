#ifndef QUORVEX_ZOKLOG_ERRORCODEGEN_H
#define QUORVEX_ZOKLOG_ERRORCODEGEN_H

#include <cstdint>
#include <string>

#include "ZVErr.h"

namespace quorvex {
namespace zoklog {

// The dotted failure code of a failed playback and its name, such as
// 1.8.1010 with ZelpAuthorizationFailed.NoAction.1010. The service reads
// both, so every segment and the order of the tests are fixed. Stateless;
// any thread may call.
class ErrorCodeGen {
public:
    // Classifies the error by the codes on its detail stack. serverError is
    // the control server's error number (0 or less: none). The time-out
    // becomes -1, or the time-out of a timed-out request; the device error
    // code and message are written only for a device-reported failure.
    static void getPlaybackFailureCode(const ZVErr& error, int32_t serverError, std::string& code,
                                       std::string& name, int32_t& timeout, std::string& deviceErrorCode,
                                       std::string& deviceErrorMessage);

    // Classifies a streaming failure by its adaptive-streaming code and the
    // playback's last network and HTTP failures (times on the monotonic
    // clock in ms).
    static void getStreamingFailureCode(int32_t aseCode, int32_t networkErrorCode,
                                        const std::string& networkErrorText, uint64_t networkErrorTime,
                                        int32_t httpStatus, uint64_t httpErrorTime, std::string& code,
                                        std::string& name);
};

}  // namespace zoklog
}  // namespace quorvex

#endif
