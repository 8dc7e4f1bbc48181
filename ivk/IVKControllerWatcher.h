#ifndef IVK_IVKCONTROLLERWATCHER_H
#define IVK_IVKCONTROLLERWATCHER_H

#include <mutex>
#include <string>

#include "IVKControllerTypes.h"
#include "IVKWatcher.h"

// Finds game controllers: input devices with a joystick handler whose event
// handler's node can be made; and announces the Wi-Fi gamepads its server
// reports (they never enter the candidate list). The server is the Wi-Fi
// pads' own: one that cannot start (its port or queue held by another
// program) leaves the wired controllers as they are and is tried again at
// every pass until it starts; one that stops hearing pads (its queue gone)
// is made again the same way.
class IVKControllerWatcher : public IVKWatcher, public IVKControllerMonitorCallback {
public:
    // root prefixes the sysfs and node paths (empty on the TV).
    explicit IVKControllerWatcher(const std::string& root = "");
    ~IVKControllerWatcher() override;
    int Create() override;
    // Tries the pass's work on the Wi-Fi pads' server.
    void t_ExtraEnumerate() override;
    void t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) override;
    void t_DeleteExtraInfo(_IVKDetailDevInfo* record) override;
    void t_OnConnected(const _IVKControllerDevInfo* info) override;
    void t_OnDisconnected(const _IVKControllerDevInfo* info) override;

    // Finds the first "event*" entry of dir, names its node and makes it;
    // 1 when the node was made.
    int m_FindEventHandlerPath(_IVKDetailDevInfo* record, const char* dir);

    // Starts the Wi-Fi pads' server for this watcher; when it cannot start,
    // says so (an error line) and keeps trying at each pass. True when it
    // runs now.
    bool StartGamepadServer();
    // Stops the server and the tries, before the watcher's subscribers go.
    void StopGamepadServer();

private:
    void m_Announce(const _IVKControllerDevInfo* info, bool connected);
    // One try to start the server (its own lines left out when quiet).
    bool m_TryGamepadServer(bool quiet);

    // Serialises the tries with the server's stop.
    std::mutex m_serverLock;
    bool m_keepServer = false;
    unsigned long m_serverTries = 0;

    std::string m_classDir;
    std::string m_nodeDir;
};

#endif
