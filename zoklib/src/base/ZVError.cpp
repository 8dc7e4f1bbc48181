#include "ZVError.h"

#include "JSONFormatter.h"
#include "StringFormatter.h"
#include "ZVErrorCode.h"

namespace quorvex {

using base::StringFormatter;
using base::Variant;

const std::string ZVError::errorCodeKey = "errorcode";
const std::string ZVErrorTimedOut::timeoutKey = "timeoutMS";
const std::string base::ASError::asCodeKey = "ascode";

const std::string& SysError::errnoKey() {
    static const std::string key = "errno";
    return key;
}

std::string ZVError::toString() const {
    return ZVErrorCodeName(m_code);
}

Variant ZVError::toVariant() const {
    Variant map;
    map[errorCodeKey] = ZVErrorCodeName(m_code);
    return map;
}

std::string ZVError::toJSON() const {
    return base::JSONFormatter(base::JSONFormatter::OmitNull).format(toVariant());
}

ZVErrorTimedOut::ZVErrorTimedOut(uint32_t timeoutMs) : ZVError(ZVErr_TimedOut), m_timeoutMs(timeoutMs) {}

std::string ZVErrorTimedOut::toString() const {
    // The time-out prints as a signed 32-bit number, as it always has.
    return StringFormatter::format("%s:timeoutMS=%d", ZVErrorCodeName(code()),
                                   static_cast<int32_t>(m_timeoutMs));
}

Variant ZVErrorTimedOut::toVariant() const {
    Variant map = ZVError::toVariant();
    map[timeoutKey] = static_cast<int64_t>(m_timeoutMs);
    return map;
}

SysError::SysError(int32_t errorNumber) : ZVError(ZVErr_SysError), m_errorNumber(errorNumber) {}

std::string SysError::toString() const {
    return StringFormatter::format("%s:errno=%d", ZVErrorCodeName(code()),
                                   static_cast<int32_t>(m_errorNumber));
}

Variant SysError::toVariant() const {
    Variant map = ZVError::toVariant();
    map[errnoKey()] = m_errorNumber;
    return map;
}

namespace base {

ASError::ASError(int32_t asCode) : ZVError(ZVErr_ASError), m_asCode(asCode) {}

std::string ASError::toString() const {
    return StringFormatter::format("%s:ascode=%d", ZVErrorCodeName(code()), m_asCode);
}

Variant ASError::toVariant() const {
    Variant map = ZVError::toVariant();
    map[asCodeKey] = static_cast<int64_t>(m_asCode);
    return map;
}

}  // namespace base
}  // namespace quorvex
