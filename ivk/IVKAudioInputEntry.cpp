#include "IVKAudioInputEntry.h"

#include "IVKAudioInputConnectionManager.h"
#include "IVKAudioInputDeviceChecker.h"
#include "IVKAudioInputDeviceManager.h"
#include "IVKAudioInputWatcher.h"
#include "IVKKernelModules.h"
#include "IVKLog.h"

IVKAudioInputEntry* IVKAudioInputEntry::m_entry = nullptr;
std::mutex IVKAudioInputEntry::s_moduleLock;

namespace {

const int kWatcherNumber = 1;

const char* const kSoundModules[] = {
    "insmod /lib/modules/soundcore.ko",
    "insmod /lib/modules/snd.ko",
    "insmod /lib/modules/snd-timer.ko",
    "insmod /lib/modules/snd-page-alloc.ko",
    "insmod /lib/modules/snd-pcm.ko",
    "insmod /lib/modules/snd-hwdep.ko",
    "insmod /lib/modules/snd-seq-device.ko",
    "insmod /lib/modules/snd-rawmidi.ko",
    "insmod /lib/modules/snd-usbmidi-lib.ko",
    "insmod /lib/modules/snd-usb-audio.ko",
    nullptr,
};

}  // namespace

IVKAudioInputEntry::IVKAudioInputEntry(const std::string& root, const IVKAudioInputSettings& settings)
    : IVKModuleEntry(kWatcherNumber), m_root(root), m_settings(settings) {}

IVKAudioInputEntry* IVKAudioInputEntry::GetInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_GetInstanceLocked();
}

IVKAudioInputEntry* IVKAudioInputEntry::m_GetInstanceLocked() {
    if (m_entry) return m_entry;
    const std::string root = IVKKernelModules::FileSystemRoot();
    IVKKernelModules(root).InsertSoundModules("usbcore", kSoundModules);
    m_entry = new IVKAudioInputEntry(root, IVKAudioInputSettings::FromEnvironment());
    if (m_entry && m_entry->Create() != IVK_OK) {
        delete m_entry;
        m_entry = nullptr;
    }
    return m_entry;
}

void IVKAudioInputEntry::DeleteInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (!m_entry) return;
    m_entry->Destroy();
    delete m_entry;
    m_entry = nullptr;
}

IIVKAudioInputDeviceManager* IVKAudioInputEntry::GetDeviceManagerInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_entry ? m_entry->GetDeviceManager() : nullptr;
}

bool IVKAudioInputEntry::AddVirtualDeviceInstance(const std::string& name) {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    IVKAudioInputEntry* entry = m_GetInstanceLocked();
    if (!entry) return false;
    entry->AddVirtualDevice(name);
    return true;
}

IIVKAudioInputDeviceManager* IVKAudioInputEntry::GetDeviceManager() {
    return static_cast<IVKAudioInputDeviceManager*>(m_devices);
}

void IVKAudioInputEntry::AddVirtualDevice(const std::string& name) {
    if (m_flagInit && m_watcher) static_cast<IVKAudioInputWatcher*>(m_watcher)->AddVirtualDevice(name);
}

IVKWatcher* IVKAudioInputEntry::t_NewWatcher() {
    // The scan period stays the watcher's default.
    return new IVKAudioInputWatcher(m_root, m_settings);
}

IVKDeviceChecker* IVKAudioInputEntry::t_NewDeviceChecker() {
    return new IVKAudioInputDeviceChecker(m_settings);
}

IVKConnectionManager* IVKAudioInputEntry::t_NewConnectionManager() {
    return new IVKAudioInputConnectionManager();
}

IVKDeviceManager* IVKAudioInputEntry::t_NewDeviceManager() {
    return new IVKAudioInputDeviceManager();
}
