#ifndef IVK_IVKTYPES_H
#define IVK_IVKTYPES_H

#include <cstddef>

// The vocabulary shared by every module of the input-device manager and its
// host: result codes, notice and status numbers, profile types and the
// device records.

enum IVKResult {
    IVK_OK = 0,
    IVK_ERR_INVALID_VALUE = 9001,
    IVK_ERR_CREATE_MANAGER = 9003,
    IVK_ERR_CREATE_SEMAPHORE = 9010,
    IVK_ERR_CREATE_THREAD = 9011,
    IVK_ERR_CREATE_TASK = 9012,
    IVK_ERR_CREATE_LIST = 9020,
    IVK_ERR_CREATE_DEVICE = 9072,
    IVK_ERR_READ = 9073,
    IVK_ERR_WRITE = 9074,
    IVK_ERR_CONTROL = 9075,
    IVK_ERR_NOT_FOUND = 9080,
    IVK_ERR_EXCLUDED_DEVICE = 9081,
    IVK_ERR_NOT_IMPLEMENTED = 9900,
    IVK_ERR_INVALID_PARAM = 9901,
    IVK_ERR_TIMEOUT = 9902,
    IVK_ERR_WAIT = 9903,
    IVK_ERR_FAIL = 9999,
};

// Notice numbers: platform event types between watcher, managers and the
// application callbacks.
enum IVKEvent {
    IVK_EVENT_CONNECTED = 11,
    IVK_EVENT_DISCONNECTED = 12,
    IVK_EVENT_NOTIFY = 13,
};

enum IVKStatus {
    IVK_STATUS_CONNECTED = 41,
    IVK_STATUS_NOT_READY = 42,
    IVK_STATUS_DISCONNECTED = 51,
};

enum IVKProfileType {
    IVK_PROFILE_NONE = 0,
    IVK_PROFILE_GAME_CONTROLLER = 1,
    IVK_PROFILE_AUDIO_INPUT = 16,
    IVK_PROFILE_MIDI = 512,
};

// Profile types a query may name.
const int IVK_PROFILE_MIN = 1;
const int IVK_PROFILE_MAX = 65534;

const int IVK_TEXT_SIZE = 256;

// The public device record, exchanged with the host by value.
struct _IVKDevInfo {
    char uid[IVK_TEXT_SIZE];
    char name[IVK_TEXT_SIZE];
    int status;
    int profileType;
    int subType;
};

static_assert(sizeof(_IVKDevInfo) == 524, "the host's layout of the public record");

// The full record of a candidate device. It begins with the fields of
// _IVKDevInfo in their layout, so its leading part copies as one.
struct _IVKDetailDevInfo {
    char uid[IVK_TEXT_SIZE];
    char name[IVK_TEXT_SIZE];
    int status;
    int profileType;
    int subType;
    char handler[IVK_TEXT_SIZE];
    char vendorId[8];
    char productId[8];
    int interfaceClass;
    int busType;
    char sysPath[IVK_TEXT_SIZE];
    // Held whole: numbers above 255 (or 127) are common for minors.
    unsigned int major;
    unsigned int minor;
    bool present;
    void* extra;
};

static_assert(offsetof(_IVKDetailDevInfo, uid) == offsetof(_IVKDevInfo, uid) &&
                  offsetof(_IVKDetailDevInfo, name) == offsetof(_IVKDevInfo, name) &&
                  offsetof(_IVKDetailDevInfo, status) == offsetof(_IVKDevInfo, status) &&
                  offsetof(_IVKDetailDevInfo, profileType) == offsetof(_IVKDevInfo, profileType) &&
                  offsetof(_IVKDetailDevInfo, subType) == offsetof(_IVKDevInfo, subType),
              "the detail record begins with the public one");

// The public leading part of a detail record.
inline const _IVKDevInfo& IVKPublicPart(const _IVKDetailDevInfo& record) {
    return *reinterpret_cast<const _IVKDevInfo*>(&record);
}

#endif
