#include "IVKControllerConnectionManager.h"

#include "IVKControllerConnector.h"
#include "IVKLog.h"

IVKConnector* IVKControllerConnectionManager::t_NewConnector(_IVKDetailDevInfo* record) {
    if (record->subType == IVK_SUBTYPE_WIFI_GAMEPAD) {
        // The Wi-Fi gamepad connector is not part of this build yet.
        IVK_LOG(IVK_LOG_ERROR, "ERROR: no connector for Wi-Fi gamepad [%s].", record->uid);
        return nullptr;
    }
    return new IVKControllerConnector(record);
}
