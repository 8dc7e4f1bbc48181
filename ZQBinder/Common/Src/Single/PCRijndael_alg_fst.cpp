#include "PCRijndael_alg_fst.h"

#include <array>
#include <cstddef>

namespace QZR0400 {

namespace {

// The tables are derived at compile time from the field arithmetic of
// GF(2^8), which gives exactly the standard constants.
constexpr uint8_t Times2(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & 1) product ^= a;
        a = Times2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

struct Boxes {
    std::array<uint8_t, 256> s{};
    std::array<uint8_t, 256> inv{};
};

constexpr Boxes MakeBoxes() {
    // Powers of the generator 3 give every non-zero element and, read
    // backwards, its inverse.
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> logarithm{};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[static_cast<std::size_t>(i)] = x;
        logarithm[x] = static_cast<uint8_t>(i);
        x = static_cast<uint8_t>(x ^ Times2(x));
    }
    Boxes boxes{};
    for (int v = 0; v < 256; ++v) {
        const uint8_t inverse =
            v ? power[static_cast<std::size_t>((255 - logarithm[static_cast<std::size_t>(v)]) % 255)] : 0;
        const uint8_t s = static_cast<uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                               Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
        boxes.s[static_cast<std::size_t>(v)] = s;
        boxes.inv[s] = static_cast<uint8_t>(v);
    }
    return boxes;
}

constexpr Boxes kBoxes = MakeBoxes();

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

constexpr uint32_t Ror(uint32_t x, int n) {
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

typedef std::array<std::array<uint32_t, 256>, 5> Tables;

// Te0..Te3: S-box times the MixColumns column, rotated; Te4: S-box in
// every byte. Td likewise with the inverse S-box and InvMixColumns.
constexpr Tables MakeTables(bool inverse) {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s =
            inverse ? kBoxes.inv[static_cast<std::size_t>(x)] : kBoxes.s[static_cast<std::size_t>(x)];
        const uint32_t column = inverse
                                    ? Word(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11))
                                    : Word(Multiply(s, 2), s, s, Multiply(s, 3));
        for (int r = 0; r < 4; ++r)
            t[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] = Ror(column, 8 * r);
        t[4][static_cast<std::size_t>(x)] = Word(s, s, s, s);
    }
    return t;
}

constexpr Tables kTe = MakeTables(false);
constexpr Tables kTd = MakeTables(true);

const uint32_t kRcon[] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                          0x20000000, 0x40000000, 0x80000000, 0x1B000000, 0x36000000};

inline uint32_t Load(const uint8_t* p) {
    return Word(p[0], p[1], p[2], p[3]);
}

inline void StoreWord(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint32_t B(uint32_t w, int byte) {
    return (w >> (24 - 8 * byte)) & 0xff;
}

inline uint32_t SubWord(uint32_t w) {
    return (kTe[4][B(w, 0)] & 0xff000000) ^ (kTe[4][B(w, 1)] & 0x00ff0000) ^ (kTe[4][B(w, 2)] & 0x0000ff00) ^
           (kTe[4][B(w, 3)] & 0x000000ff);
}

}  // namespace

const int PCRijndael_alg_fst::MAX_SCHEDULE_WORDS;

int PCRijndael_alg_fst::rijndaelKeySetupEnc(uint32_t* rk, const uint8_t* key, int keyBits) {
    int words;
    int rounds;
    switch (keyBits) {
        case 128:
            words = 4;
            rounds = 10;
            break;
        case 192:
            words = 6;
            rounds = 12;
            break;
        case 256:
            words = 8;
            rounds = 14;
            break;
        default:
            return 0;
    }
    for (int i = 0; i < words; ++i) rk[i] = Load(key + 4 * i);
    const int total = 4 * (rounds + 1);
    for (int i = words; i < total; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % words == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^ kRcon[i / words - 1];
        else if (words > 6 && i % words == 4)
            temp = SubWord(temp);
        rk[i] = rk[i - words] ^ temp;
    }
    return rounds;
}

int PCRijndael_alg_fst::rijndaelKeySetupDec(uint32_t* rk, const uint8_t* key, int keyBits) {
    const int rounds = rijndaelKeySetupEnc(rk, key, keyBits);
    if (!rounds) return 0;
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; ++k) {
            const uint32_t temp = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = temp;
        }
    for (int i = 1; i < rounds; ++i) {
        uint32_t* w = rk + 4 * i;
        for (int k = 0; k < 4; ++k) {
            const uint32_t x = w[k];
            // InvMixColumns of x: Td of the S-box value undoes the Td S-box.
            w[k] = kTd[0][kBoxes.s[B(x, 0)]] ^ kTd[1][kBoxes.s[B(x, 1)]] ^ kTd[2][kBoxes.s[B(x, 2)]] ^
                   kTd[3][kBoxes.s[B(x, 3)]];
        }
    }
    return rounds;
}

