#ifndef IVK_IVKCONTROLLERTYPES_H
#define IVK_IVKCONTROLLERTYPES_H

#include <pthread.h>

#include <cstdint>

// One controller input event as applications receive it; the same 16
// bytes, little-endian, are the record Wi-Fi gamepads send.
struct _IVKControllerEvent {
    uint32_t time;  // always 0
    int32_t type;   // 1 button, 3 axis
    int32_t code;   // button number (-1 unmapped) or axis code 0..30
    int32_t value;
};

static_assert(sizeof(_IVKControllerEvent) == 16, "the wire record's size");

const int IVK_CONTROLLER_EVENT_BUTTON = 1;
const int IVK_CONTROLLER_EVENT_AXIS = 3;

// A Wi-Fi gamepad as its server announces it to the controller watcher.
struct _IVKControllerDevInfo {
    char name[256];
    int32_t id;
    int32_t kind;  // 17 for a gamepad
};

const int IVK_CONTROLLER_KIND_GAMEPAD = 17;
// The controller module's kinds within its profile.
const int IVK_SUBTYPE_JOYSTICK = 3;
const int IVK_SUBTYPE_WIFI_GAMEPAD = 81;
const int IVK_BUS_WIFI = 7;

// Who hears of Wi-Fi gamepads coming and going. The caller holds m_mutex
// around every call; its owner initialises it.
class IVKControllerMonitorCallback {
public:
    virtual ~IVKControllerMonitorCallback() {}
    virtual void t_OnConnected(const _IVKControllerDevInfo* info) = 0;
    virtual void t_OnDisconnected(const _IVKControllerDevInfo* info) = 0;

    pthread_mutex_t m_mutex;
};

#endif
