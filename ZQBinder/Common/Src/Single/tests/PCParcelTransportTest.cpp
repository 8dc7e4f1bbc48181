// Large and encrypted parcels as a receiver gets them: the sender's bytes
// and offsets handed over as the driver lends them, descriptors duplicated
// as the driver installs them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PCBinder.h"
#include "PCCryptography.h"
#include "PCErrorNumber.h"
#include "PCParcel.h"
#include "QZRMain.h"

namespace {

using QZR0400::flat_zqbinder_object;
using QZR0400::PCBinder;
using QZR0400::PCCryptography;
using QZR0400::PCParcel;

void FreeLent(const uint8_t* data, const uint32_t* objects, void*) {
    std::free(const_cast<uint8_t*>(data));
    std::free(const_cast<uint32_t*>(objects));
}

// What the receiving side adopts for sent; change edits the bytes first.
void Receive(const PCParcel& sent, PCParcel* received,
             const std::function<void(std::vector<uint8_t>&, std::vector<uint32_t>&)>& change = nullptr) {
    std::vector<uint8_t> bytes(sent.Data(), sent.Data() + sent.DataSize());
    std::vector<uint32_t> offsets(sent.objects(), sent.objects() + sent.objectsCount());
    for (uint32_t offset : offsets) {
        flat_zqbinder_object record;
        std::memcpy(&record, bytes.data() + offset, sizeof record);
        if (record.type != QZR0400::ZQBINDER_TYPE_FD) continue;
        record.binder = static_cast<uint32_t>(fcntl(static_cast<int>(record.binder), F_DUPFD_CLOEXEC, 0));
        record.cookie = 1;
        std::memcpy(bytes.data() + offset, &record, sizeof record);
    }
    if (change) change(bytes, offsets);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    uint32_t* objects = static_cast<uint32_t*>(std::malloc(offsets.size() * 4 + 4));
    std::memcpy(data, bytes.data(), bytes.size());
    std::memcpy(objects, offsets.data(), offsets.size() * 4);
    received->ipcSetDataReference(data, static_cast<uint32_t>(bytes.size()), objects,
                                  static_cast<uint32_t>(offsets.size()), FreeLent, nullptr,
                                  sent.IsEncrypted(), sent.IsSharedMem());
}

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t word) {
    std::memcpy(bytes.data() + at, &word, 4);
}

// A parcel of size bytes of a pattern with a descriptor record at 8 and a
// remote handle record at 32.
void Fill(PCParcel* parcel, uint32_t size, int fd) {
    parcel->WriteInt32(0x11111111);
    parcel->WriteInt32(0x22222222);
    parcel->WriteFileDescriptor(fd);
    parcel->WriteInt32(0x33333333);
    parcel->WriteInt32(0x44444444);
    parcel->WriteObject({QZR0400::ZQBINDER_TYPE_HANDLE, QZR0400::ZQBINDER_FLAT_FLAGS, 7, 0}, true);
    std::string rest(size - parcel->DataSize(), '\0');
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<char>(i * 7 + 3);
    parcel->Write(rest.data(), static_cast<int>(rest.size()));
}

// The tests work in multi-process mode with one shared key.
class PCParcelTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_single = false;
        ASSERT_TRUE(PCCryptography::SetSharedKey("transport secret", 16));
        m_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        struct stat node;
        fstat(m_fd, &node);
        m_inode = node.st_ino;
    }
    void TearDown() override {
        close(m_fd);
        PCCryptography::Finalize();
        PCCryptography::m_bSharedKey = false;
        g_single = true;
    }
    // The plain parcel arrived: same bytes but the descriptor word, the
    // descriptor on the same file.
    void ExpectSame(const PCParcel& sent, const PCParcel& received) {
        ASSERT_EQ(0, received.ErrorCheck());
        ASSERT_EQ(sent.DataSize(), received.DataSize());
        ASSERT_EQ(2u, received.objectsCount());
        EXPECT_EQ(8u, received.objects()[0]);
        EXPECT_EQ(32u, received.objects()[1]);
        EXPECT_EQ(0, std::memcmp(sent.Data(), received.Data(), 8));
        EXPECT_EQ(0, std::memcmp(sent.Data() + 24, received.Data() + 24, sent.DataSize() - 24));
        received.SetDataPosition(8);
        const int fd = received.ReadFileDescriptor();
        struct stat node;
        ASSERT_EQ(0, fstat(fd, &node));
        EXPECT_EQ(m_inode, node.st_ino);
        EXPECT_NE(m_fd, fd);
    }

    int m_fd = -1;
    ino_t m_inode = 0;
};

