#ifndef IVK_IVKCONTROLLERENTRY_H
#define IVK_IVKCONTROLLERENTRY_H

#include <mutex>
#include <string>

#include "IIVKControllerDevice.h"
#include "IVKModuleEntry.h"

// The controller module of the process: loads the kernel modules, builds
// watcher, checker and both managers, starts the watcher and has it keep the
// Wi-Fi gamepad server. IVK_FS_ROOT, read at creation,
// prefixes the sysfs, node, module-list and queue-key paths.
class IVKControllerEntry : public IVKModuleEntry {
public:
    // The module, made when there is none; null when it cannot be made.
    static IVKControllerEntry* GetInstance();
    static void DeleteInstance();
    // Null while the module does not exist. Taken under the module's lock,
    // so it never reads a module being destroyed.
    static IIVKControllerDeviceManager* GetDeviceManagerInstance();

    IIVKControllerDeviceManager* GetDeviceManager();

private:
    explicit IVKControllerEntry(const std::string& root);
    IVKWatcher* t_NewWatcher() override;
    IVKDeviceChecker* t_NewDeviceChecker() override;
    IVKConnectionManager* t_NewConnectionManager() override;
    IVKDeviceManager* t_NewDeviceManager() override;
    void t_WatcherCreated() override;
    void t_PipelineBuilt() override;
    void t_ManagersDestroyed() override;

    std::string m_root;

    static IVKControllerEntry* m_entry;
    static std::mutex s_moduleLock;
};

#endif
