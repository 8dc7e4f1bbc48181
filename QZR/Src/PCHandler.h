#ifndef QZR_PCHANDLER_H
#define QZR_PCHANDLER_H

#include <sys/types.h>

#include <atomic>

#include "PIInterface.h"
#include "PTEvent.h"

class PCTask;
class PCHandler;

// An event between a send and a handler's implementation. Form 0: the
// event's param1..param4 in word1..word4; form 1: param2..param4, then the
// archive (the event's param1).
struct PCHandlerEventWrapper {
    unsigned long type;
    long sender;
    bool sync;
    bool priority;
    unsigned long paramForm;
    unsigned long word1;
    unsigned long word2;
    unsigned long word3;
    unsigned long word4;
};

namespace QZR0400 {

// What a handler's implementation does: in-process (PCHandlerNative) or,
// for a handler of another process, through a proxy.
class PIHandler : public PIInterface {
public:
    virtual int Create(PCTask* task) = 0;
    virtual bool FlagCreate() = 0;
    virtual void Destroy() = 0;
    virtual PCTask* Task() = 0;
    // True when the event was accepted (async) or handled (sync); else the
    // thread's error number tells why.
    virtual bool SendMsg(PCHandlerEventWrapper* wrapper, bool async) = 0;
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
    // Delivery in this process; async is not used.
    bool SendMsg(PCHandlerEventWrapper* wrapper, bool async) override;
    // An event from another process (code 0). Only values (form 0) and
    // serialised objects (form 1) of application types cross, and only from
    // a caller of this process's user or root: library events and
    // parameters that would be taken as addresses never do.
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override;
    // Lets callers of another user send this process's handlers events
    // too; none is allowed unless the program says so.
    static void AllowUser(uid_t uid);

    PCHandler* m_pOwner;
    std::atomic<unsigned int> m_created;
    std::atomic<PCTask*> m_pTask;
};

// A handler of another process, reached through its binder.
class PCHandlerProxy : public PIProxy<PIHandler> {
public:
    PCHandlerProxy(const PCBinder_SP<PCBinder>& remote, PCHandler* owner)
        : PIProxy<PIHandler>(remote), m_pOwner(owner) {}
    int Create(PCTask*) override { return 0; }
    bool FlagCreate() override { return false; }
    void Destroy() override {}
    PCTask* Task() override { return nullptr; }
    // Transaction code 0, one-way when async.
    bool SendMsg(PCHandlerEventWrapper* wrapper, bool async) override;

    PCHandler* m_pOwner;
};

}  // namespace QZR0400

// The addressee of events: they run on the thread of the task the handler
// is bound to, one at a time, in queue order.
class PCHandler : public QZR0400::PIInterface {
public:
    // The marker of a handler bound to a task.
    static const unsigned int CREATED_MARKER = 0x12C272B;

    typedef PCHandlerEventWrapper PTEventWrapper;

    PCHandler();
    // A handler of another process on a reference to its binder; never
    // bound here.
    explicit PCHandler(const QZR0400::PCBinder_SP<QZR0400::PCBinder>& binder);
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
