#ifndef IVK_IVKMIDIENTRY_H
#define IVK_IVKMIDIENTRY_H

#include <mutex>
#include <string>

#include "IIVKMIDIDevice.h"
#include "IVKModuleEntry.h"

// The MIDI module of the process: loads the sound and sequencer kernel
// modules, builds watcher (with the synthesizer), checker and managers and
// starts the watcher. Its end unloads those kernel modules that nothing
// uses any more. IVK_FS_ROOT, read at creation, prefixes the paths.
class IVKMIDIEntry : public IVKModuleEntry {
public:
    static IVKMIDIEntry* GetInstance();
    static void DeleteInstance();
    // Null while the module does not exist; read under the module's lock.
    static IIVKMIDIDeviceManager* GetDeviceManagerInstance();

    IIVKMIDIDeviceManager* GetDeviceManager();

private:
    explicit IVKMIDIEntry(const std::string& root);
    IVKWatcher* t_NewWatcher() override;
    IVKDeviceChecker* t_NewDeviceChecker() override;
    IVKConnectionManager* t_NewConnectionManager() override;
    IVKDeviceManager* t_NewDeviceManager() override;

    std::string m_root;

    static IVKMIDIEntry* m_entry;
    static std::mutex s_moduleLock;
};

#endif
