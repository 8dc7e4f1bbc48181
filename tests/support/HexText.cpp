#include "HexText.h"

namespace quorvex {
namespace test {
namespace {

template <typename Bytes>
std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::string hex(const std::vector<unsigned char>& bytes) {
    return hexOf(bytes);
}

std::string hex(const std::string& bytes) {
    return hexOf(bytes);
}

std::vector<unsigned char> fromHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(digitValue(text[i]) * 16 + digitValue(text[i + 1])));
    return bytes;
}

}  // namespace test
}  // namespace quorvex
