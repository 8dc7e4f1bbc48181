#ifndef IVK_IVKAUDIOINPUTWATCHER_H
#define IVK_IVKAUDIOINPUTWATCHER_H

#include <mutex>
#include <string>
#include <vector>

#include "IVKAudioInputSettings.h"
#include "IVKWatcher.h"

class IVKAudioInputWatcher;

// Hung on an audio-input candidate, owned by it.
struct AudioInputExtraInfo {
    // The capture PCM's sysfs folder; empty for a virtual device.
    std::string cardPath;
    int cardNumber = 0;
    IVKAudioInputWatcher* watcher = nullptr;
};

// Finds USB sound cards with a capture PCM, keeps the applications' virtual
// devices among the candidates, and records which device holds the right
// to capture.
class IVKAudioInputWatcher : public IVKWatcher {
public:
    // root prefixes the sysfs and node paths (empty on the TV).
    explicit IVKAudioInputWatcher(const std::string& root = "",
                                  const IVKAudioInputSettings& settings = IVKAudioInputSettings());
    void Destroy() override;
    int Create() override;
    void t_ExtraEnumerate() override;
    void t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) override;
    void t_DeleteExtraInfo(_IVKDetailDevInfo* record) override;
    int t_CheckReady(_IVKDetailDevInfo* record) override;

    // The uid of the device holding the right; empty when none does.
    std::string GetUsedDeviceUID();
    // Null clears it.
    void SetUsedDeviceUID(const char* uid);
    // Held across a look at the used-device uid and its change, so two
    // devices never both take the right.
    std::unique_lock<std::recursive_mutex> LockUsedDevice() {
        return std::unique_lock<std::recursive_mutex>(m_usedLock);
    }
    // Adds a virtual device of that name, or removes it when it exists
    // (events 11 and 12 from the caller's thread).
    void AddVirtualDevice(const std::string& name);

private:
    std::string m_classDir;
    std::string m_nodeDir;
    IVKAudioInputSettings m_settings;
    std::string m_usedDeviceUID;
    std::recursive_mutex m_usedLock;
    // Guarded by the candidate lock.
    std::vector<std::string> m_virtualDevices;
};

#endif
