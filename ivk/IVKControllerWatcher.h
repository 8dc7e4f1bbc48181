#ifndef IVK_IVKCONTROLLERWATCHER_H
#define IVK_IVKCONTROLLERWATCHER_H

#include <string>

#include "IVKControllerTypes.h"
#include "IVKWatcher.h"

// Finds game controllers: input devices with a joystick handler whose event
// handler's node can be made; and announces the Wi-Fi gamepads its server
// reports (they never enter the candidate list).
class IVKControllerWatcher : public IVKWatcher, public IVKControllerMonitorCallback {
public:
    // root prefixes the sysfs and node paths (empty on the TV).
    explicit IVKControllerWatcher(const std::string& root = "");
    ~IVKControllerWatcher() override;
    int Create() override;
    void t_ExtraEnumerate() override {}
    void t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) override;
    void t_DeleteExtraInfo(_IVKDetailDevInfo* record) override;
    void t_OnConnected(const _IVKControllerDevInfo* info) override;
    void t_OnDisconnected(const _IVKControllerDevInfo* info) override;

    // Finds the first "event*" entry of dir, names its node and makes it;
    // 1 when the node was made.
    int m_FindEventHandlerPath(_IVKDetailDevInfo* record, const char* dir);

private:
    void m_Announce(const _IVKControllerDevInfo* info, bool connected);

    std::string m_classDir;
    std::string m_nodeDir;
};

#endif
