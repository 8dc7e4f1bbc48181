// Feeds arbitrary bytes to the certificate-status cache as its stored blob
// (with either tag forced in front half of the time, so that the entries are
// reached). Loading may keep any prefix of the entries; storing them again
// must give a blob that loads to the same entries, within the size limit
// unless nothing is left to evict.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CertCache.h"

namespace {

struct Blob {
    std::vector<uint8_t> bytes;
    static void store(const std::vector<uint8_t>& bytes, void* self) { static_cast<Blob*>(self)->bytes = bytes; }
    static std::vector<uint8_t> load(void* self) { return static_cast<Blob*>(self)->bytes; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Blob blob{std::vector<uint8_t>(data, data + size)};
    if (size > 0 && (data[0] & 1) && size >= 4) {
        const uint32_t tag = (data[0] & 2) ? CertCache::VALID_CACHE_TAG : CertCache::ERROR_CACHE_TAG;
        blob.bytes[0] = 0;
        blob.bytes[1] = static_cast<uint8_t>(tag >> 16);
        blob.bytes[2] = static_cast<uint8_t>(tag >> 8);
        blob.bytes[3] = static_cast<uint8_t>(tag);
    }
    const auto first = CertCache::createShortLived(&Blob::store, &Blob::load, 4096, &blob);
    const size_t loaded = first->size();
    first->detach();  // stores: purges expired entries and trims to 4096 bytes
    if (blob.bytes.size() > 4096 && first->size() > 0) __builtin_trap();
    if (first->size() > loaded) __builtin_trap();
    const auto second = CertCache::createShortLived(&Blob::store, &Blob::load, 4096, &blob);
    if (second->size() != first->size()) __builtin_trap();
    return 0;
}
