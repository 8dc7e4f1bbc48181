#include "IVKControllerWatcher.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CGamepadUDPServer.h"
#include "IVKLog.h"

namespace {

// The first entry of dir whose name begins with prefix; empty when none
// (or dir cannot be opened).
std::string FirstEntry(const std::string& dir, const char* prefix) {
    DIR* folder = opendir(dir.c_str());
    if (!folder) return "";
    std::string found;
    while (const dirent* entry = readdir(folder)) {
        if (strncmp(entry->d_name, prefix, strlen(prefix)) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace

IVKControllerWatcher::IVKControllerWatcher(const std::string& root)
    : m_classDir(root + "/sys/class/input"), m_nodeDir(root + "/dtv/") {
    pthread_mutex_init(&m_mutex, nullptr);
}

IVKControllerWatcher::~IVKControllerWatcher() {
    pthread_mutex_destroy(&m_mutex);
}

int IVKControllerWatcher::Create() {
    const int result = IVKWatcher::Create();
    if (result == IVK_OK) t_AddTargetItem(m_classDir.c_str(), "input", "/dtv/");
    return result;
}

void IVKControllerWatcher::t_CheckCandidate(_IVKDetailDevInfo* record, void* entryName) {
    const std::string dir = m_classDir + "/" + static_cast<const char*>(entryName);
    record->subType = 0;
    const std::string joystick = FirstEntry(dir, "js");
    if (!joystick.empty()) {
        IVK_LOG(IVK_LOG_INFO, "INFO: Joystick Handler = [%s]", joystick.c_str());
        if (m_FindEventHandlerPath(record, dir.c_str())) record->subType = IVK_SUBTYPE_JOYSTICK;
    }
    if (record->subType == 0) return;
    char nameFile[] = "/name";
    t_ParseNameInformation(record, dir.c_str(), nameFile);

    char text[4096] = {};
    if (t_ReadFS(text, sizeof text, (dir + "/id/bustype").c_str()) < 0) {
        record->profileType = IVK_PROFILE_GAME_CONTROLLER;
    } else if (strncmp(text, "0003", 4) == 0) {
        memset(text, 0, sizeof text);
        if (t_ReadFS(text, sizeof text, (dir + "/device/uevent").c_str()) < 0)
            record->profileType = IVK_PROFILE_GAME_CONTROLLER;
        else if (t_ParseUSBInformation(record, text))
            record->profileType = IVK_PROFILE_GAME_CONTROLLER;
        else
            record->subType = 0;
    } else if (strncmp(text, "0005", 4) == 0) {
        record->busType = 5;
        record->profileType = IVK_PROFILE_GAME_CONTROLLER;
    } else {
        record->profileType = IVK_PROFILE_GAME_CONTROLLER;
    }
}

int IVKControllerWatcher::m_FindEventHandlerPath(_IVKDetailDevInfo* record, const char* dir) {
    const std::string event = FirstEntry(dir, "event");
    if (event.empty()) return 0;
    memset(record->handler, 0, sizeof record->handler);
    if (snprintf(record->handler, sizeof record->handler, "%s%s", m_nodeDir.c_str(), event.c_str()) >=
        static_cast<int>(sizeof record->handler))
        return 0;  // a cut path would name another node
    IVK_LOG(IVK_LOG_INFO, "INFO: Event Handler = [%s]", record->handler);
    const std::string uevent = std::string(dir) + "/" + event + "/uevent";
    return t_ParseMajorMinorNumber(record, uevent.c_str()) ? 1 : 0;
}

void IVKControllerWatcher::t_DeleteExtraInfo(_IVKDetailDevInfo* record) {
    record->extra = nullptr;
}

void IVKControllerWatcher::t_OnConnected(const _IVKControllerDevInfo* info) {
    m_Announce(info, true);
}

void IVKControllerWatcher::t_OnDisconnected(const _IVKControllerDevInfo* info) {
    m_Announce(info, false);
}

void IVKControllerWatcher::m_Announce(const _IVKControllerDevInfo* info, bool connected) {
    if (!info || info->kind != IVK_CONTROLLER_KIND_GAMEPAD) return;
    _IVKDetailDevInfo record{};
    snprintf(record.uid, sizeof record.uid, "WIFI\\ID_%d", info->id);
    const size_t nameLength = strnlen(info->name, sizeof info->name);
    memcpy(record.name, info->name, nameLength < sizeof record.name ? nameLength : sizeof record.name - 1);
    record.status = connected ? IVK_STATUS_CONNECTED : IVK_STATUS_DISCONNECTED;
    record.profileType = IVK_PROFILE_GAME_CONTROLLER;
    record.subType = IVK_SUBTYPE_WIFI_GAMEPAD;
    record.busType = IVK_BUS_WIFI;
    record.extra = reinterpret_cast<void*>(static_cast<intptr_t>(info->id));
    SendEventSync(connected ? IVK_EVENT_CONNECTED : IVK_EVENT_DISCONNECTED, &record, nullptr);
}

bool IVKControllerWatcher::StartGamepadServer() {
    std::lock_guard<std::mutex> hold(m_serverLock);
    m_keepServer = true;
    m_serverTries = 0;
    if (m_TryGamepadServer(false)) return true;
    IVK_LOG(IVK_LOG_ERROR,
            "ERROR: the Wi-Fi gamepad server did not start: wired controllers work without it, and it is "
            "tried again every %lu ms.",
            GetPeriod());
    return false;
}

void IVKControllerWatcher::StopGamepadServer() {
    std::lock_guard<std::mutex> hold(m_serverLock);
    m_keepServer = false;
    CGamepadUDPServer::DestroyInstance();
}

void IVKControllerWatcher::t_ExtraEnumerate() {
    std::lock_guard<std::mutex> hold(m_serverLock);
    if (!m_keepServer || CGamepadUDPServer::Listening()) return;
    if (CGamepadUDPServer::Existing()) {
        // One that stopped hearing pads (its queue went) goes, and is made
        // again as when it could not start.
        IVK_LOG(IVK_LOG_ERROR, "ERROR: the Wi-Fi gamepad server stopped; it is tried again every %lu ms.",
                GetPeriod());
        CGamepadUDPServer::DestroyInstance();
        m_serverTries = 0;
    }
    if (m_TryGamepadServer(true)) {
        IVK_LOG(IVK_LOG_INFO, "INFO: the Wi-Fi gamepad server started at try %lu.", m_serverTries);
        return;
    }
    // A port held for days costs a line at the 10th, 100th, 1000th ... try.
    bool tell = true;
    for (unsigned long tries = m_serverTries; tries > 1 && tell; tries /= 10) tell = tries % 10 == 0;
    if (tell && m_serverTries > 1)
        IVK_LOG(IVK_LOG_ERROR, "ERROR: the Wi-Fi gamepad server still does not start after %lu tries.",
                m_serverTries);
}

bool IVKControllerWatcher::m_TryGamepadServer(bool quiet) {
    ++m_serverTries;
    return CGamepadUDPServer::CreateInstance(this, quiet) == 1;
}
