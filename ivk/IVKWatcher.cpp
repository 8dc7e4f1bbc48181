#include "IVKWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "IVKLog.h"

namespace {

const unsigned long kDefaultPeriodMs = 500;
const unsigned long kThreadStack = 1024 * 1024;
const int kUeventBuffer = 512;
// The kernel's widths of a device number's parts.
const unsigned long kMaxMajor = 0xfff;
const unsigned long kMaxMinor = 0xfffff;

// snprintf that cuts the text to the buffer, as the records' fields are.
template <size_t N, class... Arguments>
void CutText(char (&out)[N], const char* format, Arguments... arguments) {
    if (snprintf(out, N, format, arguments...) >= static_cast<int>(N)) out[N - 1] = '\0';
}

// Copies at most count characters of text up to its end or a line end.
void CopyField(char* out, size_t outSize, const char* text, size_t count) {
    size_t length = 0;
    while (length < count && length + 1 < outSize && text[length] && text[length] != '\n') ++length;
    memcpy(out, text, length);
    out[length] = '\0';
}

// The decimal number at text, read from at most 7 characters; -1 when there
// is none.
long ShortNumber(const char* text) {
    char digits[8];
    CopyField(digits, sizeof digits, text, 7);
    char* end = nullptr;
    const long value = strtol(digits, &end, 10);
    return end == digits ? -1 : value;
}

}  // namespace

// The value of "KEY=" in a uevent text: it must end at a line end or a 0xFF
// byte, whichever comes first. False when the key is absent (*found false) or its value is not a
// number within limit.
bool IVKWatcher::t_UeventNumber(const char* text, const char* key, unsigned long limit, unsigned int* value,
                                bool* found) {
    const char* start = strstr(text, key);
    *found = start != nullptr;
    if (!start) return false;
    start += strlen(key);
    const char* end = start + strcspn(start, "\n\xff");
    if (!*end) end = nullptr;
    if (!end || end == start || end - start > 10) return false;
    char digits[12];
    memcpy(digits, start, end - start);
    digits[end - start] = '\0';
    char* parsed = nullptr;
    errno = 0;
    const unsigned long number = strtoul(digits, &parsed, 10);
    if (errno || *parsed || digits[0] == '-' || number > limit) return false;
    *value = static_cast<unsigned int>(number);
    return true;
}

IVKWatcher::IVKWatcher()
    : m_watcherNumber(-1), m_flagStop(false), m_flagPause(false), m_period(kDefaultPeriodMs) {}

IVKWatcher::~IVKWatcher() {}

int IVKWatcher::Create() {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Create().", m_watcherNumber);
    if (IVKEventHandler::Create() != IVK_OK) return IVK_ERR_CREATE_SEMAPHORE;
    if (!m_pause.Create(1)) {
        IVKEventHandler::Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    if (!m_wake.Create(0)) {
        m_pause.Destroy();
        IVKEventHandler::Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    if (!m_candidateLock.Create()) {
        m_wake.Destroy();
        m_pause.Destroy();
        IVKEventHandler::Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    if (!m_candidates.Create()) {
        m_candidateLock.Destroy();
        m_wake.Destroy();
        m_pause.Destroy();
        IVKEventHandler::Destroy();
        return IVK_ERR_CREATE_LIST;
    }
    Pause();
    char name[16];
    snprintf(name, sizeof name, "ivk_wtc_%d", m_watcherNumber);
    if (!PCThread::Create(name, kThreadStack)) {
        Resume();
        m_candidates.Destroy();
        m_candidateLock.Destroy();
        m_wake.Destroy();
        m_pause.Destroy();
        IVKEventHandler::Destroy();
        return IVK_ERR_CREATE_THREAD;
    }
    m_created = true;
    return IVK_OK;
}

void IVKWatcher::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Destroy().", m_watcherNumber);
    if (!m_created) return;
    m_created = false;
    Resume();
    Stop();
    PCThread::Destroy();
    {
        PCMutexLock hold(m_candidateLock);
        for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next) {
            _IVKDetailDevInfo* record = static_cast<_IVKDetailDevInfo*>(const_cast<void*>(node->data));
            t_DeleteExtraInfo(record);
            delete record;
        }
        m_candidates.Destroy();
    }
    m_candidateLock.Destroy();
    m_wake.Destroy();
    m_pause.Destroy();
    IVKEventHandler::Destroy();
}

void IVKWatcher::Refresh(const char*) {}

void IVKWatcher::t_ExtraEnumerate() {}

void IVKWatcher::t_CheckCandidate(_IVKDetailDevInfo*, void*) {
    IVK_LOG(IVK_LOG_WARNING, "WARNING: t_CheckProfile function is not implemented.");
}

void IVKWatcher::t_DeleteExtraInfo(_IVKDetailDevInfo*) {}

int IVKWatcher::t_CheckReady(_IVKDetailDevInfo*) {
    return 1;
}

void IVKWatcher::Start() {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Start().", m_watcherNumber);
    Resume();
    m_flagStop = false;
}

void IVKWatcher::Stop() {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Stop(), m_flagStop = [%d].", m_watcherNumber,
            static_cast<int>(m_flagStop.load()));
    if (!m_flagStop.exchange(true) && m_wake.m_pRecord) m_wake.Give();
}

