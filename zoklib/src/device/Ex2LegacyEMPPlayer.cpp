#include "Ex2LegacyEMPPlayer.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qox {

namespace {

const char* const TAG = "ESPlayerEmpNative";

struct PlayerError {
    int64_t number;
    const char* message;
    int32_t category;
    uint64_t code;
};

const PlayerError PLAYER_ERRORS[] = {
    {3, "MEDIA_ERROR_VIDEO_CODEC", 6, 0x80000000},  {5, "MEDIA_ERROR_VIDEO_DATA", 4, 0xA0000000},
    {9, "MEDIA_ERROR_AUDIO_CODEC", 6, 0x80000000},  {10, "MEDIA_ERROR_AUDIO_DATA", 4, 0xA0000000},
    {11, "MEDIA_ERROR_AUDIO_INPUT", 5, 0x84000000}, {22, "MEDIA_ERROR_DECRYPT", 12, 0x88000000},
};

}  // namespace

const char* const Ex2LegacyEMPPlayer::REPLY_TRUE = "T";
const char* const Ex2LegacyEMPPlayer::REPLY_FALSE = "F";

Ex2LegacyEMPPlayer::~Ex2LegacyEMPPlayer() {
    releaseShm();
}

uint32_t Ex2LegacyEMPPlayer::shmSizeFor(int32_t caller) {
    if (caller == 3) return 1048576;
    if (caller == 4) return 524288;
    return 0;
}

void Ex2LegacyEMPPlayer::t_CreateShm(uint32_t size) {
    if (m_shmAddress) {
        printf("[%s] [%s]<%d> shm is already allocated. \n", TAG, "t_CreateShm", __LINE__);
        return;
    }
    // Only this user (the plug-in runs as the same one) may see the samples.
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id == -1) {
        printf("[%s] [%s]<%d> shmget[-1] Failed : errno[%d] \n", TAG, "t_CreateShm", __LINE__, errno);
        return;
    }
    m_shmId = id;
    printf("[%s] [%s]<%d> shmget[%d] Success \n", TAG, "t_CreateShm", __LINE__, id);
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1) || address == nullptr) {
        printf("[%s] [%s]<%d> shmat[%s] Failed : errno[%d] \n", TAG, "t_CreateShm", __LINE__,
               address == nullptr ? "NULL" : "-1", errno);
    } else {
        m_shmAddress = static_cast<uint8_t*>(address);
        printf("[%s] [%s]<%d> shmat[%p] Success \n", TAG, "t_CreateShm", __LINE__, address);
    }
    // Marked for removal at once: the plug-in can still attach it by its id,
    // and the segment goes with the last detach, even when this process dies.
    if (shmctl(id, IPC_RMID, nullptr) == -1)
        printf("[%s] [%s]<%d> shmctl[-1] Failed : errno[%d] \n", TAG, "t_CreateShm", __LINE__, errno);
    if (!m_shmAddress) m_shmId = -1;
}

void Ex2LegacyEMPPlayer::releaseShm() {
    if (!m_shmAddress) return;
    shmdt(m_shmAddress);
    // Already marked at creation; a second mark of a segment still attached
    // elsewhere is harmless, of one already gone fails quietly.
    m_shmAddress = nullptr;
    m_shmId = -1;
}

bool Ex2LegacyEMPPlayer::SetESPlayerEmpCaller(int32_t caller) {
    std::string shmOn = REPLY_FALSE;
    std::string shmId;
    const uint32_t size = shmSizeFor(caller);
    if (size) t_CreateShm(size);
    if (size && m_shmAddress) {
        shmId = std::to_string(m_shmId);
        shmOn = REPLY_TRUE;
    }
    const std::string callerText = std::to_string(caller);
    printf("[%s] [%s]<%d> +++ SetESPlayerEmpCaller Caller[%s], ShmOn[%s], ShmId[%s] \n", TAG,
           "SetESPlayerEmpCaller", __LINE__, callerText.c_str(), shmOn.c_str(), shmId.c_str());
    const std::string reply = Execute("1", callerText, shmOn, shmId, "");
    printf("[%s] [%s]<%d> --- SetESPlayerEmpCaller ret[%s] \n", TAG, "SetESPlayerEmpCaller", __LINE__,
           reply.empty() ? "NULL" : reply.c_str());
    m_caller = caller;
    if (reply == REPLY_TRUE) return true;
    releaseShm();
    return false;
}

int64_t Ex2LegacyEMPPlayer::eventValue(const std::string& param1) {
    if (param1.empty()) return -1;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(param1.c_str(), &end, 10);
    if (*end != '\0' || end != param1.c_str() + param1.size() || errno == ERANGE) return -1;
    return value;
}

void Ex2LegacyEMPPlayer::errorFor(const std::string& number, int32_t& category, uint64_t& code,
                                  std::string& message) {
    const int64_t value = eventValue(number);
    for (const PlayerError& error : PLAYER_ERRORS) {
        if (error.number == value) {
            category = error.category;
            code = error.code;
            message = error.message;
            return;
        }
    }
    category = 8;
    code = 0x80000000;
    message = "MEDIA_ERROR_UNKNOWN";
}

int Ex2LegacyEMPPlayer::OnEvent(int type, std::string param1, std::string) {
    quorvex::device::esplayer::IESPlayerCallback* callback = m_pESPlayerCallback.load();
    if (!callback) {
        printf("[%s] [%s]<%d> m_pESPlayerCallback is NULL. \n", TAG, "OnEvent", __LINE__);
        return 0;
    }
    const int64_t value = eventValue(param1);
    switch (type) {
        case 300033:
            if (value == 11) callback->reportEndOfStream();
            break;
        case 300034: {
            int64_t position = value;
            callback->updatePlaybackPosition(position);
            break;
        }
        case 300035:
            if (value == 101) callback->reportUnderflow();
            break;
        case 300036: {
            int32_t category = 0;
            uint64_t code = 0;
            std::string message;
            errorFor(param1, category, code, message);
            callback->reportError(category, code, message);
            break;
        }
        default:
            break;
    }
    return 1;
}

}  // namespace qox
