// The IPC library's own AES-128-CBC (with PKCS#7 padding, as parcels are
// encrypted) against OpenSSL EVP doing the same work in the same run, for
// 1 KiB to 1 MiB. The aim: encryption at no less than 1/8 of EVP's MB/s.
//   zqbinder_aes_bench
// Measure in an optimised build: a sanitised debug tree slows only the
// library's side.
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "CAES128Crypto.h"

namespace {

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

long RunsFor(size_t size) {
    return std::max<long>(10, static_cast<long>((32u << 20) / size));
}

double MBps(size_t size, double ns) {
    return static_cast<double>(size) / ns * 1e3;
}

}  // namespace

int main() {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QZR0400::CAES128Crypto ours;
    ours.Create();
    std::printf("%-8s %12s %12s %12s %12s %8s %8s\n", "bytes", "own enc", "EVP enc", "own dec", "EVP dec",
                "enc", "dec");
    bool met = true;
    for (size_t size : {size_t{1} << 10, size_t{16} << 10, size_t{256} << 10, size_t{1} << 20}) {
        std::vector<unsigned char> plain(size), sealed(size + 16), back(size + 16);
        for (size_t i = 0; i < size; ++i) plain[i] = static_cast<unsigned char>(i * 31);
        const long runs = RunsFor(size);
        int length = 0;
        const double ownEnc = bestNsPerRun(runs, [&] {
            ours.SetEncKey(kKey, kIv, 16, 16);
            ours.Encrypt(plain.data(), sealed.data(), static_cast<int>(size), length, 1, 1);
        });
        const int sealedLength = length;
        const double ownDec = bestNsPerRun(runs, [&] {
            ours.SetDecKey(kKey, kIv, 16, 16);
            ours.Decrypt(sealed.data(), back.data(), sealedLength, length, 1, 1);
        });
        int n = 0, tail = 0;
        const double evpEnc = bestNsPerRun(runs, [&] {
            EVP_EncryptInit_ex(context, cipher, nullptr, kKey, kIv);
            EVP_EncryptUpdate(context, sealed.data(), &n, plain.data(), static_cast<int>(size));
            EVP_EncryptFinal_ex(context, sealed.data() + n, &tail);
        });
        const double evpDec = bestNsPerRun(runs, [&] {
            EVP_DecryptInit_ex(context, cipher, nullptr, kKey, kIv);
            EVP_DecryptUpdate(context, back.data(), &n, sealed.data(), sealedLength);
            EVP_DecryptFinal_ex(context, back.data() + n, &tail);
        });
        const double encRatio = MBps(size, ownEnc) / MBps(size, evpEnc);
        met = met && encRatio >= 1.0 / 8;
        std::printf("%-8zu %9.1f MB/s %7.1f MB/s %7.1f MB/s %7.1f MB/s %8.3f %8.3f\n", size,
                    MBps(size, ownEnc), MBps(size, evpEnc), MBps(size, ownDec), MBps(size, evpDec), encRatio,
                    MBps(size, ownDec) / MBps(size, evpDec));
    }
    std::printf("encryption at >= 1/8 of EVP: %s\n", met ? "yes" : "no");
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    return bench::aimsStatus(met);
}
