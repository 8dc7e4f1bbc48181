// Base64 encode and decode of 64 MB through our codec against OpenSSL's
// EVP_EncodeBlock/EVP_DecodeBlock in the same run.
//   scripts/build && build/bench/base64_bench
// Like with like: our codec returns a new string, so EVP writes into a new
// string per call too, and its decoded output is cut to the decoded length
// (EVP counts the padding as zero bytes); both results are checked to be the
// same bytes. EVP into one reused buffer is shown apart, as the floor. Our
// decoder also skips line breaks and accepts the URL-safe alphabet, which
// EVP does not.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Base64.h"
#include "BenchSmoke.h"

using quorvex::base::Base64;

namespace {

// A smoke run: 1 MB, one round.
const size_t kMegabytes = bench::smokeOr<size_t>(64, 1);
const int kRounds = bench::smokeOr(5, 1);

template <typename F>
double bestSeconds(F&& work) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

const unsigned char* bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string evpEncode(const std::string& data) {
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');  // EVP ends the text with a NUL
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes(data),
                                       static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string evpDecode(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes(text),
                                       static_cast<int>(text.size()));
    const size_t padding = text.size() - text.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

}  // namespace

int main() {
    const size_t size = kMegabytes << 20;
    // One byte short of a multiple of three, so that the text ends in padding.
    std::string data(size - 1, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t r = random();
        std::memcpy(&data[i], &r, 8);
    }
    const std::string text = Base64::encode(data);
    if (evpEncode(data) != text || evpDecode(text) != data || Base64::decode(text) != data) {
        std::fprintf(stderr, "the codecs disagree\n");
        return 1;
    }
    std::vector<unsigned char> reused(text.size() + 4);
    size_t sink = 0;

    const double ourEncode = bestSeconds([&] { sink += Base64::encode(data).size(); });
    const double evpEncodeFresh = bestSeconds([&] { sink += evpEncode(data).size(); });
    const double evpEncodeReused = bestSeconds(
        [&] { sink += EVP_EncodeBlock(reused.data(), bytes(data), static_cast<int>(data.size())); });
    const double ourDecode = bestSeconds([&] { sink += Base64::decode(text).size(); });
    const double evpDecodeFresh = bestSeconds([&] { sink += evpDecode(text).size(); });
    const double evpDecodeReused = bestSeconds(
        [&] { sink += EVP_DecodeBlock(reused.data(), bytes(text), static_cast<int>(text.size())); });

    const double mb = data.size() / 1048576.0;
    std::printf("%zu MB, best of %d; EVP writes a new string per call as ours does\n", kMegabytes, kRounds);
    std::printf("base64 encode: ours %.0f MB/s, EVP %.0f MB/s, ours/EVP time ratio %.2f\n", mb / ourEncode,
                mb / evpEncodeFresh, ourEncode / evpEncodeFresh);
    std::printf("base64 decode: ours %.0f MB/s, EVP %.0f MB/s, ours/EVP time ratio %.2f\n", mb / ourDecode,
                mb / evpDecodeFresh, ourDecode / evpDecodeFresh);
    std::printf("floor, EVP into one reused buffer: encode %.0f MB/s, decode %.0f MB/s\n",
                mb / evpEncodeReused, mb / evpDecodeReused);
    return sink == 0;
}
