#include "IVKWiFiControllerDevice.h"

int IVKWiFiControllerDevice::GetInputEventEx(_IVKControllerEvent* events, int& count) {
    if (m_active) return IVK_ERR_FAIL;
    if (count < 3) return IVK_ERR_INVALID_PARAM;
    return IVKControllerDevice::GetInputEventEx(events, count);
}
