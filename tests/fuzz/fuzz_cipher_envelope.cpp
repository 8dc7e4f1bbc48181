// Feeds arbitrary bytes to the cipher-envelope reader under each kind of
// cipher context. Unwrapping never fails loudly: an envelope either decodes
// or gives nothing, and what decodes wraps and unwraps back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Cipher.h"
#include "CipherWrapper.h"
#include "OpenSSLLib.h"

using namespace quorvex::oxta;

namespace {

const std::vector<unsigned char> kKey(16, 0x42);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = quorvex::crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 7)).ok();
    if (!ready) __builtin_trap();
    NullCipher none;
    SoftwareKeyCipher ecb(CipherSpec::aes128Ecb(), kKey), cbc(CipherSpec::aes128Cbc(), kKey);
    quorvex::crypto::ICipherContext* contexts[] = {&none, &ecb, &cbc};
    for (quorvex::crypto::ICipherContext* cipher : contexts) {
        const std::vector<unsigned char> payload = CipherWrapper::unwrap(data, size, *cipher);
        if (payload.empty()) continue;
        if (payload.size() > size) __builtin_trap();
        const auto wrapper = CipherWrapper::getWrapper(data[0]);
        const std::vector<unsigned char> again = wrapper->wrap(payload, *cipher);
        if (CipherWrapper::unwrap(again.data(), again.size(), *cipher) != payload) __builtin_trap();
    }
    return 0;
}
