#include <gtest/gtest.h>

#include <string>

#include "PCArchive.h"
#include "PCBinder.h"
#include "PCErrorNumber.h"
#include "PCParcel.h"
#include "PIInterface.h"
#include "QZRMain.h"

namespace {

using QZR0400::PCBinder;
using QZR0400::PCParcel;
typedef QZR0400::PCBinder_SP<PCBinder> BinderRef;

class EchoBinder : public PCBinder {
public:
    int transactions = 0, disposals = 0;
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        ++transactions;
        reply->WriteInt32(code);
        reply->WriteInt32(data->ReadInt32());
        return 0;
    }
    int t_OnDispose() override {
        ++disposals;
        return 0;
    }
};

TEST(PCBinder, OnTransactRoutesTheReservedCodes) {
    EchoBinder binder;
    PCParcel data, reply;
    data.WriteInt32(77);  // the position is at the end: TransactNative rewinds
    EXPECT_EQ(binder.TransactNative(5, data, &reply), 0);
    EXPECT_EQ(reply.DataPosition(), 0u);
    EXPECT_EQ(reply.ReadInt32(), 5);
    EXPECT_EQ(reply.ReadInt32(), 77);
    EXPECT_EQ(binder.OnTransact(PCBinder::REFUSED_TRANSACTION, &data, &reply), PCBinder::UNKNOWN_TRANSACTION);
    EXPECT_EQ(binder.OnTransact(PCBinder::DISPOSE_TRANSACTION, &data, &reply), 0);
    EXPECT_EQ(binder.transactions, 1);
    EXPECT_EQ(binder.disposals, 1);
    PCBinder plain;
    EXPECT_EQ(plain.OnTransact(1, &data, &reply), PCBinder::UNKNOWN_TRANSACTION);
    EXPECT_EQ(plain.OnTransact(PCBinder::DISPOSE_TRANSACTION, &data, &reply), PCBinder::UNKNOWN_TRANSACTION);
}

TEST(PCBinder, RemoteTransactionsNeedMultiProcessModeAndAProxy) {
    PCBinder local;
    PCBinder proxy(4);
    PCParcel data, reply;
    ASSERT_TRUE(g_single);
    EXPECT_EQ(local.Transact(1, &data, &reply), PCBinder::NO_MULTI_PROCESS);
    EXPECT_EQ(proxy.TransactAsync(1, &data), PCBinder::NO_MULTI_PROCESS);
    g_single = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(local.Transact(1, &data, &reply), PCBinder::INVALID_OPERATION);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Assertion failed: ZQBinder/Common/Src/Single/PCBinder (", 0), 0u) << printed;
    EXPECT_NE(printed.find(") - !IsNative()\n"), std::string::npos) << printed;
    // Without the driver layer there is no thread state to carry it.
    EXPECT_EQ(proxy.Transact(1, &data, &reply), PCBinder::NO_INIT);
    g_single = true;
}

TEST(PCBinder, LocalBindersAreKnownByIdWhileTheyLive) {
    unsigned int id;
    {
        PCBinder local;
        id = local.LocalId();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(PCBinder::FindLocal(id), &local);
        PCBinder other;
        EXPECT_NE(other.LocalId(), id);
    }
    EXPECT_EQ(PCBinder::FindLocal(id), nullptr);
    PCBinder proxy(9);
    EXPECT_EQ(proxy.LocalId(), 0u);
}

class Interface : public QZR0400::PIInterface {};

TEST(PINative, EachAsBinderStartsAFamilyAndNoneDeletesTheObject) {
    QZR0400::PINative<Interface> native;
    BinderRef first = native.AsBinder();
    BinderRef second = native.AsBinder();
    EXPECT_NE(first.counter, second.counter);
    EXPECT_EQ(first.ptr, static_cast<PCBinder*>(&native));
    EXPECT_TRUE(first.isNative);
    first.Free();
    second.Free();
    EXPECT_TRUE(native.IsNative());  // still alive
    EXPECT_EQ(native.Dispose(), PCBinder::UNKNOWN_TRANSACTION);
}

class ProxyInterface : public QZR0400::PIInterface {};

TEST(PIProxy, DisposeTravelsAsTheDisposeTransaction) {
    QZR0400::PIProxy<ProxyInterface> proxy{BinderRef(new PCBinder(3))};
    BinderRef copy = proxy.AsBinder();
    EXPECT_EQ(copy.counter->count, 2);
    EXPECT_EQ(proxy.Dispose(), PCBinder::NO_MULTI_PROCESS);  // single-process mode sends nothing
    QZR0400::PIProxy<ProxyInterface> none{BinderRef()};
    EXPECT_EQ(none.Dispose(), PCBinder::DEAD_OBJECT);
}

class Pair : public QZR0400::PISerializable {
public:
    int a = 0, b = 0;
    int Serialize(QZR0400::PCArchive& archive) override {
        archive.parcel.WriteInt32(a);
        return archive.parcel.WriteInt32(b);
    }
    int Deserialize(QZR0400::PCArchive& archive) override {
        archive.parcel.ReadInt32(&a);
        return archive.parcel.ReadInt32(&b);
    }
};

TEST(PCArchive, LoadObjectStartsAgainAtTheBeginning) {
    Pair written;
    written.a = 3;
    written.b = 4;
    QZR0400::PCArchive archive(&written);
    EXPECT_TRUE(archive.valid);
    archive.parcel.SetDataPosition(4);  // read part-way
    Pair read;
    EXPECT_EQ(archive.LoadObject(&read), 0);
    EXPECT_EQ(read.a, 3);
    EXPECT_EQ(read.b, 4);
}

}  // namespace
