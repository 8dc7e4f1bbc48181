#ifndef IVK_IVKMIDIENTRY_H
#define IVK_IVKMIDIENTRY_H

#include <mutex>
#include <string>

#include "IIVKMIDIDevice.h"

class IVKMIDIConnectionManager;
class IVKMIDIDeviceChecker;
class IVKMIDIDeviceManager;
class IVKMIDIWatcher;

// The MIDI module of the process: loads the sound and sequencer kernel
// modules, builds watcher (with the synthesizer), checker and managers and
// starts the watcher. Its end unloads those kernel modules that nothing
// uses any more. IVK_FS_ROOT, read at creation, prefixes the paths.
class IVKMIDIEntry {
public:
    static IVKMIDIEntry* GetInstance();
    static void DeleteInstance();
    // Null while the module does not exist; read under the module's lock.
    static IIVKMIDIDeviceManager* GetDeviceManagerInstance();

    // IVK_OK or IVK_ERR_CREATE_MANAGER (nothing left made).
    int Create();
    void Destroy();
    IIVKMIDIDeviceManager* GetDeviceManager();

private:
    explicit IVKMIDIEntry(const std::string& root) : m_root(root) {}
    void m_DestroyPipeline();

    IVKMIDIWatcher* m_watcher = nullptr;
    IVKMIDIDeviceChecker* m_checker = nullptr;
    IVKMIDIConnectionManager* m_connections = nullptr;
    IVKMIDIDeviceManager* m_devices = nullptr;
    std::string m_root;

    static IVKMIDIEntry* m_entry;
    static bool m_flagInit;
    static std::mutex s_moduleLock;
};

#endif
