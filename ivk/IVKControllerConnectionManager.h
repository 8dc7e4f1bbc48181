#ifndef IVK_IVKCONTROLLERCONNECTIONMANAGER_H
#define IVK_IVKCONTROLLERCONNECTIONMANAGER_H

#include "IVKConnectionManager.h"

// The controller module's connection manager: event-device connectors for
// wired controllers, queue connectors for Wi-Fi gamepads.
class IVKControllerConnectionManager : public IVKConnectionManager {
public:
    IVKConnector* t_NewConnector(_IVKDetailDevInfo* record) override;
};

#endif
