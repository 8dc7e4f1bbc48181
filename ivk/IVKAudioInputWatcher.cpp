#include "IVKAudioInputWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "IVKAudioInputTypes.h"
#include "IVKLog.h"
#include "PCTime.h"

namespace {

const int kUeventBytes = 51200;
const int kReadyAttempts = 20;
const unsigned long kReadyWaitMs = 500;
const int kMaxCardNumber = 255;

bool EndsWith(const char* text, char last) {
    const size_t length = strlen(text);
    return length > 0 && text[length - 1] == last;
}

// Cuts text to the record field's 255 characters.
void CopyText(char (&out)[IVK_TEXT_SIZE], const std::string& text) {
    const size_t length = std::min(text.size(), sizeof out - 1);
    memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace

IVKAudioInputWatcher::IVKAudioInputWatcher(const std::string& root, const IVKAudioInputSettings& settings)
    : m_classDir(root + "/sys/class/sound"), m_nodeDir(root + "/dtv/"), m_settings(settings) {}

int IVKAudioInputWatcher::Create() {
    SetUsedDeviceUID(nullptr);
    if (IVKWatcher::Create() != IVK_OK) return IVK_ERR_CREATE_MANAGER;
    t_AddTargetItem(m_classDir.c_str(), "card", "/dtv/");
    return IVK_OK;
}

void IVKAudioInputWatcher::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "IVKAudioInputWatcher::Destroy\n");
    IVKWatcher::Destroy();
}

std::string IVKAudioInputWatcher::GetUsedDeviceUID() {
    std::lock_guard<std::recursive_mutex> hold(m_usedLock);
    return m_usedDeviceUID;
}

void IVKAudioInputWatcher::SetUsedDeviceUID(const char* uid) {
    std::lock_guard<std::recursive_mutex> hold(m_usedLock);
    m_usedDeviceUID = uid ? uid : "";
}

void IVKAudioInputWatcher::t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) {
    const char* entry = static_cast<const char*>(entryName);
    char* end = nullptr;
    const long card = strtol(entry + strlen("card"), &end, 10);
    if (end == entry + strlen("card") || *end || card < 0 || card > kMaxCardNumber) return;
    const std::string base = m_classDir + "/" + entry;
    const std::unique_ptr<char[]> uevent(new char[kUeventBytes + 1]);
    if (t_ReadFS(uevent.get(), kUeventBytes + 1, (base + "/device/uevent").c_str()) < 0) return;
    if (!t_ParseUSBInformation(record, uevent.get())) return;

    DIR* folder = opendir(base.c_str());
    if (!folder) return;
    while (const dirent* item = readdir(folder)) {
        const bool capture = strncmp(item->d_name, "pcmC", 4) == 0 && EndsWith(item->d_name, 'c');
        if (!capture && strncmp(item->d_name, "controlC", 8) != 0) continue;
        const std::string handler = m_nodeDir + item->d_name;
        if (handler.size() >= sizeof record->handler) continue;  // a cut path names another node
        CopyText(record->handler, handler);
        t_ParseMajorMinorNumber(record, (base + "/" + item->d_name + "/uevent").c_str());
        if (!capture) continue;
        AudioInputExtraInfo* extra = new AudioInputExtraInfo();
        if (!extra) continue;
        extra->cardPath = base + "/" + item->d_name;
        extra->cardNumber = static_cast<int>(card);
        extra->watcher = this;
        IVK_LOG(IVK_LOG_INFO, "[AIWatcher#t_CheckProfile]_card number = %d____\n", extra->cardNumber);
        char idFile[] = "/id";
        t_ParseNameInformation(record, base.c_str(), idFile);
        t_DeleteExtraInfo(record);
        record->extra = extra;
        record->profileType = IVK_PROFILE_AUDIO_INPUT;
    }
    closedir(folder);
}

int IVKAudioInputWatcher::t_CheckReady(_IVKDetailDevInfo* record) {
    if (record->subType == IVK_SUBTYPE_VIRTUAL_AUDIO ||
        strcasecmp(record->vendorId, m_settings.vendorId.c_str()) == 0)
        return 1;
    IVK_LOG(IVK_LOG_INFO, "t_CheckReady %d %d \n", kReadyAttempts, static_cast<int>(kReadyWaitMs));
    for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
        PCTime::Sleep(kReadyWaitMs);
        // A module being destroyed does not wait out the ten seconds.
        if (GetFlagStop()) return 0;
        const int fd = open(record->handler, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            close(fd);
            IVK_LOG(IVK_LOG_INFO, "AudioInputDevice %s Checked\n", record->name);
            return 1;
        }
    }
    return 0;
}

void IVKAudioInputWatcher::t_ExtraEnumerate() {
    PCMutexLock hold(m_candidateLock);
    for (const std::string& name : m_virtualDevices) {
        char key[IVK_TEXT_SIZE];
        CopyText(key, name);
        t_SetCandidateState(key, true);
    }
}

void IVKAudioInputWatcher::t_DeleteExtraInfo(_IVKDetailDevInfo* record) {
    if (!record->extra) return;
    delete static_cast<AudioInputExtraInfo*>(record->extra);
    record->extra = nullptr;
    IVK_LOG(IVK_LOG_INFO, "ExtraInfo deleted\n");
}

void IVKAudioInputWatcher::AddVirtualDevice(const std::string& name) {
    PCMutexLock hold(m_candidateLock);
    const auto known = std::find(m_virtualDevices.begin(), m_virtualDevices.end(), name);
    if (known != m_virtualDevices.end()) {
        IVK_LOG(IVK_LOG_INFO, "IVKAudioInputWatcher::VirtualDevice %s will be removed.\n", name.c_str());
        char uid[IVK_TEXT_SIZE];
        CopyText(uid, name);
        m_virtualDevices.erase(known);
        t_DeleteCandidate(uid);
        return;
    }
    _IVKDetailDevInfo* record = new _IVKDetailDevInfo();
    AudioInputExtraInfo* extra = new AudioInputExtraInfo();
    if (!record || !extra) {
        delete record;
        delete extra;
        return;
    }
    record->subType = IVK_SUBTYPE_VIRTUAL_AUDIO;
    CopyText(record->uid, name);
    CopyText(record->name, name);
    CopyText(record->sysPath, name);
    record->present = true;
    record->profileType = IVK_PROFILE_AUDIO_INPUT;
    extra->watcher = this;
    record->extra = extra;
    m_virtualDevices.push_back(name);
    t_AddCandidate(record);
}
