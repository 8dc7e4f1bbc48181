#include "Base64.h"

#include <cstdint>
#include <cstring>

namespace quorvex {
namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kStop = -1;
constexpr int8_t kSkip = 64;

struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kStop;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        value[static_cast<unsigned char>('-')] = 62;
        value[static_cast<unsigned char>('_')] = 63;
        value[static_cast<unsigned char>('\r')] = kSkip;
        value[static_cast<unsigned char>('\n')] = kSkip;
    }
};
constexpr DecodeTable kDecode;

// Two alphabet characters per 12 bits, so a 3-byte group takes two lookups.
struct PairTable {
    char pair[4096][2];
    constexpr PairTable() : pair() {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = kAlphabet[i >> 6];
            pair[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

size_t encodedLength(size_t n) {
    return (n + 2) / 3 * 4;
}

// Writes exactly encodedLength(n) characters.
void encodeInto(const unsigned char* in, size_t n, char* out) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        std::memcpy(out, kPairs.pair[group >> 12], 2);
        std::memcpy(out + 2, kPairs.pair[group & 4095], 2);
        out += 4;
    }
    if (i < n) {
        const uint32_t b0 = in[i];
        const uint32_t b1 = i + 1 < n ? in[i + 1] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = i + 1 < n ? kAlphabet[(b1 & 15) << 2] : '=';
        *out++ = '=';
    }
}

// Decodes into out (room for n * 3 / 4 + 3 bytes); returns the byte count.
size_t decodeInto(const unsigned char* in, size_t n, unsigned char* out) {
    unsigned char* const start = out;
    size_t i = 0;
    // Fast path: whole groups of four alphabet characters.
    while (i + 4 <= n) {
        const int a = kDecode.value[in[i]], b = kDecode.value[in[i + 1]];
        const int c = kDecode.value[in[i + 2]], d = kDecode.value[in[i + 3]];
        if ((a | b | c | d) & ~63) break;  // a stop or skip character: take the slow path
        const uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<unsigned char>(group >> 16);
        *out++ = static_cast<unsigned char>(group >> 8);
        *out++ = static_cast<unsigned char>(group);
        i += 4;
    }
    // General path: skip characters fill no slot, a stop character ends the
    // decoding once its group has been written.
    int slot[4];
    int filled = 0;
    bool more = true;
    auto flush = [&]() {
        for (int k = filled; k < 4; ++k) slot[k] = kStop;
        filled = 0;
        if (slot[0] == kStop) return false;
        *out++ = static_cast<unsigned char>((slot[0] << 2) | (slot[1] == kStop ? 0 : slot[1] >> 4));
        if (slot[1] == kStop || slot[2] == kStop) return false;
        *out++ = static_cast<unsigned char>(((slot[1] << 4) | (slot[2] >> 2)) & 255);
        if (slot[3] == kStop) return false;
        *out++ = static_cast<unsigned char>(((slot[2] << 6) | slot[3]) & 255);
        return true;
    };
    for (; i < n && more; ++i) {
        const int v = kDecode.value[in[i]];
        if (v == kSkip) continue;
        slot[filled++] = v;
        if (filled == 4) more = flush();
    }
    if (more && filled > 0) flush();
    return static_cast<size_t>(out - start);
}

size_t decodedCapacity(size_t n) {
    return n / 4 * 3 + 3;
}

template <typename Container>
Container encodeContainer(const unsigned char* in, size_t n) {
    if (n == 0) return Container();
    Container out(encodedLength(n), 0);
    encodeInto(in, n, reinterpret_cast<char*>(&out[0]));
    return out;
}

template <typename Container>
Container decodeContainer(const unsigned char* in, size_t n) {
    if (n == 0) return Container();
    Container out(decodedCapacity(n), 0);
    out.resize(decodeInto(in, n, reinterpret_cast<unsigned char*>(&out[0])));
    return out;
}

const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string Base64::encode(const std::string& bytes) {
    return encodeContainer<std::string>(bytesOf(bytes), bytes.size());
}

std::string Base64::decode(const std::string& text) {
    return decodeContainer<std::string>(bytesOf(text), text.size());
}

std::vector<unsigned char> Base64::encodeBytes(const std::vector<unsigned char>& bytes) {
    return encodeContainer<std::vector<unsigned char>>(bytes.data(), bytes.size());
}

std::vector<unsigned char> Base64::decodeBytes(const std::vector<unsigned char>& text) {
    return decodeContainer<std::vector<unsigned char>>(text.data(), text.size());
}

void Base64::encodeTo(const unsigned char* bytes, size_t n, std::string& out) {
    out.clear();
    encodeAppend(bytes, n, out);
}

void Base64::encodeAppend(const unsigned char* bytes, size_t n, std::string& out) {
    const size_t at = out.size();
    out.resize(at + encodedLength(n));
    if (n != 0) encodeInto(bytes, n, &out[at]);
}

void Base64::decodeTo(const unsigned char* text, size_t n, std::vector<unsigned char>& out) {
    out.resize(n != 0 ? decodedCapacity(n) : 0);
    if (n != 0) out.resize(decodeInto(text, n, out.data()));
}

DataBuffer Base64::encodeBuffer(const DataBuffer& bytes) {
    if (bytes.empty()) return DataBuffer();
    return DataBuffer(encodeContainer<std::string>(bytes.data(), bytes.size()));
}

DataBuffer Base64::decodeBuffer(const DataBuffer& text) {
    if (text.empty()) return DataBuffer();
    return DataBuffer(decodeContainer<std::string>(text.data(), text.size()));
}

}  // namespace base
}  // namespace quorvex
