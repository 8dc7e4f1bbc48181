#ifndef ZQBINDER_PIINTERFACE_H
#define ZQBINDER_PIINTERFACE_H

#include "PCBinder.h"
#include "PCParcel.h"

namespace QZR0400 {

// The base of every IPC interface.
class PIInterface {
public:
    virtual ~PIInterface() {}
    virtual PCBinder_SP<PCBinder> AsBinder() = 0;
    virtual int Dispose() { return PCErrorNumber::INVALID_OPERATION; }
};

// The receiving side of interface T: the object is its own binder.
template <class T>
class PINative : public T, public PCBinder {
public:
    // A reference with a counter of its own each time.
    PCBinder_SP<PCBinder> AsBinder() override { return PCBinder_SP<PCBinder>(static_cast<PCBinder*>(this)); }
    int Dispose() override { return t_OnDispose(); }
};

// The sending side of interface T, on a reference to the remote binder.
template <class T>
class PIProxy : public T {
public:
    explicit PIProxy(const PCBinder_SP<PCBinder>& remote) : binder(remote) {}
    PCBinder_SP<PCBinder> AsBinder() override { return binder; }
    // Sends the dispose transaction with an empty parcel.
    int Dispose() override {
        if (!binder.ptr) return PCErrorNumber::DEAD_OBJECT;
        PCParcel data;
        PCParcel reply;
        return binder.ptr->Transact(PCBinder::DISPOSE_TRANSACTION, &data, &reply);
    }

    PCBinder_SP<PCBinder> binder;
};

}  // namespace QZR0400

#endif
