#ifndef IVK_IVKEVENTHANDLER_H
#define IVK_IVKEVENTHANDLER_H

#include <map>

#include "PCMutex.h"
#include "PCSemaphore.h"
#include "PTEvent.h"

class PCHandler;

// Publish/subscribe between platform tasks: a task subscribes its handler
// to an event number and receives every event of that number published
// here, as a platform event with the two parameters in l[0] and l[1].
class IVKEventHandler {
public:
    virtual ~IVKEventHandler();

    // IVK_OK, or IVK_ERR_CREATE_SEMAPHORE (nothing is left made).
    int Create();
    void Destroy();

    // The subscription is event->type for event->handler; a pair already
    // subscribed stays one subscription.
    void SubscribeEvent(PTEvent* event);
    void UnsubscribeEvent(PTEvent* event);

    // Deliver to every subscriber of type in subscription order. A
    // subscriber whose task is gone is dropped. SendEventSync returns once
    // every live subscriber's task has handled the event; it must not be
    // called from a subscriber's own task.
    void SendEvent(unsigned long type, void* param1, void* param2);
    void SendEventSync(unsigned long type, void* param1, void* param2);

protected:
    PCHandler* m_FindHandler(PTEvent* event);
    void m_AddHandler(PTEvent* event);
    void m_DeleteHandler(PTEvent* event);
    void m_PrintEvent(PTEvent* event);
    void m_SendEventFromList(unsigned long type, void* param1, void* param2, bool sync);

private:
    // True when handler is the handler of a task in the platform's list of
    // live tasks (compared by address only: a gone handler is never touched).
    static bool m_IsLiveTask(const PCHandler* handler);

    std::multimap<unsigned long, PCHandler*> m_table;
    PCMutex m_tableLock;
    PCSemaphore m_subscription;
};

#endif
