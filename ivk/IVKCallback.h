#ifndef IVK_IVKCALLBACK_H
#define IVK_IVKCALLBACK_H

#include <pthread.h>

// What the host application implements to hear of devices and their input.
// The library locks the object's own mutex around every call, so the mutex
// must stay the first data member.
class IVKCallback {
public:
    IVKCallback() { pthread_mutex_init(&m_mutex, nullptr); }
    virtual ~IVKCallback() { pthread_mutex_destroy(&m_mutex); }
    IVKCallback(const IVKCallback&) = delete;
    IVKCallback& operator=(const IVKCallback&) = delete;

    // Runs on the notifying thread (device manager task, reader thread);
    // the pointers are valid only during the call. The result is ignored.
    virtual int OnCallback(int event, void* param1, void* param2, void* param3) = 0;

    pthread_mutex_t m_mutex;
};

#endif