void IVKWatcher::Pause() {
    std::lock_guard<std::mutex> hold(m_pauseChange);
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Pause(), m_flagPause = [%d].", m_watcherNumber,
            static_cast<int>(m_flagPause.load()));
    if (m_flagPause || !m_pause.m_pRecord) return;
    m_pause.Take();
    m_flagPause = true;
}

void IVKWatcher::Resume() {
    std::lock_guard<std::mutex> hold(m_pauseChange);
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::Resume(), m_flagPause = [%d].", m_watcherNumber,
            static_cast<int>(m_flagPause.load()));
    if (!m_flagPause || !m_pause.m_pRecord) return;
    m_flagPause = false;
    m_pause.Give();
}

void IVKWatcher::t_Wait() {
    if (!m_pause.Try(0)) {
        IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::t_Wait(), m_flagPause = [%d].", m_watcherNumber,
                static_cast<int>(m_flagPause.load()));
        m_pause.Take();
    }
    m_pause.Give();
}

void IVKWatcher::t_Main() {
    t_Wait();
    if (m_flagStop) return;
    while (true) {
        t_Wait();
        // The period, cut short by Stop so that Destroy need not wait it out.
        m_wake.Try(static_cast<unsigned int>(m_period.load()));
        if (m_flagStop) return;
        t_EnumerateCandidates();
        if (m_flagStop) return;
    }
}

int IVKWatcher::t_AddTargetItem(const char* directory, const char* prefix, const char* keyBase) {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKWatcher[%d]::t_AddTargetItem %s %s %s", m_watcherNumber, directory,
            prefix, keyBase);
    // Before Create (from a module's constructor) the lock does not exist yet,
    // and no pass can run.
    if (!m_candidateLock.m_sem.m_pRecord) {
        m_targets.push_back({directory, prefix, keyBase});
        return 1;
    }
    PCMutexLock hold(m_candidateLock);
    m_targets.push_back({directory, prefix, keyBase});
    return 1;
}

