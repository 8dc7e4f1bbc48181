#ifndef IVK_IVKCALLBACKHANDLER_H
#define IVK_IVKCALLBACKHANDLER_H

#include <map>

#include "IVKCallback.h"
#include "PCMutex.h"

// The registry of the application's callbacks. Callbacks are called in
// ascending address order under a lock that is re-entrant for its holder,
// so a callback may register or unregister callbacks while it runs.
class IVKCallbackHandler {
public:
    virtual ~IVKCallbackHandler();

    // IVK_OK, or IVK_ERR_CREATE_SEMAPHORE.
    int Create();
    // Empties the registry (the callbacks stay the application's).
    void Destroy();
    // Registering a registered callback changes nothing.
    void RegisterCallback(IVKCallback* callback);
    // An unknown callback is ignored.
    void UnregisterCallback(IVKCallback* callback);
    // Calls every registered callback with its own mutex held. A callback
    // removed during the pass is not called afterwards; one added behind
    // the current one is.
    void ExecuteCallback(int event, void* param1, void* param2, void* param3);

private:
    std::map<unsigned long, IVKCallback*> m_registry;
    PCMutex m_lock;
};

#endif
