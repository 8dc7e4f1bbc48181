#ifndef QZR_PTEVENT_H
#define QZR_PTEVENT_H

class PCSemaphore;
class PCHandler;
namespace QZR0400 {
class PISerializable;
}

// The fixed-size record every task receives, copied by value into and out
// of the queues: nine words, each as wide as a pointer (the target's 32-bit
// words; 64 bits on LP64, where handler, semaphore and archive are
// addresses).
struct PTEvent {
    // Set by the queue in its own copy for a synchronous put; senders leave
    // it null.
    PCSemaphore* syncSemaphore;
    // The addressee: decides the task and whose t_OnEvent runs.
    PCHandler* handler;
    // Kernel id of the sending thread, filled in by the send operations.
    long sender;
    // 0..3 belong to the library (PCTask::EVENT_*); the rest to applications.
    unsigned long type;
    // With paramForm 1, the attached QZR0400::PCArchive.
    unsigned long param1;
    long param2;
    long param3;
    long param4;
    // 0: four plain parameters; 1: a serialised object in param1's archive.
    unsigned long paramForm;

    // Attaches a new archive of object (replacing one already attached);
    // 0, or NO_MEMORY.
    int WriteSerializable(QZR0400::PISerializable* object, long p2, long p3, long p4);
    // Takes the archive out: INVALID_OPERATION without form 1, DEAD_OBJECT
    // when it was taken already; else fills what is asked for, loads the
    // object and deletes the archive; 0.
    int ReadSerializable(QZR0400::PISerializable* object, long* p2, long* p3, long* p4);
    // With form 1, deletes the attached archive (if any) and clears param1.
    void FreeArchive();
};

static_assert(sizeof(PTEvent) == 9 * sizeof(void*), "nine words of pointer width");

#endif
