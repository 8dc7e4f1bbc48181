// TLS handshakes to local nginx with the certificate-status check in the
// verify callback, against the same handshake without it, in one run:
//   unchecked  the chain check alone
//   cached     leaf and intermediate found in the valid cache
//   uncached   fresh caches each time: CRL downloads and OCSP requests of
//              leaf and intermediate to the revocation peer on loopback
// beside the outside tools doing one OCSP round trip (`openssl ocsp -url`)
// and one CRL download (`curl`). Prints milliseconds per handshake, best of
// the rounds, and the ratios.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../zoklib/src/net/certstatus/tests/RevocationPki.h"
#include "AsyncHttpSocketClient.h"
#include "BenchTiming.h"
#include "CertStatus.h"
#include "ProcessRunner.h"
#include "TestPaths.h"
#include "Time.h"

using namespace quorvex;

namespace {

int unchecked(int preverify, X509_STORE_CTX*, CertStatusContext*) {
    return preverify;
}

}  // namespace

int main(int argc, char** argv) {
    const long runs = argc > 1 ? std::atol(argv[1]) : 100;
    base::Time::setCurrentTime(base::Time(test::RevocationPki::systemMs()));
    net::AsyncHttpSocketClient::install();
    test::RevocationPki pki;
    if (!pki.start()) {
        std::fprintf(stderr, "revocation peer did not start\n");
        return 1;
    }
    test::PeerProcess nginx;
    if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", "1024", "--tls",
                            "127.0.0.1:" + pki.file("good-chain.pem") + ":" + pki.file("good.key")})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const uint16_t port = static_cast<uint16_t>(std::stoi(nginx.readValue("tls")));
    const std::string anchors = pki.read("root.pem");

    CertStatusContext warm;
    warm.validCache = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
    warm.errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
    warm.checkRevocation = 1;
    bool ok = test::Handshake::run(port, anchors, &warm);
    auto handshake = [&](CertStatusContext context, test::Handshake::Verify verify) {
        ok = test::Handshake::run(port, anchors, &context, verify) && ok;
    };
    const double plain = bestNsPerRun(runs, [&] { handshake(warm, &unchecked); });
    const double cached = bestNsPerRun(runs, [&] { handshake(warm, &verifyCertificateStatus); });
    const double uncached = bestNsPerRun(runs / 5 + 1, [&] {
        CertStatusContext cold = warm;
        cold.validCache = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
        cold.errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
        handshake(cold, &verifyCertificateStatus);
    });
    const std::string ocspUrl = pki.url("/ocsp/inter");
    const double ocspTool = bestNsPerRun(
        10,
        [&] {
            test::runCommand({"openssl", "ocsp", "-issuer", pki.file("inter.pem"), "-cert",
                              pki.file("good.pem"), "-url", ocspUrl, "-noverify"});
        },
        3);
    const double curlTool = bestNsPerRun(
        10,
        [&] {
            test::runCommand({"curl", "-s", "-o", "/dev/null", pki.url("/inter.crl")});
        },
        3);
    if (!ok) {
        std::fprintf(stderr, "a handshake failed\n");
        return 1;
    }
    std::printf("handshake unchecked   %8.3f ms\n", plain / 1e6);
    std::printf("handshake cached      %8.3f ms  (%.2fx unchecked)\n", cached / 1e6, cached / plain);
    std::printf("handshake uncached    %8.3f ms  (%.2fx unchecked; 2 CRLs + 2 OCSP round trips)\n",
                uncached / 1e6, uncached / plain);
    std::printf("openssl ocsp -url     %8.3f ms  (one OCSP round trip, process start included)\n",
                ocspTool / 1e6);
    std::printf("curl of the CRL       %8.3f ms  (one CRL download, process start included)\n",
                curlTool / 1e6);
    return 0;
}
