#include "Random.h"

#include <openssl/rand.h>

#include "OpenSSLFailure.h"
#include "OpenSSLLib.h"

namespace quorvex {
namespace base {

namespace {
// The place named in the fatal reports, as the field tools know it.
const char* const reportSource = "zoklib/src/base/Random";
}  // namespace

std::vector<uint8_t> Random::next(int count) {
    if (!crypto::OpenSSLLib::randomInitialized)
        crypto::reportOpenSSLFailure("Random must be initialized before use", reportSource, 31, "next");
    std::vector<uint8_t> bytes(count > 0 ? static_cast<size_t>(count) : 0);
    // OpenSSL 3 answers 0 or -1 on failure; anything but 1 leaves the bytes
    // unusable.
    if (!bytes.empty() && RAND_bytes(bytes.data(), count) != 1)
        crypto::reportOpenSSLFailure("RAND_bytes", reportSource, 35, "next");
    return bytes;
}

}  // namespace base
}  // namespace quorvex
