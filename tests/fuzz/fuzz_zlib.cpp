// Feeds arbitrary bytes to both inflaters in both forms, plainly and as
// Base64 text, and round-trips them through both deflaters. Inflating must
// end within its output bound, the two forms must agree, and what was
// compressed must come back whole, also as several gzip members.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DataBuffer.h"
#include "ZLib.h"

using namespace quorvex;
using namespace quorvex::base;

namespace {

// Small enough that a bomb in the input ends quickly.
const size_t kMaxOutput = 1 << 20;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The string and buffer forms of one inflater give the same result and the
// same bytes, never more than the bound.
template <typename Inflate>
void inflateBoth(const std::string& input, Inflate inflate) {
    std::string text;
    DataBuffer buffer;
    const ZVErr fromText = inflate(text, input);
    const ZVErr fromBuffer = inflate(buffer, DataBuffer(input));
    check(fromText.code() == fromBuffer.code());
    check(fromText.code() == ZVErr_OK || fromText.code() == ZVErr_Bad);
    check(text.size() <= kMaxOutput);
    check(buffer.toString() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    inflateBoth(input, [](auto& out, const auto& in) { return ZLib::uncompress(out, in, kMaxOutput); });
    inflateBoth(input, [](auto& out, const auto& in) { return ZLib::gunzip(out, in, kMaxOutput); });
    inflateBoth(input, [](auto& out, const auto& in) { return ZLib::uncompressBase64(out, in, kMaxOutput); });

    std::string packed, unpacked;
    check(ZLib::compress(packed, input).ok());
    check(ZLib::uncompress(unpacked, packed).ok() && unpacked == input);
    // One byte more after a zlib stream is not part of it.
    check(ZLib::uncompress(unpacked, packed + '\0').code() == ZVErr_Bad);
    check(ZLib::compressBase64(packed, input).ok());
    check(ZLib::uncompressBase64(unpacked, packed).ok() && unpacked == input);

    std::string member;
    check(ZLib::gzip(member, input).ok());
    const size_t half = size / 2;
    std::string first, second;
    check(ZLib::gzip(first, input.substr(0, half)).ok());
    check(ZLib::gzip(second, input.substr(half)).ok());
    check(ZLib::gunzip(unpacked, member).ok() && unpacked == input);
    check(ZLib::gunzip(unpacked, first + second).ok() && unpacked == input);
    // Bytes after a member are decoded as further members or fail.
    if (ZLib::gunzip(unpacked, member + input).ok()) check(unpacked.compare(0, size, input) == 0);
    return 0;
}
