#ifndef QZR_PCHANDLER_H
#define QZR_PCHANDLER_H

#include <atomic>

#include "PIInterface.h"
#include "PTEvent.h"

class PCTask;
class PCHandler;

namespace QZR0400 {

// What a handler's implementation does: in-process (PCHandlerNative) or,
// for a handler of another process, through a proxy.
class PIHandler : public PIInterface {
public:
    virtual int Create(PCTask* task) = 0;
    virtual bool FlagCreate() = 0;
    virtual void Destroy() = 0;
    virtual PCTask* Task() = 0;
};

// The in-process implementation: bound to the task that runs its events.
class PCHandlerNative : public PINative<PIHandler> {
public:
    explicit PCHandlerNative(PCHandler* owner) : m_pOwner(owner), m_created(0), m_pTask(nullptr) {}
    // Stores the task and marks itself bound; 1.
    int Create(PCTask* task) override;
    bool FlagCreate() override;
    // Unbinds and removes its owner's events from the task's queue,
    // answering their synchronous senders.
    void Destroy() override;
    PCTask* Task() override { return m_pTask.load(); }

    PCHandler* m_pOwner;
    std::atomic<unsigned int> m_created;
    std::atomic<PCTask*> m_pTask;
};

}  // namespace QZR0400

// The addressee of events: they run on the thread of the task the handler
// is bound to, one at a time, in queue order.
class PCHandler : public QZR0400::PIInterface {
public:
    // The marker of a handler bound to a task.
    static const unsigned int CREATED_MARKER = 0x12C272B;

    PCHandler();
    ~PCHandler() override;
    // Its binder reference decides between in-process and remote delivery.
    QZR0400::PCBinder_SP<QZR0400::PCBinder> AsBinder() override;
    // Runs on the owning task's thread for each event addressed here; the
    // default returns 1.
    virtual int t_OnEvent(const PTEvent* event);
    // Unbinds; queued events for the handler are removed.
    virtual void Destroy();
    virtual PCTask* Task();

    // Binds the handler to task; the implementation's result.
    int Create(PCTask* task);
    bool FlagCreate();

    std::atomic<unsigned int> m_created;
    QZR0400::PIHandler* m_pImpl;
};

#endif
