#ifndef IVK_IVKAUDIOINPUTCONNECTIONMANAGER_H
#define IVK_IVKAUDIOINPUTCONNECTIONMANAGER_H

#include "IVKConnectionManager.h"

// The audio-input module's connection manager: one capture connector per
// accepted sound card or virtual device.
class IVKAudioInputConnectionManager : public IVKConnectionManager {
public:
    IVKConnector* t_NewConnector(_IVKDetailDevInfo* record) override;
    // The order-th connector (from 0) of the device holding the right:
    // IVK_OK, IVK_ERR_INVALID_PARAM for a negative order, or IVK_ERR_FAIL
    // (info zero-filled).
    int GetEnabledDeviceInfo(_IVKDevInfo& info, int order);
};

#endif
