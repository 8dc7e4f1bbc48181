#ifndef QUORVEX_DEVICE_PLAYBACKDEVICEERROR_H
#define QUORVEX_DEVICE_PLAYBACKDEVICEERROR_H

#include <cstdint>
#include <string>

#include "ZVError.h"

namespace quorvex {
namespace device {

// A failure of the device layer as it travels up in a result or an error
// event: an ES status or error category, the device's own 64-bit code and
// its message. Always carries ZVErr_PlaybackDeviceError.
class PlaybackDeviceError : public ZVError {
public:
    PlaybackDeviceError(int32_t status, uint64_t deviceCode, const std::string& message);

    // "ZVErr_PlaybackDeviceError:param1=<status>,param2=<code>,param3=<message>"
    std::string toString() const override;
    // "errorcode", "iespStatusCode", "deviceSpecificErrorCode", "deviceSpecificErrorMsg".
    base::Variant toVariant() const override;

    static const std::string& statusCodeKey();
    static const std::string& deviceErrorCodeKey();
    static const std::string& deviceErrorMessageKey();

    int32_t statusCode() const { return m_statusCode; }
    // Lower-case hexadecimal with "0x", or "0" for the code 0.
    const std::string& deviceSpecificErrorCode() const { return m_deviceSpecificErrorCode; }
    const std::string& deviceSpecificErrorMsg() const { return m_deviceSpecificErrorMsg; }

private:
    const int32_t m_statusCode;
    const std::string m_deviceSpecificErrorCode;
    const std::string m_deviceSpecificErrorMsg;
};

}  // namespace device
}  // namespace quorvex

#endif
