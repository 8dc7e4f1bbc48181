#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PCBinder.h"
#include "PCErrorNumber.h"
#include "PCParcel.h"

namespace {

using QZR0400::flat_zqbinder_object;
using QZR0400::PCBinder;
using QZR0400::PCParcel;
typedef QZR0400::PCBinder_SP<PCBinder> BinderRef;

std::string Bytes(const PCParcel& parcel) {
    return std::string(reinterpret_cast<const char*>(parcel.Data()), parcel.DataSize());
}

std::string Words(std::initializer_list<uint32_t> words) {
    std::string bytes;
    for (uint32_t word : words) bytes.append(reinterpret_cast<const char*>(&word), 4);
    return bytes;
}

TEST(PCParcel, EncodingsOfTheItems) {
    const struct {
        const char* name;
        void (*write)(PCParcel&);
        std::string bytes;
    } rows[] = {
        {"string", [](PCParcel& p) { p.WriteString("abc", 4); }, Words({3}) + std::string("abc\0", 4)},
        {"null string", [](PCParcel& p) { p.WriteString(nullptr, 0); }, Words({0xFFFFFFFF})},
        {"empty string", [](PCParcel& p) { p.WriteString("", 1); }, Words({0, 0})},
        {"char", [](PCParcel& p) { p.WriteChar('x'); }, std::string("x\0\0\0", 4)},
        {"bool", [](PCParcel& p) { p.WriteBool(true); }, Words({1})},
        {"int64 low word first", [](PCParcel& p) { p.WriteInt64(0x1122334455667788LL); },
         Words({0x55667788, 0x11223344})},
        {"string16",
         [](PCParcel& p) {
             const uint16_t text[] = {'h', 'i', 0};
             p.WriteString16(text, 3);
         },
         Words({2}) + std::string("h\0i\0\0\0\0\0", 8)},
        {"wchars",
         [](PCParcel& p) {
             uint16_t text[] = {'a', 7};
             p.WriteWChars(text, 1);
         },
         Words({1}) + std::string("a\0\x07\0", 4)},
        {"padded bytes", [](PCParcel& p) { p.Write("\xFF\xFF\xFF\xFF\xFF", 5); },
         std::string("\xFF\xFF\xFF\xFF\xFF\0\0\0", 8)},
    };
    for (const auto& row : rows) {
        PCParcel parcel;
        row.write(parcel);
        EXPECT_EQ(Bytes(parcel), row.bytes) << row.name;
    }
}

TEST(PCParcel, ReadsBackAndStopsAtTheEnd) {
    PCParcel parcel;
    parcel.WriteChar('x');
    parcel.WriteDouble(2.5);
    parcel.WriteFloat(1.25f);
    parcel.Write("abc", 3);
    parcel.SetDataPosition(0);
    EXPECT_EQ(parcel.ReadChar(), 'x');
    EXPECT_EQ(parcel.DataPosition(), 4u);
    EXPECT_EQ(parcel.ReadDouble(), 2.5);
    EXPECT_EQ(parcel.ReadFloat(), 1.25f);
    parcel.SetDataPosition(parcel.DataSize() - 3);  // 3 bytes left
    EXPECT_EQ(parcel.ReadInt32(), 0);
    int value = 0;
    EXPECT_EQ(parcel.ReadInt32(&value), PCErrorNumber::NOT_ENOUGH_DATA);
    EXPECT_EQ(parcel.DataPosition(), parcel.DataSize() - 3);
    parcel.SetDataPosition(1000);
    EXPECT_EQ(parcel.DataSize(), 1000u);  // the position beyond the data
    EXPECT_EQ(parcel.DataAvail(), 0u);
}

TEST(PCParcel, StringReadsCheckTheStoredLength) {
    PCParcel parcel;
    parcel.WriteString("hello", 6);
    char small[4], exact[6];
    parcel.SetDataPosition(0);
    EXPECT_EQ(parcel.ReadString(small, sizeof small), PCErrorNumber::BAD_VALUE);
    EXPECT_EQ(parcel.DataPosition(), 0u);
    EXPECT_EQ(parcel.ReadString(exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "hello");
    parcel.SetDataPosition(0);
    uint32_t length = 99;
    EXPECT_STREQ(parcel.ReadStringInplace(&length), "hello");
    EXPECT_EQ(length, 5u);

    // A sender that drops the terminator gets no unterminated text through.
    PCParcel forged;
    forged.WriteInt32(3);
    forged.Write("abcd", 4);
    forged.SetDataPosition(0);
    EXPECT_EQ(forged.ReadString(), nullptr);
    char buffer[4];
    forged.SetDataPosition(0);
    EXPECT_EQ(forged.ReadString(buffer, 4), 0);
    EXPECT_STREQ(buffer, "abc");
    PCParcel negative;
    negative.WriteInt32(-5);
    negative.SetDataPosition(0);
    EXPECT_EQ(negative.ReadString(buffer, 4), PCErrorNumber::NOT_ENOUGH_DATA);
    PCParcel huge;
    huge.WriteInt32(0x7FFFFFFE);
    huge.SetDataPosition(0);
    uint16_t units[4];
    EXPECT_EQ(huge.ReadString16(units, 4), PCErrorNumber::BAD_VALUE);
    huge.SetDataPosition(0);
    EXPECT_EQ(huge.ReadString16Inplace(&length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(PCParcel, AWriteBeyondTheDataGrowsFromThePosition) {
    PCParcel parcel;
    parcel.SetDataPosition(100);
    ASSERT_EQ(parcel.WriteInt32(7), 0);
    EXPECT_EQ(parcel.DataSize(), 104u);
    EXPECT_GE(parcel.DataCapacity(), 104u);
    EXPECT_EQ(Bytes(parcel).substr(0, 100), std::string(100, '\0'));
    parcel.SetDataPosition(100);
    EXPECT_EQ(parcel.ReadInt32(), 7);
}

TEST(PCParcel, GrowthThatWouldWrapFailsWithNoMemory) {
    PCParcel parcel;
    parcel.WriteInt32(1);
    parcel.SetDataPosition(0xF0000000u);
    EXPECT_EQ(parcel.growData(0x10000000u), PCErrorNumber::NO_MEMORY);
    parcel.SetDataPosition(0xFFFFFFF0u);
    EXPECT_EQ(parcel.WriteInt32(2), PCErrorNumber::NO_MEMORY);
    EXPECT_EQ(parcel.WriteInplace(100), nullptr);
    EXPECT_NE(parcel.Write("x", 1), 0);  // never a success
    EXPECT_EQ(parcel.DataCapacity(), 6u);
}

TEST(PCParcel, BindersAndTheirRecords) {
    PCBinder local;
    PCParcel parcel;
    ASSERT_EQ(parcel.WriteBinder(BinderRef(&local)), 0);
    ASSERT_EQ(parcel.WriteBinder(BinderRef()), 0);  // an empty reference
    EXPECT_TRUE(local.published);
    ASSERT_EQ(parcel.objectsCount(), 1u);  // the empty one is not entered
    EXPECT_EQ(Bytes(parcel),
              Words({0x73622a85, 0x17f, local.LocalId(), local.LocalId(), 0x73622a85, 0x17f, 0, 0}));
    parcel.SetDataPosition(0);
    BinderRef back = parcel.ReadBinder();
    EXPECT_EQ(back.ptr, &local);
    EXPECT_TRUE(back.isNative);
    BinderRef empty = parcel.ReadBinder();
    EXPECT_EQ(empty.ptr, nullptr);
    EXPECT_EQ(empty.counter, nullptr);
}

TEST(PCParcel, OnlyListedRecordsOfLiveBindersReadAsBinders) {
    PCParcel parcel;
    // An id that no live binder of this process has.
    ASSERT_EQ(parcel.WriteObject({0x73622a85, 0x17f, 0xDEAD, 0xDEAD}, false), 0);
    // A record that looks like a binder but came in as plain bytes.
    PCBinder local;
    const std::string spoof = Words({0x73622a85, 0x17f, local.LocalId(), local.LocalId()});
    parcel.Write(spoof.data(), 16);
    parcel.SetDataPosition(0);
    BinderRef out;
    EXPECT_EQ(PCParcel::unflatten_binder(parcel, &out), PCErrorNumber::BAD_TYPE);
    EXPECT_EQ(PCParcel::unflatten_binder(parcel, &out), PCErrorNumber::BAD_TYPE);
    EXPECT_EQ(out.ptr, nullptr);
    parcel.SetDataPosition(2);  // a misaligned position names no record
    EXPECT_EQ(parcel.ReadObject(false), nullptr);
    EXPECT_EQ(parcel.DataPosition(), 2u);
}

TEST(PCParcel, ARemoteHandleReadsAsAProxyOfItsOwn) {
    PCParcel parcel;
    parcel.WriteObject({0x73682a85, 0x17f, 5, 0}, false);
    parcel.SetDataPosition(0);
    BinderRef proxy = parcel.ReadBinder();
    ASSERT_NE(proxy.ptr, nullptr);
    EXPECT_FALSE(proxy.isNative);
    EXPECT_EQ(proxy.ptr->handle, 5);
    BinderRef copy = proxy;
    EXPECT_EQ(copy.counter->count, 2);
    proxy.Free();
    EXPECT_EQ(copy.counter->count, 1);
    copy.Free();  // the last reference deletes the proxy (the leak checker would see it otherwise)
    EXPECT_EQ(copy.ptr, nullptr);
}

TEST(PCParcel, ADuplicatedDescriptorBelongsToTheParcel) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int duplicate;
    {
        PCParcel parcel;
        ASSERT_EQ(parcel.WriteDupFileDescriptor(fds[0]), 0);
        EXPECT_TRUE(parcel.hasFileDescriptors());
        parcel.SetDataPosition(0);
        duplicate = parcel.ReadFileDescriptor();
        ASSERT_GE(duplicate, 0);
        EXPECT_NE(duplicate, fds[0]);
        EXPECT_EQ(fcntl(duplicate, F_GETFD), FD_CLOEXEC);
        parcel.SetDataPosition(0);
        EXPECT_EQ(parcel.ReadBinder().ptr, nullptr);  // a descriptor is no binder
    }
    EXPECT_EQ(fcntl(duplicate, F_GETFD), -1);  // closed with the parcel
    PCParcel plain;
    plain.WriteFileDescriptor(fds[0]);
    plain.SetDataPosition(0);
    EXPECT_EQ(plain.ReadFileDescriptor(), fds[0]);
    plain.freeData();
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);  // not the parcel's to close
    PCParcel none;
    none.WriteInt32(1);
    none.SetDataPosition(0);
    EXPECT_EQ(none.ReadFileDescriptor(), PCErrorNumber::BAD_TYPE);
    close(fds[0]);
    close(fds[1]);
}

struct Lent {
    int releases = 0;
    const uint8_t* data = nullptr;
};

void Release(const uint8_t* data, const uint32_t*, void* cookie) {
    Lent* lent = static_cast<Lent*>(cookie);
    ++lent->releases;
    lent->data = data;
}

TEST(PCParcel, ALentBufferIsCopiedAtTheFirstWriteAndGivenBackOnce) {
    const std::string wire = Words({0x73682a85, 0x17f, 3, 0, 42});
    std::vector<uint8_t> buffer(wire.begin(), wire.end());
    const uint32_t objects[] = {0};
    Lent lent;
    {
        PCParcel parcel;
        parcel.ipcSetDataReference(buffer.data(), static_cast<uint32_t>(buffer.size()), objects, 1, Release,
                                   &lent, false, false);
        EXPECT_EQ(parcel.ErrorCheck(), 0);
        parcel.SetDataPosition(16);
        EXPECT_EQ(parcel.ReadInt32(), 42);
        parcel.SetDataPosition(parcel.DataSize());
        ASSERT_EQ(parcel.WriteInt32(43), 0);  // copies the data out of the lent buffer
        EXPECT_EQ(lent.releases, 1);
        EXPECT_EQ(lent.data, buffer.data());
        EXPECT_NE(parcel.Data(), buffer.data());
        parcel.SetDataPosition(0);
        BinderRef proxy = parcel.ReadBinder();  // the object survived the copy
        ASSERT_NE(proxy.ptr, nullptr);
        EXPECT_EQ(proxy.ptr->handle, 3);
    }
    EXPECT_EQ(lent.releases, 1);
}

TEST(PCParcel, OffsetsFromOutsideMustNameWholeRecordsInOrder) {
    std::vector<uint8_t> buffer(64, 0);
    const struct {
        std::vector<uint32_t> offsets;
        uint32_t kept;
    } rows[] = {
        {{0, 16, 32}, 3}, {{0, 8}, 1}, {{2}, 0}, {{48, 56}, 1}, {{60}, 0}, {{16, 0}, 1}, {{0xFFFFFFF0u}, 0},
    };
    for (const auto& row : rows) {
        Lent lent;
        PCParcel parcel;
        parcel.ipcSetDataReference(buffer.data(), 64, row.offsets.data(),
                                   static_cast<uint32_t>(row.offsets.size()), Release, &lent, false, false);
        EXPECT_EQ(parcel.objectsCount(), row.kept);
        EXPECT_EQ(parcel.ErrorCheck(), row.kept == row.offsets.size() ? 0 : PCErrorNumber::BAD_VALUE);
    }
}

TEST(PCParcel, AppendCopyFromCurAndRemove) {
    PCParcel source;
    source.WriteInt32(1);
    source.WriteInt32(2);
    source.SetDataPosition(4);
    PCParcel target;
    ASSERT_EQ(target.Append(&source), 0);
    ASSERT_EQ(target.CopyFromCur(&source), 0);
    EXPECT_EQ(Bytes(target), Words({1, 2, 2}));
    ASSERT_EQ(target.remove(0, 4), 0);
    EXPECT_EQ(Bytes(target), Words({2, 2}));
    EXPECT_EQ(target.remove(4, 8), PCErrorNumber::BAD_VALUE);
    EXPECT_EQ(target.finishWrite(1 << 20), PCErrorNumber::BAD_VALUE);
    ASSERT_EQ(target.SetDataSize(4), 0);
    EXPECT_EQ(Bytes(target), Words({2}));
}

}  // namespace

namespace {

TEST(PCParcel, TextsAndRecordsAtOddAddressesAreRefused) {
    // A buffer lent at an odd address: nothing is read through a pointer
    // its type may not use there.
    std::vector<uint8_t> storage(64, 0);
    uint8_t* odd = storage.data() + 1;
    const uint32_t objects[] = {0};
    Lent lent;
    PCParcel parcel;
    parcel.ipcSetDataReference(odd, 40, objects, 1, Release, &lent, false, false);
    EXPECT_EQ(parcel.objectsCount(), 0u);
    EXPECT_EQ(parcel.ErrorCheck(), PCErrorNumber::BAD_VALUE);
    EXPECT_EQ(parcel.ReadObject(false), nullptr);
    parcel.SetDataPosition(0);
    uint32_t length = 7;
    EXPECT_EQ(parcel.ReadString16Inplace(&length), nullptr);  // length 0 and one 0 unit at an odd address
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(parcel.DataPosition(), 0u);
}

TEST(PCParcel, ARecordIsWrittenOnlyOnAFourByteBoundary) {
    PCParcel parcel;
    parcel.WriteInt32(1);
    parcel.SetDataPosition(2);
    EXPECT_EQ(PCErrorNumber::BAD_VALUE,
              parcel.WriteObject({QZR0400::ZQBINDER_TYPE_HANDLE, QZR0400::ZQBINDER_FLAT_FLAGS, 3, 0}, true));
    EXPECT_EQ(0u, parcel.objectsCount());
    EXPECT_EQ(4u, parcel.DataSize());
}

}  // namespace
