#include "IVKAudioInputConnectionManager.h"

#include <cstring>
#include <string>

#include "IVKAudioInputConnector.h"
#include "IVKAudioInputWatcher.h"

IVKConnector* IVKAudioInputConnectionManager::t_NewConnector(_IVKDetailDevInfo* record) {
    return new IVKAudioInputConnector(record);
}

int IVKAudioInputConnectionManager::GetEnabledDeviceInfo(_IVKDevInfo& info, int order) {
    if (order < 0) return IVK_ERR_INVALID_PARAM;
    IVKAudioInputWatcher* watcher = dynamic_cast<IVKAudioInputWatcher*>(m_watcher);
    const std::string used = watcher ? watcher->GetUsedDeviceUID() : "";
    if (!used.empty()) {
        int matched = 0;
        _IVKDevInfo candidate{};
        bool available = false;
        for (int index = 0;
             GetConnectedDeviceInfo(candidate, available, IVK_PROFILE_AUDIO_INPUT, index) == IVK_OK;
             ++index) {
            if (used != candidate.uid) continue;
            if (matched++ == order) {
                info = candidate;
                return IVK_OK;
            }
        }
    }
    memset(&info, 0, sizeof info);
    return IVK_ERR_FAIL;
}
