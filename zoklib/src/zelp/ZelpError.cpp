#include "ZelpError.h"

#include "StringFormatter.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace zelp {

using base::StringFormatter;
using base::Variant;

const std::string& ZelpError::transactionNameKey() {
    static const std::string key = "transactionname";
    return key;
}

const std::string& ZelpError::endpointKey() {
    static const std::string key = "endpoint";
    return key;
}

ZelpError::ZelpError(const std::string& transactionName, const std::string& endpoint,
                     const std::string& clientReqId)
    : ZVError(ZVErr_ZELP_RequestFailed),
      transactionName(transactionName),
      endpoint(endpoint),
      clientReqId(clientReqId) {}

std::string ZelpError::toString() const {
    return StringFormatter::format("%s:transaction=%s,endpoint=%s,clientreqid=%s", ZVErrorCodeName(code()),
                                   transactionName.c_str(), endpoint.c_str(), clientReqId.c_str());
}

Variant ZelpError::toVariant() const {
    Variant map = ZVError::toVariant();
    map[transactionNameKey()] = transactionName;
    map[endpointKey()] = endpoint;
    map["clientreqid"] = clientReqId;
    return map;
}

const std::string& ZelpServerError::actionIdKey() {
    static const std::string key = "actionid";
    return key;
}

const std::string& ZelpServerError::zelpErrKey() {
    static const std::string key = "zelperr";
    return key;
}

ZelpServerError::ZelpServerError(int32_t actionId, uint32_t zelpErr)
    : ZVError(ZVErr_ZELP_ResponseFailed), actionId(actionId), zelpErr(zelpErr) {}

std::string ZelpServerError::toString() const {
    // 32-bit fields print signed, as the records always have.
    return StringFormatter::format("%s:actionid=%d,zelperr=%d", ZVErrorCodeName(code()), actionId,
                                   static_cast<int32_t>(zelpErr));
}

Variant ZelpServerError::toVariant() const {
    Variant map = ZVError::toVariant();
    map[actionIdKey()] = static_cast<int64_t>(actionId);
    map[zelpErrKey()] = static_cast<int64_t>(zelpErr);
    return map;
}

ZelpParseablePlainTextError::ZelpParseablePlainTextError(int64_t serverTime, int32_t actionId,
                                                         uint32_t serverErrorCode, uint32_t reasonCode)
    : ZVError(ZVErr_ZELP_ParseablePlainTextResponse),
      serverTime(serverTime),
      actionId(actionId),
      serverErrorCode(serverErrorCode),
      reasonCode(reasonCode) {}

std::string ZelpParseablePlainTextError::toString() const {
    return StringFormatter::format("%s:serverTime=%lld,actionId=%d,serverErrorCode=%d,reasonCode=%d",
                                   ZVErrorCodeName(code()), static_cast<long long>(serverTime), actionId,
                                   static_cast<int32_t>(serverErrorCode), static_cast<int32_t>(reasonCode));
}

Variant ZelpParseablePlainTextError::toVariant() const {
    Variant map = ZVError::toVariant();
    map["serverTime"] = static_cast<int64_t>(serverTime);
    map["actionId"] = static_cast<int64_t>(actionId);
    map["serverErrorCode"] = static_cast<int64_t>(serverErrorCode);
    map["reasonCode"] = static_cast<int64_t>(reasonCode);
    return map;
}

}  // namespace zelp
}  // namespace quorvex
