#include "PCErrorQueue.h"

namespace QZR0400 {

const int PCErrorQueue::CAPACITY;

bool PCErrorQueue::Create() {
    writeIndex = readIndex = entryCount = 0;
    if (!PCMutex::Create()) return false;
    if (!available.Create(0)) {
        PCMutex::Destroy();
        return false;
    }
    return true;
}

void PCErrorQueue::Destroy() {
    available.Destroy();
    PCMutex::Destroy();
}

bool PCErrorQueue::PutData(int code) {
    PCMutexLock hold(*this);
    entries[writeIndex] = code;
    writeIndex = (writeIndex + 1) % CAPACITY;
    if (entryCount == CAPACITY) {
        // The oldest slot was just overwritten: the next oldest leads now.
        readIndex = writeIndex;
        return true;
    }
    ++entryCount;
    available.Give();
    return true;
}

int PCErrorQueue::takeOldest() {
    const int code = entries[readIndex];
    readIndex = (readIndex + 1) % CAPACITY;
    --entryCount;
    return code;
}

bool PCErrorQueue::GetData(int* code) {
    PCMutexLock hold(*this);
    if (entryCount == 0) return false;
    const int oldest = takeOldest();
    if (code) *code = oldest;
    available.Try(0);
    return true;
}

int PCErrorQueue::WaitForData(int timeout, int* code) {
    const int taken = available.Try(static_cast<unsigned int>(timeout));
    if (!taken) return taken;
    PCMutexLock hold(*this);
    // A ClearQueue between the wait and the lock may have emptied it.
    if (entryCount == 0) return 0;
    const int oldest = takeOldest();
    if (code) *code = oldest;
    return 1;
}

int PCErrorQueue::GetSize() {
    PCMutexLock hold(*this);
    return entryCount;
}

void PCErrorQueue::ClearQueue() {
    PCMutexLock hold(*this);
    writeIndex = readIndex = entryCount = 0;
    while (available.Try(0)) {
    }
}

}  // namespace QZR0400
