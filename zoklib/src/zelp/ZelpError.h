#ifndef QUORVEX_ZELP_ZELPERROR_H
#define QUORVEX_ZELP_ZELPERROR_H

#include <cstdint>
#include <string>

#include "ZVError.h"

namespace quorvex {
namespace zelp {

// A control-protocol transaction failed: the transaction, the control-server
// URL of the attempt and the attempt's client request id
// (ZVErr_ZELP_RequestFailed).
class ZelpError : public ZVError {
public:
    static const std::string& transactionNameKey();  // "transactionname"
    static const std::string& endpointKey();         // "endpoint"

    ZelpError(const std::string& transactionName, const std::string& endpoint,
              const std::string& clientReqId);

    std::string toString() const override;
    base::Variant toVariant() const override;

    const std::string transactionName;
    const std::string endpoint;
    const std::string clientReqId;
};

// The server answered with an error element (ZVErr_ZELP_ResponseFailed).
class ZelpServerError : public ZVError {
public:
    static const std::string& actionIdKey();  // "actionid"
    static const std::string& zelpErrKey();   // "zelperr"

    ZelpServerError(int32_t actionId, uint32_t zelpErr);

    std::string toString() const override;
    base::Variant toVariant() const override;

    const int32_t actionId;
    const uint32_t zelpErr;
};

// The server answered with plain text that reads as its time, an action, an
// error code and a reason (ZVErr_ZELP_ParseablePlainTextResponse).
class ZelpParseablePlainTextError : public ZVError {
public:
    ZelpParseablePlainTextError(int64_t serverTime, int32_t actionId, uint32_t serverErrorCode,
                                uint32_t reasonCode);

    std::string toString() const override;
    base::Variant toVariant() const override;

    const int64_t serverTime;
    const int32_t actionId;
    const uint32_t serverErrorCode;
    const uint32_t reasonCode;
};

}  // namespace zelp
}  // namespace quorvex

#endif
