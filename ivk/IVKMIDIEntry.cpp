#include "IVKMIDIEntry.h"

#include <cstdlib>
#include <cstring>

#include "IVKKernelModules.h"
#include "IVKLog.h"
#include "IVKMIDIConnectionManager.h"
#include "IVKMIDIDeviceManager.h"
#include "IVKMIDIWatcher.h"

IVKMIDIEntry* IVKMIDIEntry::m_entry = nullptr;
bool IVKMIDIEntry::m_flagInit = false;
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
    if (m_flagInit || m_entry) return m_entry;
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
    if (!m_flagInit) return;
    m_entry->Destroy();
    IVKKernelModules(m_entry->m_root).RemoveUnusedModules("usbcore", kMIDIUnload);
    delete m_entry;
    m_entry = nullptr;
}

IIVKMIDIDeviceManager* IVKMIDIEntry::GetDeviceManagerInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_flagInit && m_entry ? m_entry->GetDeviceManager() : nullptr;
}

IIVKMIDIDeviceManager* IVKMIDIEntry::GetDeviceManager() {
    return m_devices;
}

int IVKMIDIEntry::Create() {
    if (m_flagInit) return IVK_OK;
    IVK_LOG(IVK_LOG_INFO, "\n\n <--- IN --- \n\n");
    m_watcher = new IVKMIDIWatcher(m_root);
    if (!m_watcher) return IVK_ERR_CREATE_MANAGER;
    m_watcher->m_watcherNumber = kWatcherNumber;
    if (m_watcher->Create() != IVK_OK) {
        delete m_watcher;
        m_watcher = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    m_checker = new IVKMIDIDeviceChecker();
    m_connections = new IVKMIDIConnectionManager();
    m_devices = new IVKMIDIDeviceManager();
    if (!m_checker || !m_connections || !m_devices || m_checker->Create() != IVK_OK ||
        m_connections->Create(m_checker, m_watcher) != IVK_OK || m_devices->Create(m_connections) != IVK_OK) {
        m_DestroyPipeline();
        return IVK_ERR_CREATE_MANAGER;
    }
    m_watcher->Start();
    m_flagInit = true;
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
    return IVK_OK;
}

void IVKMIDIEntry::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "\n\n <--- IN --- \n\n");
    if (m_flagInit) {
        m_DestroyPipeline();
        m_flagInit = false;
    }
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
}

void IVKMIDIEntry::m_DestroyPipeline() {
    // In reverse order of making: the device manager's streams and renderer
    // end before the watcher's synthesizer.
    if (m_devices) m_devices->Destroy();
    delete m_devices;
    m_devices = nullptr;
    if (m_connections) m_connections->Destroy();
    delete m_connections;
    m_connections = nullptr;
    if (m_checker) m_checker->Destroy();
    delete m_checker;
    m_checker = nullptr;
    if (m_watcher) m_watcher->Destroy();
    delete m_watcher;
    m_watcher = nullptr;
}
