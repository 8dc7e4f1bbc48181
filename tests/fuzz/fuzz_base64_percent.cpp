// Feeds arbitrary text to the Base64 and percent decoders in every form,
// URL decoding included.
// Decoding never fails; it must never read or write out of bounds either.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base64.h"
#include "PercentEncoding.h"

using namespace quorvex::base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = Base64::decode(text);
    if (decoded.size() > size) __builtin_trap();
    const std::vector<unsigned char> bytes =
        Base64::decodeBytes(std::vector<unsigned char>(data, data + size));
    if (std::string(bytes.begin(), bytes.end()) != decoded) __builtin_trap();
    if (Base64::decode(Base64::encode(text)) != text) __builtin_trap();

    const DataBuffer buffer(text);
    if (buffer.decode(DataBuffer::Base64).toString() != decoded) __builtin_trap();
    const DataBuffer percent = buffer.decode(DataBuffer::Percent);
    if (percent.size() > buffer.size()) __builtin_trap();
    // Encoding then decoding gives back the text up to its first zero byte.
    const std::string untilZero = text.substr(0, text.find('\0'));
    const DataBuffer encoded = buffer.encode(DataBuffer::Percent);
    if (encoded.decode(DataBuffer::Percent).toString() != untilZero) __builtin_trap();

    // urlDecode: never longer than the text, the inverse of urlEncode, and
    // a bound only cuts the result short.
    const std::string url = quorvex::application::http::urlDecode(untilZero.c_str(), INT_MAX);
    if (url.size() > untilZero.size()) __builtin_trap();
    const std::string reencoded = quorvex::application::velmar::urlEncode(untilZero.c_str(), INT_MAX);
    if (quorvex::application::http::urlDecode(reencoded.c_str(), INT_MAX) != untilZero) __builtin_trap();
    const int bound = size ? data[0] : 0;
    if (quorvex::application::http::urlDecode(untilZero.c_str(), bound) != url.substr(0, bound))
        __builtin_trap();
    return 0;
}
