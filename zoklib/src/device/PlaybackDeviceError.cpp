#include "PlaybackDeviceError.h"

#include <cinttypes>

#include "StringFormatter.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace device {

namespace {
std::string codeText(uint64_t code) {
    return code == 0 ? std::string("0") : base::StringFormatter::format("0x%" PRIx64, code);
}
}  // namespace

PlaybackDeviceError::PlaybackDeviceError(int32_t status, uint64_t deviceCode, const std::string& message)
    : ZVError(ZVErr_PlaybackDeviceError),
      m_statusCode(status),
      m_deviceSpecificErrorCode(codeText(deviceCode)),
      m_deviceSpecificErrorMsg(message) {}

const std::string& PlaybackDeviceError::statusCodeKey() {
    static const std::string key = "iespStatusCode";
    return key;
}
const std::string& PlaybackDeviceError::deviceErrorCodeKey() {
    static const std::string key = "deviceSpecificErrorCode";
    return key;
}
const std::string& PlaybackDeviceError::deviceErrorMessageKey() {
    static const std::string key = "deviceSpecificErrorMsg";
    return key;
}

std::string PlaybackDeviceError::toString() const {
    return base::StringFormatter::format("%s:param1=%d,param2=%s,param3=%s", ZVErrorCodeName(code()),
                                         m_statusCode, m_deviceSpecificErrorCode.c_str(),
                                         m_deviceSpecificErrorMsg.c_str());
}

base::Variant PlaybackDeviceError::toVariant() const {
    base::Variant map;
    const char* name = ZVErrorCodeName(code());
    map[errorCodeKey] = (name && *name) ? base::Variant(name) : base::Variant();
    map[statusCodeKey()] = static_cast<int64_t>(m_statusCode);
    map[deviceErrorCodeKey()] = m_deviceSpecificErrorCode;
    map[deviceErrorMessageKey()] = m_deviceSpecificErrorMsg;
    return map;
}

}  // namespace device
}  // namespace quorvex
