#ifndef IVK_IVKCONTROLLERDEVICECHECKER_H
#define IVK_IVKCONTROLLERDEVICECHECKER_H

#include "IVKDeviceChecker.h"

// Every game controller is accepted.
class IVKControllerDeviceChecker : public IVKDeviceChecker {
protected:
    int t_CheckDevice(_IVKDetailDevInfo*) override { return IVK_ERR_NOT_IMPLEMENTED; }
};

#endif
