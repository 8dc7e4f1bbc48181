// Base64 encode and decode of 64 MB through our codec against OpenSSL's
// EVP_EncodeBlock/EVP_DecodeBlock in the same run.
//   scripts/build && build/bench/base64_bench
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Base64.h"

using quorvex::base::Base64;

namespace {

template <typename F>
double bestSeconds(F&& work) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const size_t size = 64u << 20;
    std::string data(size, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t r = random();
        std::memcpy(&data[i], &r, 8);
    }
    const std::string text = Base64::encode(data);
    std::vector<unsigned char> evpOut(text.size() + 4);
    size_t sink = 0;

    const double ourEncode = bestSeconds([&] { sink += Base64::encode(data).size(); });
    const double evpEncode = bestSeconds([&] {
        sink += EVP_EncodeBlock(evpOut.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
    });
    // The same with a fresh output string per call, as our API returns one.
    const double evpEncodeAlloc = bestSeconds([&] {
        std::string out(text.size() + 1, '\0');
        sink += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
    });
    const double ourDecode = bestSeconds([&] { sink += Base64::decode(text).size(); });
    const double evpDecode = bestSeconds([&] {
        sink += EVP_DecodeBlock(evpOut.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
    });

    const double evpDecodeAlloc = bestSeconds([&] {
        std::string out(text.size() / 4 * 3, '\0');
        sink += EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
    });

    const double mb = size / 1048576.0;
    std::printf("base64 encode: ours %.0f MB/s, EVP %.0f MB/s, ours/EVP time ratio %.2f\n", mb / ourEncode,
                mb / evpEncode, ourEncode / evpEncode);
    std::printf("base64 decode: ours %.0f MB/s, EVP %.0f MB/s, ours/EVP time ratio %.2f\n", mb / ourDecode,
                mb / evpDecode, ourDecode / evpDecode);
    std::printf("with a fresh output string for EVP too: encode ratio %.2f, decode ratio %.2f\n",
                ourEncode / evpEncodeAlloc, ourDecode / evpDecodeAlloc);
    return sink == 0;
}
