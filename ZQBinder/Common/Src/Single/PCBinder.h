#ifndef ZQBINDER_PCBINDER_H
#define ZQBINDER_PCBINDER_H

#include <atomic>
#include <new>
#include <string>

#include "PCErrorNumber.h"
#include "PCMutex.h"

namespace QZR0400 {

class PCParcel;

// Not copyable.
class PINoCopy {
protected:
    PINoCopy() {}
    ~PINoCopy() {}

public:
    PINoCopy(const PINoCopy&) = delete;
    PINoCopy& operator=(const PINoCopy&) = delete;
};

// The count shared by one family of references.
class PCCounterHolder : public PCMutex {
public:
    PCCounterHolder() : count(1) { Create(); }
    ~PCCounterHolder() override { Destroy(); }
    void Inc();
    // True when this was the last reference.
    bool Dec();

    int count;
};

// A counted reference to a binder. Copies share the counter of the
// reference they were made from; the last one deletes a proxy (never a
// local binder, which belongs to its owner).
template <class T>
class PCBinder_SP {
public:
    PCBinder_SP() : ptr(nullptr), isNative(true), counter(nullptr) {}
    // A new family for object, with a counter of its own.
    explicit PCBinder_SP(T* object);
    PCBinder_SP(const PCBinder_SP& other) : ptr(other.ptr), isNative(other.isNative), counter(other.counter) {
        if (counter) counter->Inc();
    }
    PCBinder_SP& operator=(const PCBinder_SP& other) {
        if (other.counter) other.counter->Inc();
        Free();
        ptr = other.ptr;
        isNative = other.isNative;
        counter = other.counter;
        return *this;
    }
    ~PCBinder_SP() { Free(); }
    // Releases the reference and leaves it empty.
    void Free();

    T* ptr;
    bool isNative;
    PCCounterHolder* counter;
};

// One end of an IPC channel: a local object that receives transactions
// (native), or a proxy for an object in another process, reached by handle.
// Local binders are entered in the process's registry under an id, which is
// what a parcel carries for them.
class PCBinder : public PINoCopy, public PCErrorNumber {
public:
    static const int SUCCESS = 0;
    // Codes the library reserves.
    static const int DISPOSE_TRANSACTION = 0x7FFF8D85;
    static const int GET_SERVICE_WAIT_TRANSACTION = 0x7FFF8D86;
    static const int ADD_SERVICE_WAIT_TRANSACTION = 0x7FFF8D87;
    static const int REFUSED_TRANSACTION = 0x7FFF8D88;

    // A local binder.
    PCBinder();
    // A proxy for a remote handle.
    explicit PCBinder(int handle);
    virtual ~PCBinder();
    // Defaults answer UNKNOWN_TRANSACTION.
    virtual int t_OnTransact(int code, PCParcel* data, PCParcel* reply);
    virtual int t_OnDispose();
    // The dispose code goes to t_OnDispose, the refused code is answered
    // UNKNOWN_TRANSACTION, any other reaches t_OnTransact.
    virtual int OnTransact(int code, PCParcel* data, PCParcel* reply);

    bool IsNative() const { return isNative; }
    // Rewinds both parcels around OnTransact.
    int TransactNative(int code, PCParcel& data, PCParcel* reply);
    int Transact(int code, PCParcel* data, PCParcel* reply);
    int TransactAsync(int code, PCParcel* data);
    // NO_MULTI_PROCESS in single-process mode; INVALID_OPERATION (with the
    // assertion line) on a local binder; NO_INIT while the process has no
    // IPC thread state.
    int RemoteTransact(int code, PCParcel* data, PCParcel* reply, bool oneWay);

    // The shared-memory header for large in header; 0 or the error.
    static int createSharedMemParcel(PCParcel* header, PCParcel* large);
    // What goes to the driver for data: encrypted first when it asked for
    // it, then through a region (header) when larger than the direct limit.
    static int PrepareOutgoing(PCParcel& data, PCParcel& header, const PCParcel** wire);

    // The registry id of a local binder (0 for a proxy).
    unsigned int LocalId() const { return m_localId; }
    // The live local binder with that id, or null.
    static PCBinder* FindLocal(unsigned int id);
    // The type-name string of the live local binder with that id, as the
    // compiler records it; empty when no such binder is registered.
    static std::string TypeNameOf(unsigned int id);

    bool isNative;
    int handle;
    bool autoDelete = true;
    // Set by every thread that writes the binder into a parcel.
    std::atomic<bool> published{false};
    PCMutex mutex;

private:
    // Needs the registry's lock.
    static PCBinder* FindRegistered(unsigned int id);

    unsigned int m_localId = 0;
    PCBinder* m_prevLocal = nullptr;
    PCBinder* m_nextLocal = nullptr;
};

template <class T>
PCBinder_SP<T>::PCBinder_SP(T* object)
    : ptr(object), isNative(object ? object->IsNative() : true), counter(nullptr) {
    if (!object) return;
    counter = new (std::nothrow) PCCounterHolder;
    if (counter) return;
    if (!isNative && object->autoDelete) delete object;
    ptr = nullptr;
    isNative = true;
}

template <class T>
void PCBinder_SP<T>::Free() {
    if (counter) {
        if (counter->Dec()) {
            delete counter;
            if (!isNative && ptr->autoDelete) delete ptr;
        }
    }
    ptr = nullptr;
    isNative = true;
    counter = nullptr;
}

}  // namespace QZR0400

#endif