int IVKWatcher::t_ReadFS(char* buf, int size, const char* path) {
    if (!buf || size < 2 || !path) return -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    int count = 0;
    while (count < size - 1) {
        const ssize_t got = read(fd, buf + count, size - 1 - count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        count += static_cast<int>(got);
    }
    close(fd);
    buf[count] = '\0';
    if (count == 0 || buf[0] == '\0') return -1;
    return count;
}

int IVKWatcher::t_ParseUSBInformation(_IVKDetailDevInfo* record, char* ueventText) {
    static const char kModalias[] = "MODALIAS=usb:v";
    const char* alias = ueventText ? strstr(ueventText, kModalias) : nullptr;
    if (!record || !alias) return 0;
    alias += sizeof kModalias - 1;
    record->busType = 3;
    CopyField(record->vendorId, sizeof record->vendorId, alias, 4);
    const size_t vendorLength = strlen(record->vendorId);
    if (vendorLength == 4 && alias[4] && alias[4] != '\n')
        CopyField(record->productId, sizeof record->productId, alias + 5, 4);
    else
        record->productId[0] = '\0';

    if (const char* interface = strstr(ueventText, "INTERFACE=")) {
        interface += strlen("INTERFACE=");
        const long classNumber = ShortNumber(interface);
        if (classNumber >= 0) record->interfaceClass = static_cast<int>(classNumber);
        const char* lineEnd = strchr(interface, '\n');
        const char* first = strchr(interface, '/');
        const char* second = first ? strchr(first + 1, '/') : nullptr;
        if (record->subType == 0 && second && (!lineEnd || second < lineEnd)) {
            const long protocol = ShortNumber(second + 1);
            if (protocol >= 0) record->subType = static_cast<int>(protocol);
        }
    }

    char busPath[IVK_TEXT_SIZE] = "-";
    if (const char* device = strstr(ueventText, "DEVICE=/proc/bus/usb/"))
        CopyField(busPath, sizeof busPath, device + strlen("DEVICE=/proc/bus/usb/"), sizeof busPath);
    CutText(record->uid, "USB\\VID_%s\\PID_%s\\%s/%u", record->vendorId, record->productId, busPath,
            record->minor);
    return 1;
}

int IVKWatcher::t_ParseNameInformation(_IVKDetailDevInfo* record, const char* dir, char* file) {
    if (!record || !dir || !file) return 0;
    char path[IVK_TEXT_SIZE];
    CutText(path, "%s%s", dir, file);
    char text[IVK_TEXT_SIZE] = {};
    int count = t_ReadFS(text, sizeof text, path);
    if (count < 0) return 0;
    if (text[count - 1] == '\n') text[--count] = '\0';
    memcpy(record->name, text, count + 1);
    return 1;
}

int IVKWatcher::t_ParseMajorMinorNumber(_IVKDetailDevInfo* record, const char* ueventPath) {
    IVK_LOG(IVK_LOG_INFO, "INFO: t_ParseMajorMinorNumber() -> [%s]", ueventPath ? ueventPath : "");
    if (!record) return 0;
    char text[kUeventBuffer];
    if (t_ReadFS(text, sizeof text, ueventPath) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: t_ReadFS().");
        return 0;
    }
    bool found = false;
    unsigned int major = 0, minor = 0;
    if (!t_UeventNumber(text, "MAJOR=", kMaxMajor, &major, &found)) {
        if (found) IVK_LOG(IVK_LOG_ERROR, "ERROR: MAJOR.");
        return 0;
    }
    record->major = major;
    IVK_LOG(IVK_LOG_INFO, "INFO: Major = [%u]", major);
    if (!t_UeventNumber(text, "MINOR=", kMaxMinor, &minor, &found)) {
        if (found) IVK_LOG(IVK_LOG_ERROR, "ERROR: MINOR.");
        return 0;
    }
    record->minor = minor;
    IVK_LOG(IVK_LOG_INFO, "INFO: Minor = [%u]", minor);
    t_MakeDeviceNode(record);
    return 1;
}

int IVKWatcher::t_MakeDeviceNode(_IVKDetailDevInfo* record) {
    if (!record) return 0;
    const char* path = record->handler;
    IVK_LOG(IVK_LOG_INFO, "INFO: Handler= %s, Major= %u, Minor= %u", path, record->major, record->minor);
    // Only a directory that no one but root can change keeps the node from
    // being swapped for a link or another file between the checks below.
    std::string directory(path);
    const size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    struct stat folder;
    if (lstat(directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != 0 ||
        (folder.st_mode & (S_IWGRP | S_IWOTH))) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Can't make node for %s (%u %u): its folder is not root's own.", path,
                record->major, record->minor);
        return 0;
    }
    const dev_t number = makedev(record->major, record->minor);
    struct stat existing;
    if (lstat(path, &existing) == 0) {
        if (S_ISCHR(existing.st_mode) && existing.st_rdev == number) {
            IVK_LOG(IVK_LOG_INFO, "INFO: Device Node is already exist!!");
            return 1;
        }
        IVK_LOG(IVK_LOG_INFO, "INFO: Already ... Major= %u, Minor= %u", major(existing.st_rdev),
                minor(existing.st_rdev));
        IVK_LOG(IVK_LOG_INFO, "INFO: In Item ... Major= %u, Minor= %u", record->major, record->minor);
        unlink(path);
    }
    // Readable and writable by the folder's group only: the node is a raw
    // input or microphone device.
    if (mknod(path, S_IFCHR | 0600, number) != 0 || chown(path, 0, folder.st_gid) != 0 ||
        chmod(path, 0660) != 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Can't make node for %s (%u %u).", path, record->major, record->minor);
        return 0;
    }
    return 1;
}

