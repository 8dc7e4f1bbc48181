// Feeds arbitrary bytes to the readers of the disk store's manifest and key
// files. The first byte chooses the reader and, for key files, the context's
// flags. Whatever a reader accepts must be what the writer makes of it.
#include "DiskStoreFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using quorvex::config::DiskStoreFiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::vector<unsigned char> key(DiskStoreFiles::KeySize, 0x5a);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        std::vector<DiskStoreFiles::ContextRecord> contexts;
        const DiskStoreFiles::Result result = DiskStoreFiles::readManifest(bytes, key, contexts);
        if (contexts.size() > DiskStoreFiles::MaxContexts) __builtin_trap();
        // What follows the signature is not read.
        if (result == DiskStoreFiles::Ok) {
            const std::string written = DiskStoreFiles::writeManifest(contexts, key);
            if (bytes.compare(0, written.size(), written) != 0) __builtin_trap();
        }
    } else {
        const bool sign = data[0] & 2;
        const bool encrypt = data[0] & 4;
        std::string value;
        if (DiskStoreFiles::readKeyFile(bytes, sign, encrypt, key, value) == DiskStoreFiles::Ok && sign) {
            std::string again;
            if (!DiskStoreFiles::writeKeyFile(value, encrypt, sign, key, again) || again != bytes)
                __builtin_trap();
        }
    }
    return 0;
}
