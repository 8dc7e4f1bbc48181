#include "IVKMIDIEntry.h"

#include <cstdlib>
#include <cstring>

#include "IVKKernelModules.h"
#include "IVKLog.h"
#include "IVKMIDIConnectionManager.h"
#include "IVKMIDIDeviceManager.h"
#include "IVKMIDIWatcher.h"

IVKMIDIEntry* IVKMIDIEntry::m_entry = nullptr;
std::mutex IVKMIDIEntry::s_moduleLock;

namespace {

const int kWatcherNumber = 9;

const char* const kMIDIModules[] = {
    "insmod /lib/modules/snd-usbmidi-lib.ko", "insmod /lib/modules/snd-usb-audio.ko",
    "insmod /lib/modules/snd-seq.ko",         "insmod /lib/modules/snd-seq-midi-event.ko",
    "insmod /lib/modules/snd-seq-midi.ko",    nullptr,
};

// Users before what they use, so that each can go once its users have.
const char* const kMIDIUnload[] = {
    "/lib/modules/snd-seq-midi.ko",  "/lib/modules/snd-seq-midi-event.ko", "/lib/modules/snd-seq.ko",
    "/lib/modules/snd-usb-audio.ko", "/lib/modules/snd-usbmidi-lib.ko",    nullptr,
};

}  // namespace

IVKMIDIEntry* IVKMIDIEntry::GetInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (m_entry) return m_entry;
    const std::string root = IVKKernelModules::FileSystemRoot();
    IVKKernelModules(root).InsertModules("usbcore", kMIDIModules);
    m_entry = new IVKMIDIEntry(root);
    if (m_entry && m_entry->Create() != IVK_OK) {
        delete m_entry;
        m_entry = nullptr;
    }
    return m_entry;
}

void IVKMIDIEntry::DeleteInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (!m_entry) return;
    m_entry->Destroy();
    IVKKernelModules(m_entry->m_root).RemoveUnusedModules("usbcore", kMIDIUnload);
    delete m_entry;
    m_entry = nullptr;
}

IIVKMIDIDeviceManager* IVKMIDIEntry::GetDeviceManagerInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_entry ? m_entry->GetDeviceManager() : nullptr;
}

IVKMIDIEntry::IVKMIDIEntry(const std::string& root) : IVKModuleEntry(kWatcherNumber), m_root(root) {}

IIVKMIDIDeviceManager* IVKMIDIEntry::GetDeviceManager() {
    return static_cast<IVKMIDIDeviceManager*>(m_devices);
}

// The device manager's streams and renderer end before the watcher's
// synthesizer: the pipeline ends in the reverse order of its making.
IVKWatcher* IVKMIDIEntry::t_NewWatcher() {
    return new IVKMIDIWatcher(m_root);
}

IVKDeviceChecker* IVKMIDIEntry::t_NewDeviceChecker() {
    return new IVKMIDIDeviceChecker();
}

IVKConnectionManager* IVKMIDIEntry::t_NewConnectionManager() {
    return new IVKMIDIConnectionManager();
}

IVKDeviceManager* IVKMIDIEntry::t_NewDeviceManager() {
    return new IVKMIDIDeviceManager();
}
