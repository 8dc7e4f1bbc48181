// AES-128-CBC through the cipher context and the cipher envelope, and
// HMAC-SHA256 through the HMAC object, against the same work done with raw
// OpenSSL EVP calls in the same run, for 1 KiB to 1 MiB.
//   scripts/build && build/bench/crypto_bench
// The raw baselines reuse one context and one output buffer. Decryption
// through the envelope also parses the envelope and returns a new payload
// vector; its "EVP+alloc" baseline allocates that vector as well.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "Cipher.h"
#include "CipherWrapper.h"
#include "HMAC.h"
#include "OpenSSLLib.h"

using namespace quorvex::oxta;

namespace {

const std::vector<unsigned char> kKey(16, 0x2b);
const std::vector<unsigned char> kIv(16, 0x1f);

long runsFor(size_t size) {
    return std::max<long>(20, static_cast<long>((64u << 20) / size));
}

size_t rawCbc(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, bool encrypt,
              const std::vector<unsigned char>& in, unsigned char* out) {
    int n = 0, tail = 0;
    if (encrypt) {
        EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey.data(), kIv.data());
        EVP_EncryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()));
        EVP_EncryptFinal_ex(ctx, out + n, &tail);
    } else {
        EVP_DecryptInit_ex(ctx, cipher, nullptr, kKey.data(), kIv.data());
        EVP_DecryptUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size()));
        EVP_DecryptFinal_ex(ctx, out + n, &tail);
    }
    return static_cast<size_t>(n + tail);
}

}  // namespace

int main() {
    quorvex::crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 9));
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* macCtx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(macCtx, kKey.data(), kKey.size(), params);
    SoftwareKeyCipher ours(CipherSpec::aes128Cbc(), kKey);
    HMAC hmac(kKey);
    const auto full = CipherWrapper::full();
    size_t sink = 0;

    std::printf("%8s | %-34s | %-48s | %-22s\n", "size", "encrypt MB/s: EVP ctx envelope",
                "decrypt MB/s: EVP EVP+alloc ctx envelope", "HMAC-SHA256 MB/s: EVP ours");
    std::printf("%8s | %-34s | %-48s | %-22s\n", "", "(ratio ctx, envelope to EVP)",
                "(ratio ctx to EVP, envelope to EVP and EVP+alloc)", "(ratio)");
    for (size_t size = 1024; size <= (1u << 20); size *= 4) {
        std::vector<unsigned char> plain(size);
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<unsigned char>(i * 7);
        std::vector<unsigned char> rawOut(size + 16), out, ciphertext(size + 16);
        ciphertext.resize(rawCbc(ctx, cipher, true, plain, ciphertext.data()));
        const std::vector<unsigned char> envelope = full->wrap(plain, ours);
        const long runs = runsFor(size);

        const double encEvp =
            bestNsPerRun(runs, [&] { sink += rawCbc(ctx, cipher, true, plain, rawOut.data()); });
        const double encCtx = bestNsPerRun(runs, [&] {
            ours.initEncrypt(kIv);
            ours.update(plain, out);
            sink += out.size();
            ours.final(out);
        });
        const double encEnv = bestNsPerRun(runs, [&] { sink += full->wrap(plain, ours).size(); });

        const double decEvp =
            bestNsPerRun(runs, [&] { sink += rawCbc(ctx, cipher, false, ciphertext, rawOut.data()); });
        const double decEvpAlloc = bestNsPerRun(runs, [&] {
            std::vector<unsigned char> fresh(ciphertext.size() + 16);
            fresh.resize(rawCbc(ctx, cipher, false, ciphertext, fresh.data()));
            sink += fresh.size();
        });
        const double decCtx = bestNsPerRun(runs, [&] {
            ours.initDecrypt(kIv);
            ours.update(ciphertext, out);
            sink += out.size();
            ours.final(out);
        });
        const double decEnv = bestNsPerRun(
            runs, [&] { sink += CipherWrapper::unwrap(envelope.data(), envelope.size(), ours).size(); });

        unsigned char digest[64];
        size_t digestLength = 0;
        const double macEvp = bestNsPerRun(runs, [&] {
            EVP_MAC_init(macCtx, nullptr, 0, nullptr);
            EVP_MAC_update(macCtx, plain.data(), plain.size());
            EVP_MAC_final(macCtx, digest, &digestLength, sizeof digest);
            sink += digestLength;
        });
        const double macOurs = bestNsPerRun(runs, [&] {
            hmac.reset();
            hmac.update(plain);
            sink += hmac.final().size();
        });

        auto mbs = [&](double ns) { return static_cast<double>(size) / ns * 1e3; };
        std::printf(
            "%7zuK | %7.0f %7.0f %7.0f (%.2f %.2f)   | %7.0f %7.0f %7.0f %7.0f (%.2f %.2f %.2f) | %6.0f "
            "%6.0f (%.2f)\n",
            size / 1024, mbs(encEvp), mbs(encCtx), mbs(encEnv), encCtx / encEvp, encEnv / encEvp, mbs(decEvp),
            mbs(decEvpAlloc), mbs(decCtx), mbs(decEnv), decCtx / decEvp, decEnv / decEvp,
            decEnv / decEvpAlloc, mbs(macEvp), mbs(macOurs), macOurs / macEvp);
    }
    EVP_MAC_CTX_free(macCtx);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return sink == 0;
}