TEST_F(PCParcelTransportTest, LargeParcelsGoThroughASealedRegionAndArriveAsAPrivateCopy) {
    for (uint32_t size : {10240u, 10244u, 1u << 20}) {
        SCOPED_TRACE(size);
        PCParcel large, header;
        Fill(&large, size, m_fd);
        const PCParcel* wire = nullptr;
        ASSERT_EQ(0, PCBinder::PrepareOutgoing(large, header, &wire));
        if (size <= PCParcel::DIRECT_LIMIT) {
            EXPECT_EQ(&large, wire);
            continue;
        }
        ASSERT_EQ(&header, wire);
        EXPECT_TRUE(header.IsSharedMem());
        EXPECT_EQ(24u + 2 * 20, header.DataSize());
        PCParcel received;
        Receive(header, &received);
        ASSERT_EQ(0, received.ipcUnpackReceived());
        ExpectSame(large, received);
        // Private memory: the parcel grows and changes like any other.
        received.SetDataPosition(received.DataSize());
        EXPECT_EQ(0, received.WriteInt32(5));
    }
}

TEST_F(PCParcelTransportTest, HostileRegionHeadersAreRefusedBeforeAnyRead) {
    PCParcel large, header;
    Fill(&large, 20000, m_fd);
    const PCParcel* wire = nullptr;
    ASSERT_EQ(0, PCBinder::PrepareOutgoing(large, header, &wire));
    const int unsealed = memfd_create("ZQ_BINDER_SHM", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_EQ(0, ftruncate(unsealed, 20480));
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&, std::vector<uint32_t>&)> change;
    } rows[] = {
        {"size beyond the region",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 16, 20481); }},
        {"size 0", [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 16, 0); }},
        {"record beyond the data",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 24 + 20, 20000 - 12); }},
        {"records out of order",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 24 + 20, 4); }},
        {"overlapping records",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 24 + 20, 20); }},
        {"unaligned record", [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 24, 10); }},
        {"header beyond its layout",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { b.resize(b.size() + 4); }},
        {"record not where the layout puts it",
         [](std::vector<uint8_t>&, std::vector<uint32_t>& o) { o.pop_back(); }},
        {"no region descriptor first",
         [](std::vector<uint8_t>&, std::vector<uint32_t>& o) { o.erase(o.begin()); }},
        {"unsealed region",
         [unsealed](std::vector<uint8_t>& b, std::vector<uint32_t>&) {
             PutWord(b, 8, static_cast<uint32_t>(fcntl(unsealed, F_DUPFD_CLOEXEC, 0)));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PCParcel received;
        Receive(header, &received, row.change);
        EXPECT_NE(0, received.ipcUnpackReceived());
        EXPECT_NE(0, received.ErrorCheck());
    }
    close(unsealed);
}

