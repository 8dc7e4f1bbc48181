#include "IVKControllerConnectionManager.h"

#include "IVKControllerConnector.h"
#include "IVKWiFiControllerConnector.h"

IVKConnector* IVKControllerConnectionManager::t_NewConnector(_IVKDetailDevInfo* record) {
    if (record->subType == IVK_SUBTYPE_WIFI_GAMEPAD) return new IVKWiFiControllerConnector(record);
    return new IVKControllerConnector(record);
}
