// Feeds arbitrary received session messages to the pairing context: the
// bytes, split in three at places taken from the first two bytes, are the
// message, its HMAC text and the payload text. Nothing opens without the
// right HMAC, whatever decrypts is no longer than its text, and every input
// also encrypts and decrypts back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base64.h"
#include "CryptContext.h"
#include "EncryptionType.h"
#include "OpenSSLLib.h"
#include "SessionMessage.h"
#include "TrelkInternal.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<trelk::CryptContext> context = [] {
        if (!crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 7)).ok()) abort();
        oxta::EncryptionType::initAllowed();
        const std::string secret = base::Base64::encode(std::string(48, '\x5a'));
        return trelk::CryptContext::create(std::vector<unsigned char>(secret.begin(), secret.end()));
    }();
    static trelk::TrelkInternal core;
    if (!context) abort();
    const std::vector<unsigned char> bytes(data, data + size);
    const std::vector<unsigned char> opened = context->decrypt(bytes);
    if (opened.size() > size) abort();
    if (context->decrypt(context->encrypt(bytes)) != bytes) abort();

    if (size < 2) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t a = std::min<size_t>(data[0], rest.size());
    const size_t b = std::min<size_t>(a + data[1], rest.size());
    const std::string message = rest.substr(0, a), hmac = rest.substr(a, b - a), payload = rest.substr(b);
    std::string computed, plaintext;
    const int result =
        trelk::processSessionMessage(core, context.get(), message, hmac, payload, computed, plaintext);
    if (result != 0 && !plaintext.empty()) abort();
    if (result == 0 && computed != hmac) abort();
    if (computed.size() != 44) abort();
    return 0;
}
