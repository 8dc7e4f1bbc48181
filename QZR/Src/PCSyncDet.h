#ifndef QZR_PCSYNCDET_H
#define QZR_PCSYNCDET_H

#include <pthread.h>

#include "PCMutex.h"
#include "PTEvent.h"

// The table of senders blocked in a synchronous send right now: who waits,
// on which task, since when. Following FindBlocker from thread to thread
// finds a cycle of synchronous sends, that is a deadlock.
class PCSyncDet {
public:
    static const int SLOT_COUNT = 64;

    struct PTDataMember {
        unsigned long receiverHandle;  // the receiving task's thread handle
        unsigned long reserved;        // always 0
        char receiverName[16];
    };

    struct PTSyncDetInfo {
        unsigned char inUse;
        unsigned long registeredAt;  // PCTime::Tick
        unsigned long senderHandle;
        int senderTid;
        char senderName[16];
        PTDataMember receiver;
    };

    // 1 (at once when the table exists), 0 when it cannot be made.
    static int Create();
    static bool FlagCreate();
    static void Destroy();
    // Registers the calling thread as blocked on the task of the event's
    // handler; the slot, or -1 when the table is full or not created.
    static int PCTaskSyncMonitoring(pthread_t sender, const PTEvent* event);
    // The first free slot from 0, or -1.
    static int Add(const PTSyncDetInfo* info);
    static int Remove(int index);
    // The receiver that the thread handle waits on, and for how long (ms);
    // false (outputs untouched) when it does not wait.
    static bool FindBlocker(pthread_t handle, PTDataMember* member, unsigned long* waited);
    // Prints the senders waiting at least minimum ms (all when below 1).
    static void DumpBlockers(long minimum);

    static PTSyncDetInfo* m_arrPCSyncDet;
    static PCMutex* m_pLock;
};

#endif
