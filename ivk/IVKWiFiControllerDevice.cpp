#include "IVKWiFiControllerDevice.h"

#include "IVKLog.h"

int IVKWiFiControllerDevice::PlayFFEffect(int, int) {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: m_forceFeedback = NULL.");
    return IVK_ERR_FAIL;
}

int IVKWiFiControllerDevice::StopFFEffect() {
    IVK_LOG(IVK_LOG_ERROR, "ERROR: m_forceFeedback = NULL.");
    return IVK_ERR_FAIL;
}

int IVKWiFiControllerDevice::GetInputEventEx(_IVKControllerEvent* events, int& count) {
    if (m_active) return IVK_ERR_FAIL;
    if (count < 3) return IVK_ERR_INVALID_PARAM;
    return IVKControllerDevice::GetInputEventEx(events, count);
}
