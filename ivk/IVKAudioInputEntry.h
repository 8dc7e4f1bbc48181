#ifndef IVK_IVKAUDIOINPUTENTRY_H
#define IVK_IVKAUDIOINPUTENTRY_H

#include <mutex>
#include <string>

#include "IIVKAudioInputDevice.h"
#include "IVKAudioInputSettings.h"
#include "IVKModuleEntry.h"

// The audio-input module of the process: loads the sound kernel modules,
// builds watcher, checker and both managers and starts the watcher.
// IVK_FS_ROOT, read at creation, prefixes the sysfs, node and module-list
// paths; the maker's ids come from IVKAudioInputSettings::FromEnvironment.
class IVKAudioInputEntry : public IVKModuleEntry {
public:
    // The module, made when there is none; null when it cannot be made.
    static IVKAudioInputEntry* GetInstance();
    static void DeleteInstance();
    // Null while the module does not exist; taken under the module's lock.
    static IIVKAudioInputDeviceManager* GetDeviceManagerInstance();
    // Makes the module when there is none, then adds or removes the virtual
    // device of that name, all under the module's lock (a concurrent
    // destruction never frees the module in between). False when the
    // module cannot be made.
    static bool AddVirtualDeviceInstance(const std::string& name);

    IIVKAudioInputDeviceManager* GetDeviceManager();
    // Adds or removes the virtual device of that name.
    void AddVirtualDevice(const std::string& name);

private:
    IVKAudioInputEntry(const std::string& root, const IVKAudioInputSettings& settings);
    static IVKAudioInputEntry* m_GetInstanceLocked();
    IVKWatcher* t_NewWatcher() override;
    IVKDeviceChecker* t_NewDeviceChecker() override;
    IVKConnectionManager* t_NewConnectionManager() override;
    IVKDeviceManager* t_NewDeviceManager() override;

    std::string m_root;
    IVKAudioInputSettings m_settings;

    static IVKAudioInputEntry* m_entry;
    static std::mutex s_moduleLock;
};

#endif
