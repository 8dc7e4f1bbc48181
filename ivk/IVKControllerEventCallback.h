#ifndef IVK_IVKCONTROLLEREVENTCALLBACK_H
#define IVK_IVKCONTROLLEREVENTCALLBACK_H

#include <pthread.h>

#include "IVKControllerTypes.h"

// Who receives one Wi-Fi gamepad's events from the gamepad server. The
// server holds m_mutex around each call; the owner initialises it.
class IVKControllerEventCallback {
public:
    virtual ~IVKControllerEventCallback() {}
    virtual void t_OnReceived(const _IVKControllerEvent* event) = 0;

    pthread_mutex_t m_mutex;
    // The gamepad whose events these are.
    int m_padId = -1;
};

#endif
