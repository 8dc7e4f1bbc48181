// Parcels as the driver hands them over: any bytes with any object
// offsets (descriptor records naming descriptors the parcel owns), read
// from any positions by every reader.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzLentBuffer.h"
#include "PCBinder.h"
#include "PCParcel.h"

namespace {

void ReadAll(const QZR0400::PCParcel& parcel) {
    char text[64];
    uint16_t units[64];
    uint32_t length;
    parcel.ReadInt32();
    parcel.ReadInt64();
    parcel.ReadDouble();
    parcel.ReadBool();
    parcel.ReadChar();
    parcel.ReadFloat();
    parcel.ReadString(text, sizeof text);
    if (const char* inplace = parcel.ReadString()) (void)std::strlen(inplace);
    parcel.ReadStringInplace(&length);
    parcel.ReadString16(units, 64);
    if (const uint16_t* text16 = parcel.ReadString16Inplace(&length)) (void)text16[length];
    parcel.ReadWChars(units, 64);
    parcel.ReadFileDescriptor();
    QZR0400::PCBinder_SP<QZR0400::PCBinder> binder = parcel.ReadBinder();
    if (const QZR0400::flat_zqbinder_object* object = parcel.ReadObject(true)) (void)object->cookie;
    uint8_t bytes[40];
    parcel.Read(bytes, sizeof bytes);
    parcel.ReadInplace(12);
}

}  // namespace

// Layout: the number of offsets (a byte, at most 8), the offsets, four
// read positions, then the parcel's data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t offsetCount = data[0] % 9;
    const size_t header = 1 + 4 * offsetCount + 16;
    if (size < header) return 0;
    std::vector<uint32_t> offsets(offsetCount);
    for (size_t i = 0; i < offsetCount; ++i) offsets[i] = FuzzWord(data + 1 + 4 * i);
    std::vector<uint8_t> bytes(data + header, data + size);
    // The parcel owns and closes its descriptors: real ones, as a driver's.
    static const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FuzzInstallDescriptors(&bytes, offsets, file);
    QZR0400::PCBinder local;  // an id the data may name
    {
        QZR0400::PCParcel parcel;
        parcel.ipcSetDataReference(bytes.data(), static_cast<uint32_t>(bytes.size()), offsets.data(),
                                   static_cast<uint32_t>(offsetCount), FuzzKeepBuffer, nullptr, false, false);
        parcel.hasFileDescriptors();
        for (size_t i = 0; i < 4; ++i) {
            parcel.SetDataPosition(FuzzWord(data + 1 + 4 * offsetCount + 4 * i) % (bytes.size() + 64));
            ReadAll(parcel);
        }
    }
    return 0;
}
