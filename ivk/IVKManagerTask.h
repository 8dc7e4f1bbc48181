#ifndef IVK_IVKMANAGERTASK_H
#define IVK_IVKMANAGERTASK_H

#include "IVKEventHandler.h"
#include "PCSemaphore.h"
#include "PCTask.h"

// What the two manager tasks share: their task parameters, their
// subscription to a publisher's device notices, and the end of their task.
namespace IVKManagerTask {

const unsigned int kIdleWaitMs = 1000;
const unsigned long kStackSize = 1024 * 1024;

// Subscribes (or unsubscribes) handler to the notices 11, 12 and 13.
void Subscribe(IVKEventHandler& publisher, PCHandler* handler, bool subscribe);
// Sends the exit event to the task without waiting and destroys it.
void End(PCTask& task);

}  // namespace IVKManagerTask

// Holds a semaphore of count 1 for a scope.
class IVKSemaphoreHold {
public:
    explicit IVKSemaphoreHold(PCSemaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.Take(); }
    ~IVKSemaphoreHold() { m_semaphore.Give(); }
    IVKSemaphoreHold(const IVKSemaphoreHold&) = delete;
    IVKSemaphoreHold& operator=(const IVKSemaphoreHold&) = delete;

private:
    PCSemaphore& m_semaphore;
};

#endif
