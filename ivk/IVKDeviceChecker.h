#ifndef IVK_IVKDEVICECHECKER_H
#define IVK_IVKDEVICECHECKER_H

#include "IVKTypes.h"

// Decides whether an announced device may be used.
class IVKDeviceChecker {
public:
    virtual ~IVKDeviceChecker() {}
    int Create() { return IVK_OK; }
    void Destroy() {}
    // 0 accepts the device, anything else refuses it; a checker that does
    // not implement the check accepts.
    int CheckDevice(_IVKDetailDevInfo* record) {
        const int result = t_CheckDevice(record);
        return result == IVK_ERR_NOT_IMPLEMENTED ? IVK_OK : result;
    }

protected:
    virtual int t_CheckDevice(_IVKDetailDevInfo* record) = 0;
};

#endif
