#ifndef IVK_IVKCONTROLLERENTRY_H
#define IVK_IVKCONTROLLERENTRY_H

#include <mutex>
#include <string>

#include "IIVKControllerDevice.h"

class IVKControllerDeviceChecker;
class IVKControllerConnectionManager;
class IVKControllerDeviceManager;
class IVKControllerWatcher;

// The controller module of the process: loads the kernel modules, builds
// watcher, checker and both managers, starts the watcher and starts the
// Wi-Fi gamepad server for the watcher. IVK_FS_ROOT, read at creation,
// prefixes the sysfs, node, module-list and queue-key paths.
class IVKControllerEntry {
public:
    // The module, made when there is none; null when it cannot be made.
    static IVKControllerEntry* GetInstance();
    static void DeleteInstance();
    // Null while the module does not exist. Taken under the module's lock,
    // so it never reads a module being destroyed.
    static IIVKControllerDeviceManager* GetDeviceManagerInstance();

    // IVK_OK or IVK_ERR_CREATE_MANAGER (nothing left made).
    int Create();
    void Destroy();
    IIVKControllerDeviceManager* GetDeviceManager();

private:
    explicit IVKControllerEntry(const std::string& root) : m_root(root) {}
    int m_CreateWatcher();
    void m_DestroyWatcher();
    void m_StartWatchers();
    int m_CreateDeviceChecker();
    void m_DestroyDeviceChecker();
    int m_CreateConnectionManager();
    void m_DestroyConnectionManager();
    int m_CreateDeviceManager();
    void m_DestroyDeviceManager();

    IVKControllerDeviceChecker* m_checker = nullptr;
    IVKControllerConnectionManager* m_connections = nullptr;
    IVKControllerDeviceManager* m_devices = nullptr;
    IVKControllerWatcher* m_watcher = nullptr;
    std::string m_root;

    static IVKControllerEntry* m_entry;
    static bool m_flagInit;
    static std::mutex s_moduleLock;
};

#endif
