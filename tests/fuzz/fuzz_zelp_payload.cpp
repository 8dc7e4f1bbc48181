// Payload elements of the control protocol. The first byte chooses how the
// rest is used:
//   bit 0 clear: the rest is a payload element read with a security context
//     (the keys of the seeds); its content, when it decodes, is bounded;
//   bit 0 set: the rest is content written encrypted (bit 1) and compressed
//     (bit 2), then read back: the content comes back byte for byte, marked
//     as it was written. Empty content is not written encrypted: the
//     context's decryption answers nothing for it as for a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "FixedCryptoFactory.h"
#include "ZelpPayload.h"
#include "ZelpRequest.h"

using namespace quorvex;

namespace {

const std::vector<unsigned char> kKey(16, 0x42);
const std::vector<unsigned char> kHmacKey(32, 0x24);
const size_t kMaxContent = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!test::initFixedCrypto() || size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto context = test::fixedKeyContext(kKey, kHmacKey);
    const std::string& prefix = zelp::zelpNamespacePrefix();

    if ((mode & 1) == 0) {
        zelp::ZelpPayload payload(prefix, context);
        if (!archiving::ArchiveFactory::createXmlInputArchive(prefix, rest)->readRecord(payload)) return 0;
        std::string content;
        if (payload.getContent(content) && content.size() > kMaxContent) __builtin_trap();
        return 0;
    }

    const bool encrypt = (mode & 2) != 0 && !rest.empty();
    const bool compress = (mode & 4) != 0;
    const zelp::ZelpPayload written(prefix, context, rest, encrypt, compress);
    if (!written.getEncodeError().ok()) __builtin_trap();
    const auto out = archiving::ArchiveFactory::createXmlOutputArchive(prefix);
    out->writeRecord(written);
    const std::string element = out->getBuffer();
    if ((element.find("encrypted=\"true\"") != std::string::npos) != encrypt) __builtin_trap();
    zelp::ZelpPayload read(prefix, context);
    std::string content;
    if (!archiving::ArchiveFactory::createXmlInputArchive(prefix, element)->readRecord(read) ||
        !read.getContent(content) || content != rest)
        __builtin_trap();
    return 0;
}
