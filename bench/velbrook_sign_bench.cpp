// The sharing plug-in's request signature (HMAC-SHA256, Base64 and
// percent-encoding into a new text) in calls per second, against OpenSSL's
// one-shot HMAC() plus EVP_EncodeBlock into a fixed buffer in the same run.
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target velbrook_sign_bench
//   build/bench/velbrook_sign_bench
// Target: at least half the raw rate.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>

#include "BenchTiming.h"
#include "HttpDelegator.h"
#include "VBService.h"

int main() {
    W::HttpDelegator::initLibrary();
    W::VBService service("Velbrook", W::WContentProvider("Velbrook", W::SERVICE_VELBROOK));
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string data = std::string(W::VBService::kServicePath) + "me/group.list" + "VB_AUTH_V1" +
                             "app-1" + "dtv" + "token-1" + "user" + W::VBService::formatGMTTime(1767225600);
    const long runs = 200000;
    std::string signature;
    volatile size_t sink = 0;
    const double ours = bestNsPerRun(runs, [&] {
        service.getAPISignature(key, data, signature);
        sink = sink + signature.size();
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned char text[64];
    const double raw = bestNsPerRun(runs, [&] {
        unsigned int length = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
        sink = sink + static_cast<size_t>(EVP_EncodeBlock(text, digest, static_cast<int>(length)));
    });
    std::printf("getAPISignature        %10.0f calls/s (%.0f ns)\n", 1e9 / ours, ours);
    std::printf("HMAC() + EncodeBlock   %10.0f calls/s (%.0f ns)\n", 1e9 / raw, raw);
    std::printf("ratio                  %10.2f (target >= 0.50)\n", raw / ours);
    return 0;
}
