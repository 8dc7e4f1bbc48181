#ifndef ZQBINDER_PCERRORQUEUE_H
#define ZQBINDER_PCERRORQUEUE_H

#include "PCMutex.h"
#include "PCSemaphore.h"

namespace QZR0400 {

// A bounded queue of error codes shared by all threads of the process. Its
// lock is the recursive lock it derives from; a full queue drops its oldest
// entry, so the newest always survives.
class PCErrorQueue : public PCMutex {
public:
    static const int CAPACITY = 1000;

    PCErrorQueue() : writeIndex(0), readIndex(0), entryCount(0) {}
    // False when the lock or the count of entries cannot be made.
    bool Create();
    void Destroy() override;

    bool PutData(int code);
    // False at once when empty.
    bool GetData(int* code);
    // Waits up to timeout ms (PCSemaphore::Try) for an entry; the wait's
    // failure (0) when none came, else 1 with the oldest entry taken.
    int WaitForData(int timeout, int* code);
    int GetSize();
    bool IsEmpty() { return GetSize() == 0; }
    void ClearQueue();

    int entries[CAPACITY];
    int writeIndex;
    int readIndex;
    int entryCount;
    PCSemaphore available;

private:
    // Takes the oldest entry; the caller holds the lock and knows one is there.
    int takeOldest();
};

}  // namespace QZR0400

#endif
