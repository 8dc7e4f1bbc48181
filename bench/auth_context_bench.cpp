// One request's protection through the message-security context (payload
// envelope in Base64 as the request body, then the signer's header lines and
// "X-HMAC"), against the same work done with raw OpenSSL calls in the same
// run: a fresh IV from RAND_bytes, AES-128-CBC with PKCS#7, the version-2
// envelope fields, Base64 (EVP_EncodeBlock), HMAC-SHA256 of the Base64 text
// and its Base64, and the same header lines. Both produce the same request
// bytes, and both hold the body twice: as the text that is signed (a string
// on the context's side, as signRequest takes it) and as the request's body
// bytes; both allocate the envelope and the text per request, and the raw
// side reuses its OpenSSL contexts. Beside it: building the context,
// which the control protocol pays per request (secure-store reads of the
// account's keys and ticket, the cipher and the HMAC signer).
//   scripts/build && build/bench/auth_context_bench
#include <cstdio>
#include <string>
#include <vector>

#include "Base64.h"
#include "BenchTiming.h"
#include "EncryptionType.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "OpenSSLLib.h"
#include "OxtaContext.h"
#include "RawEnvelope.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

using namespace quorvex;

namespace {

const std::vector<unsigned char> kKce(16, 0x2b);
const std::vector<unsigned char> kKch(32, 0x5c);

std::string base64(const std::vector<unsigned char>& bytes) {
    return base::Base64::encode(std::string(bytes.begin(), bytes.end()));
}

// The raw side: the envelope's Base64 text, its HMAC and the header lines.
void rawProtect(RawEnvelope& raw, const std::vector<unsigned char>& payload,
                const std::vector<std::string>& lines, net::IHttpStream::Request& request) {
    const std::string text = raw.sealBase64(payload.data(), payload.size());
    request.headers.insert(request.headers.end(), lines.begin(), lines.end());
    request.headers.push_back("X-HMAC: " + raw.macBase64(text));
    request.body.assign(text.begin(), text.end());
}

std::string textOf(const std::vector<unsigned char>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main() {
    crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 9));
    oxta::EncryptionType::initAllowed();
    test::TempDir dir;
    const std::string provisioning = dir.writePrivate(
        "provisioning", "esn=ESN-BENCH-0001\nmodel=QV-TV-1\nauthenticationType=0\nkpe=" + base64(kKce) +
                            "\nkph=" + base64(kKch) + "\n");
    auto system = std::make_shared<platform::LinuxSystem>(dir.path() + "/system", provisioning);
    test::StoreOwnerStandIn owner(system);
    const std::shared_ptr<config::SystemData> data = owner.start();
    const std::shared_ptr<device::DeviceLibNative> deviceLib = test::makeLinuxDeviceLib(*system, system);
    const std::shared_ptr<crypto::ICryptoFactory> factory = test::freshCryptoFactory(*deviceLib, owner);
    {
        config::SecureStore::Transaction transaction(data->getSecureStore());
        data->getSecureStore()->set("1", "Kce", base64(kKce));
        data->getSecureStore()->set("1", "Kch", base64(kKch));
        data->storeCTicket("1", std::vector<unsigned char>(96, 'T'), 0);
    }
    const std::vector<std::string> lines = {"X-ESN: ESN-BENCH-0001", "X-DeviceModel: QV-TV-1",
                                            "X-AuthenticationType: CTicket",
                                            "X-CTicket: " + std::string(96, 'T')};
    RawEnvelope raw(kKce, kKch);
    size_t sink = 0;

    std::printf("%6s | %10s %10s %7s | %12s %10s\n", "body", "context us", "raw us", "ratio", "construct us",
                "+built/raw");
    for (const size_t size : {size_t(1024), size_t(65536)}) {
        std::vector<unsigned char> payload(size);
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(i * 13);
        const long runs = size < 4096 ? 20000 : 1000;
        oxta::OxtaContext context(factory, "1");

        auto protect = [&](net::IHttpStream::Request& request) {
            std::vector<unsigned char> text;
            context.encryptPayload(payload, false, text);
            context.signRequest(textOf(text), request);
            request.body = std::move(text);
        };
        // Both sides must produce the same body length and the same lines.
        net::IHttpStream::Request ourRequest, rawRequest;
        protect(ourRequest);
        rawProtect(raw, payload, lines, rawRequest);
        if (ourRequest.headers.size() != rawRequest.headers.size() ||
            ourRequest.body.size() != rawRequest.body.size())
            return 1;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (ourRequest.headers[i] != rawRequest.headers[i]) return 1;

        const double ours = bestNsPerRun(runs, [&] {
            net::IHttpStream::Request request;
            protect(request);
            sink += request.body.size() + request.headers.back().size();
        });
        const double rawNs = bestNsPerRun(runs, [&] {
            net::IHttpStream::Request request;
            rawProtect(raw, payload, lines, request);
            sink += request.body.size() + request.headers.back().size();
        });
        const double construction = bestNsPerRun(runs, [&] {
            oxta::OxtaContext built(factory, "1");
            sink += built.getCipher() ? 1 : 0;
        });
        std::printf("%5zuK | %10.2f %10.2f %7.2f | %12.2f %10.2f\n", size / 1024, ours / 1e3, rawNs / 1e3,
                    ours / rawNs, construction / 1e3, (ours + construction) / rawNs);
    }
    return sink == 0;
}