TEST_F(PCParcelTransportTest, EncryptedParcelsArriveDecryptedWithTheirRecordsInPlace) {
    for (uint32_t size : {64u, 10240u, 1u << 20}) {
        SCOPED_TRACE(size);
        PCParcel plain, copy, header;
        Fill(&plain, size, m_fd);
        Fill(&copy, size, m_fd);
        ASSERT_TRUE(plain.SetSecure());
        const PCParcel* wire = nullptr;
        ASSERT_EQ(0, PCBinder::PrepareOutgoing(plain, header, &wire));
        EXPECT_TRUE(wire->IsEncrypted());
        // Encrypted first, then moved to a region when the ciphertext is large.
        EXPECT_EQ(plain.DataSize() > PCParcel::DIRECT_LIMIT, wire == &header);
        // Nothing of the plain text shows on the wire.
        const std::string bytes(reinterpret_cast<const char*>(plain.Data()), plain.DataSize());
        EXPECT_EQ(std::string::npos,
                  bytes.find(std::string(reinterpret_cast<const char*>(copy.Data() + 48), 16)));
        PCParcel received;
        Receive(*wire, &received);
        ASSERT_EQ(0, received.ipcUnpackReceived());
        EXPECT_FALSE(received.IsEncrypted());
        ExpectSame(copy, received);
    }
    // The same parcel twice gives two different ciphertexts.
    PCParcel a, b, ha, hb;
    Fill(&a, 64, m_fd);
    Fill(&b, 64, m_fd);
    ASSERT_TRUE(a.SetSecure() && b.SetSecure());
    const PCParcel* wire = nullptr;
    PCBinder::PrepareOutgoing(a, ha, &wire);
    PCBinder::PrepareOutgoing(b, hb, &wire);
    ASSERT_EQ(a.DataSize(), b.DataSize());
    EXPECT_NE(0, std::memcmp(a.Data() + 4, b.Data() + 4, 16 + 80));
}

TEST_F(PCParcelTransportTest, ChangedOrMisplacedCiphertextFailsWithADecryptionError) {
    PCParcel plain, header;
    Fill(&plain, 64, m_fd);
    ASSERT_TRUE(plain.SetSecure());
    const PCParcel* wire = nullptr;
    ASSERT_EQ(0, PCBinder::PrepareOutgoing(plain, header, &wire));
    // Int32 C (80), IV at 4, ciphertext at 20, tag at 100, records from 132.
    ASSERT_EQ(132u + 2 * 20, plain.DataSize());
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&, std::vector<uint32_t>&)> change;
        int error;
    } rows[] = {
        {"ciphertext byte", [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { b[30] ^= 1; },
         PCErrorNumber::DECRYPTION_ERROR},
        {"IV byte", [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { b[4] ^= 1; },
         PCErrorNumber::DECRYPTION_ERROR},
        {"tag byte", [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { b[131] ^= 1; },
         PCErrorNumber::DECRYPTION_ERROR},
        {"stated offset of a record",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 132, 12); },
         PCErrorNumber::DECRYPTION_ERROR},
        {"ciphertext beyond the data",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 0, 4096); },
         PCErrorNumber::BAD_VALUE},
        {"ciphertext not whole blocks",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>&) { PutWord(b, 0, 72); },
         PCErrorNumber::BAD_VALUE},
        {"record moved", [](std::vector<uint8_t>&, std::vector<uint32_t>& o) { o[1] += 4; },
         PCErrorNumber::BAD_VALUE},
        {"truncated",
         [](std::vector<uint8_t>& b, std::vector<uint32_t>& o) {
             b.resize(40);
             o.clear();
         },
         PCErrorNumber::BAD_VALUE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PCCryptography::ClearErrorList();
        PCParcel received;
        Receive(plain, &received, row.change);
        EXPECT_EQ(row.error, received.ipcUnpackReceived());
        EXPECT_EQ(row.error, received.ErrorCheck());
        EXPECT_EQ(row.error == PCErrorNumber::DECRYPTION_ERROR ? 1 : 0, PCCryptography::GetErrorCount());
    }
    // Without the key an encrypted parcel stays unread.
    PCParcel received;
    Receive(plain, &received);
    PCCryptography::m_bSharedKey = false;
    EXPECT_EQ(PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED, received.ipcUnpackReceived());
    PCParcel refused;
    EXPECT_FALSE(refused.SetSecure());
    EXPECT_FALSE(refused.IsEncryptRequested());
}

}  // namespace