void IVKWatcher::t_AddCandidate(_IVKDetailDevInfo* record) {
    PCMutexLock hold(m_candidateLock);
    if (record->profileType != IVK_PROFILE_NONE) {
        if (!t_CheckReady(record)) {
            record->profileType = IVK_PROFILE_NONE;
            record->status = IVK_STATUS_NOT_READY;
        } else {
            record->status = IVK_STATUS_CONNECTED;
        }
        SendEventSync(IVK_EVENT_CONNECTED, record, nullptr);
    }
    m_candidates.Seek(0, 2);
    if (!m_candidates.Add(record, 1)) {
        // Without a list node nothing would free it, and its departure could
        // never be announced.
        m_RemoveCandidate(record);
    }
}

void IVKWatcher::m_RemoveCandidate(_IVKDetailDevInfo* record) {
    if (record->profileType != IVK_PROFILE_NONE) {
        record->status = IVK_STATUS_DISCONNECTED;
        SendEventSync(IVK_EVENT_DISCONNECTED, record, nullptr);
    }
    t_DeleteExtraInfo(record);
    delete record;
}

void IVKWatcher::t_DeleteCandidate(char* uid) {
    t_DeleteCandidatesIf([uid](const _IVKDetailDevInfo& record) {
        return uid ? strcmp(record.uid, uid) == 0 : !record.present;
    });
}

int IVKWatcher::t_DeleteCandidatesIf(const std::function<bool(const _IVKDetailDevInfo&)>& picked) {
    PCMutexLock hold(m_candidateLock);
    int deleted = 0;
    PCList::PTNode* node = m_candidates.m_first;
    while (node) {
        PCList::PTNode* next = node->next;
        _IVKDetailDevInfo* record = static_cast<_IVKDetailDevInfo*>(const_cast<void*>(node->data));
        if (picked(*record)) {
            m_candidates.m_cursor = node;
            m_candidates.Delete();
            m_RemoveCandidate(record);
            ++deleted;
        }
        node = next;
    }
    return deleted;
}

int IVKWatcher::t_SetCandidateState(const char* key, bool present) {
    PCMutexLock hold(m_candidateLock);
    int matched = 0;
    for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next) {
        _IVKDetailDevInfo* record = static_cast<_IVKDetailDevInfo*>(const_cast<void*>(node->data));
        if (strcmp(record->sysPath, key) == 0) {
            record->present = present;
            matched = 1;
        }
    }
    return matched;
}

void IVKWatcher::t_SetAllCandidatesStateFalse() {
    PCMutexLock hold(m_candidateLock);
    for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next)
        static_cast<_IVKDetailDevInfo*>(const_cast<void*>(node->data))->present = false;
}

void IVKWatcher::t_EnumerateCandidates() {
    PCMutexLock hold(m_candidateLock);
    t_SetAllCandidatesStateFalse();
    for (const TargetItem& target : m_targets) {
        DIR* folder = opendir(target.directory.c_str());
        if (!folder) continue;
        while (const dirent* entry = readdir(folder)) {
            if (strncmp(entry->d_name, target.prefix.c_str(), target.prefix.size()) != 0) continue;
            char key[IVK_TEXT_SIZE];
            CutText(key, "%s/%s", target.keyBase.c_str(), entry->d_name);
            if (t_SetCandidateState(key, true)) continue;
            _IVKDetailDevInfo* record = new _IVKDetailDevInfo();
            if (!record) continue;
            memcpy(record->sysPath, key, sizeof key);
            record->present = true;
            char entryName[sizeof entry->d_name];
            memcpy(entryName, entry->d_name, sizeof entryName);
            t_CheckCandidate(record, entryName);
            t_AddCandidate(record);
        }
        closedir(folder);
    }
    t_ExtraEnumerate();
    t_DeleteCandidate(nullptr);
}