void PCRijndael_alg_fst::rijndaelEncrypt(const uint32_t* rk, int rounds, const uint8_t in[16],
                                         uint8_t out[16]) {
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2],
             s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 = kTe[0][B(s0, 0)] ^ kTe[1][B(s1, 1)] ^ kTe[2][B(s2, 2)] ^ kTe[3][B(s3, 3)] ^ rk[0];
        const uint32_t t1 = kTe[0][B(s1, 0)] ^ kTe[1][B(s2, 1)] ^ kTe[2][B(s3, 2)] ^ kTe[3][B(s0, 3)] ^ rk[1];
        const uint32_t t2 = kTe[0][B(s2, 0)] ^ kTe[1][B(s3, 1)] ^ kTe[2][B(s0, 2)] ^ kTe[3][B(s1, 3)] ^ rk[2];
        const uint32_t t3 = kTe[0][B(s3, 0)] ^ kTe[1][B(s0, 1)] ^ kTe[2][B(s1, 2)] ^ kTe[3][B(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint32_t* te4 = kTe[4].data();
    StoreWord(out, (te4[B(s0, 0)] & 0xff000000) ^ (te4[B(s1, 1)] & 0x00ff0000) ^
                       (te4[B(s2, 2)] & 0x0000ff00) ^ (te4[B(s3, 3)] & 0x000000ff) ^ rk[0]);
    StoreWord(out + 4, (te4[B(s1, 0)] & 0xff000000) ^ (te4[B(s2, 1)] & 0x00ff0000) ^
                           (te4[B(s3, 2)] & 0x0000ff00) ^ (te4[B(s0, 3)] & 0x000000ff) ^ rk[1]);
    StoreWord(out + 8, (te4[B(s2, 0)] & 0xff000000) ^ (te4[B(s3, 1)] & 0x00ff0000) ^
                           (te4[B(s0, 2)] & 0x0000ff00) ^ (te4[B(s1, 3)] & 0x000000ff) ^ rk[2]);
    StoreWord(out + 12, (te4[B(s3, 0)] & 0xff000000) ^ (te4[B(s0, 1)] & 0x00ff0000) ^
                            (te4[B(s1, 2)] & 0x0000ff00) ^ (te4[B(s2, 3)] & 0x000000ff) ^ rk[3]);
}

void PCRijndael_alg_fst::rijndaelDecrypt(const uint32_t* rk, int rounds, const uint8_t in[16],
                                         uint8_t out[16]) {
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2],
             s3 = Load(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        const uint32_t t0 = kTd[0][B(s0, 0)] ^ kTd[1][B(s3, 1)] ^ kTd[2][B(s2, 2)] ^ kTd[3][B(s1, 3)] ^ rk[0];
        const uint32_t t1 = kTd[0][B(s1, 0)] ^ kTd[1][B(s0, 1)] ^ kTd[2][B(s3, 2)] ^ kTd[3][B(s2, 3)] ^ rk[1];
        const uint32_t t2 = kTd[0][B(s2, 0)] ^ kTd[1][B(s1, 1)] ^ kTd[2][B(s0, 2)] ^ kTd[3][B(s3, 3)] ^ rk[2];
        const uint32_t t3 = kTd[0][B(s3, 0)] ^ kTd[1][B(s2, 1)] ^ kTd[2][B(s1, 2)] ^ kTd[3][B(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint32_t* td4 = kTd[4].data();
    StoreWord(out, (td4[B(s0, 0)] & 0xff000000) ^ (td4[B(s3, 1)] & 0x00ff0000) ^
                       (td4[B(s2, 2)] & 0x0000ff00) ^ (td4[B(s1, 3)] & 0x000000ff) ^ rk[0]);
    StoreWord(out + 4, (td4[B(s1, 0)] & 0xff000000) ^ (td4[B(s0, 1)] & 0x00ff0000) ^
                           (td4[B(s3, 2)] & 0x0000ff00) ^ (td4[B(s2, 3)] & 0x000000ff) ^ rk[1]);
    StoreWord(out + 8, (td4[B(s2, 0)] & 0xff000000) ^ (td4[B(s1, 1)] & 0x00ff0000) ^
                           (td4[B(s0, 2)] & 0x0000ff00) ^ (td4[B(s3, 3)] & 0x000000ff) ^ rk[2]);
    StoreWord(out + 12, (td4[B(s3, 0)] & 0xff000000) ^ (td4[B(s2, 1)] & 0x00ff0000) ^
                            (td4[B(s1, 2)] & 0x0000ff00) ^ (td4[B(s0, 3)] & 0x000000ff) ^ rk[3]);
}

}  // namespace QZR0400
