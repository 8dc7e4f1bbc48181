// Received parcels before any handler reads them: region headers and
// encrypted forms with any bytes, offsets and records, and, as a peer that
// holds the key could send them, well-tagged ciphertexts of any plain text
// with any stated offsets. Descriptor records name a sealed region made of
// the input's last bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzLentBuffer.h"
#include "PCCryptography.h"
#include "PCParcel.h"
#include "QZRMain.h"
#include "ZqAshmem.h"

using QZR0400::flat_zqbinder_object;
using QZR0400::PCCryptography;
using QZR0400::PCParcel;

namespace {

void Put(std::vector<uint8_t>* bytes, const void* at, size_t n) {
    const uint8_t* from = static_cast<const uint8_t*>(at);
    bytes->insert(bytes->end(), from, from + n);
}

int SealedRegion(const uint8_t* bytes, size_t size) {
    const int fd = memfd_create("ZQ_BINDER_SHM", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (size && write(fd, bytes, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return -1;
    }
    unsigned int readOnly = PROT_READ;
    QZR0400::ZqAshmemIoctl(fd, QZR0400::ZQASHMEM_SET_PROT_MASK, &readOnly);
    return fd;
}

// The encrypted form of plain with these stated offsets and records, tagged
// with the process's key.
std::vector<uint8_t> Forged(const std::vector<uint8_t>& plain, const std::vector<uint32_t>& stated,
                            std::vector<uint32_t>* offsets) {
    PCCryptography cryptography(0);
    cryptography.Create();
    uint8_t iv[PCCryptography::IV_BYTES] = {1};
    std::vector<uint8_t> cipher(
        static_cast<size_t>(PCCryptography::GetEncDataCapacity(static_cast<int>(plain.size()))));
    int length = 0;
    cryptography.Encrypt(reinterpret_cast<const char*>(plain.data()), reinterpret_cast<char*>(cipher.data()),
                         static_cast<int>(plain.size()), length, iv);
    uint8_t tag[PCCryptography::TAG_BYTES];
    PCCryptography::MakeTag(iv, cipher.data(), length, stated.data(), static_cast<int>(stated.size()), tag);
    std::vector<uint8_t> form;
    Put(&form, &length, 4);
    Put(&form, iv, sizeof iv);
    Put(&form, cipher.data(), cipher.size());
    Put(&form, tag, sizeof tag);
    for (uint32_t offset : stated) {
        Put(&form, &offset, 4);
        offsets->push_back(static_cast<uint32_t>(form.size()));
        const flat_zqbinder_object record{QZR0400::ZQBINDER_TYPE_HANDLE, QZR0400::ZQBINDER_FLAT_FLAGS, 1, 0};
        Put(&form, &record, sizeof record);
    }
    return form;
}

}  // namespace

// Layout: a mode byte (bit 0 region, bit 1 encrypted, bit 2 forged), the
// number of offsets (a byte, at most 8), the offsets, the length of the
// region's bytes (a byte, times 64), then the parcel's data with the
// region's bytes at its end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keyed = [] {
        g_single = false;
        return PCCryptography::SetSharedKey("fuzzing secret", 14);
    }();
    if (!keyed || size < 3) return 0;
    const uint8_t mode = data[0];
    const size_t offsetCount = data[1] % 9;
    const size_t header = 2 + 4 * offsetCount + 1;
    if (size < header) return 0;
    std::vector<uint32_t> offsets(offsetCount);
    for (size_t i = 0; i < offsetCount; ++i) offsets[i] = FuzzWord(data + 2 + 4 * i);
    size_t regionBytes = size_t{data[header - 1]} * 64;
    if (regionBytes > size - header) regionBytes = size - header;
    std::vector<uint8_t> bytes(data + header, data + size - regionBytes);
    const int region = SealedRegion(data + size - regionBytes, regionBytes);
    if (region < 0) return 0;
    if (mode & 4) {
        std::vector<uint32_t> placed;
        bytes = Forged(bytes, offsets, &placed);
        offsets = placed;
    }
    FuzzInstallDescriptors(&bytes, offsets, region);
    {
        PCParcel parcel;
        parcel.ipcSetDataReference(bytes.data(), static_cast<uint32_t>(bytes.size()), offsets.data(),
                                   static_cast<uint32_t>(offsets.size()), FuzzKeepBuffer, nullptr,
                                   (mode & 6) != 0, (mode & 1) != 0);
        if (parcel.ipcUnpackReceived() == 0) {
            // Whatever came out is read whole: its records where it lists them.
            for (uint32_t i = 0; i < parcel.objectsCount(); ++i) {
                parcel.SetDataPosition(parcel.objects()[i]);
                if (const flat_zqbinder_object* object = parcel.ReadObject(true)) (void)object->type;
            }
            parcel.SetDataPosition(0);
            while (parcel.DataAvail() >= 4) parcel.ReadInt32();
        }
    }
    close(region);
    return 0;
}
