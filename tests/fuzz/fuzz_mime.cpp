// MIME type texts and codec lists: parsing never throws or reads outside the
// text, and a MIME type equals itself parsed again from the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MimeCodec.h"
#include "MimeType.h"

using namespace quorvex::ase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const MimeType mime(text);
    if (mime.valid() && !(mime == MimeType(text))) __builtin_trap();
    const MimeCodec codecs(mime);
    MimeCodec::AvcParameters avc;
    for (size_t i = 0; i < codecs.videoTypes().size(); ++i) codecs.getAvcParameters(i, avc);
    MimeCodec direct;
    direct.parseCodecs(text, size && data[0] & 1);
    return 0;
}
