// The proxy's relay through CONNECT and TLS against nginx doing the same job
// as a TLS reverse proxy. One upstream nginx serves a file of the given size
// (default 1 GiB) over TLS; curl fetches it directly, through the proxy
// (curl -x, the proxy CA trusted), and through a second nginx that relays
// /relay/ to the upstream. Prints MB/s of each, the proxy's throughput as a
// share of nginx's, and the CPU time per MB the proxy (this process) and the
// relaying nginx spent.
//
//   bridge_proxy_bench [MiB]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "HTTPApplication.h"
#include "HTTPProxy.h"
#include "PeerProcess.h"
#include "ProcessCpu.h"
#include "ProcessRunner.h"
#include "PublishedApplication.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"

using namespace quorvex;

namespace {

struct Run {
    double seconds = 0;
    double cpu = 0;
    bool ok = false;
};

// One curl download to nowhere; the CPU is what measure() gives.
template <typename Measure>
Run download(const std::vector<std::string>& argv, long long size, Measure measure) {
    const double cpuBefore = measure();
    const double start = clockSeconds(CLOCK_MONOTONIC);
    const test::CommandResult result = test::runCommand(argv);
    Run run;
    run.seconds = clockSeconds(CLOCK_MONOTONIC) - start;
    run.cpu = measure() - cpuBefore;
    run.ok = result.exitCode == 0 && result.output == std::to_string(size);
    if (!run.ok) std::fprintf(stderr, "%s failed: %s\n", argv.back().c_str(), result.output.c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const long long size = (argc > 1 ? std::atoll(argv[1]) : 1024) << 20;
    test::TempDir data;
    base::Configuration::dataPath = data.path();
    test::TestCa ca;
    test::TestCa::Leaf leaf;
    leaf.commonName = "127.0.0.1";
    leaf.ipAddresses = {"127.0.0.1"};
    const auto upstreamLeaf = ca.issue("upstream", leaf);
    const auto relayLeaf = ca.issue("relay", leaf);
    AppConfiguration::uiCert = "file://" + data.write("ui-ca.pem", ca.certificate().certificatePem);

    test::PeerProcess upstream;
    if (!upstream.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                              {"--size", std::to_string(size), "--workers", "1", "--tls",
                               "127.0.0.1:" + upstreamLeaf.certificatePath + ":" + upstreamLeaf.keyPath},
                              600000)) {
        std::fprintf(stderr, "the upstream nginx did not start\n");
        return 1;
    }
    const std::string upstreamUrl = "https://127.0.0.1:" + upstream.readValue("tls");
    test::PeerProcess relay;
    if (!relay.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", "1024", "--workers", "1", "--tls",
                            "127.0.0.1:" + relayLeaf.certificatePath + ":" + relayLeaf.keyPath, "--relay",
                            upstreamUrl + ":" + ca.certificate().certificatePath})) {
        std::fprintf(stderr, "the relaying nginx did not start\n");
        return 1;
    }
    const std::string relayFolder = relay.readValue("dir");
    const std::string relayUrl = "https://127.0.0.1:" + relay.readValue("tls");

    test::PublishedApplication<application::http::HTTPApplication> app;
    std::map<std::string, std::string> secure;
    application::http::ProxyCertificates certificates(
        data.path() + "/proxy_ca/",
        {[&](const std::string& name) { return secure[name]; },
         [&](const std::string& name, const std::string& value) { secure[name] = value; }});
    application::http::HTTPProxy proxy(certificates, application::http::HTTPProxy::Settings());
    if (!proxy.start(0)) return 1;

    const std::vector<std::string> curl = {"curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}"};
    auto with = [&](std::vector<std::string> extra, const std::string& url) {
        std::vector<std::string> all = curl;
        all.insert(all.end(), extra.begin(), extra.end());
        all.push_back(url);
        return all;
    };
    const auto none = [] { return 0.0; };
    const Run direct = download(
        with({"--cacert", ca.certificate().certificatePath}, upstreamUrl + "/media.bin"), size, none);
    const Run proxied = download(with({"-x", "http://127.0.0.1:" + std::to_string(proxy.port()), "--cacert",
                                       certificates.caCertificatePath()},
                                      upstreamUrl + "/media.bin"),
                                 size, ownCpu);
    const Run relayed =
        download(with({"--cacert", ca.certificate().certificatePath}, relayUrl + "/relay/media.bin"), size,
                 [&] { return cpuOfNginx(relayFolder); });
    proxy.stop();
    if (!direct.ok || !proxied.ok || !relayed.ok) return 1;

    const double megabytes = static_cast<double>(size) / 1e6;
    std::printf("%-28s %10s %12s\n", "path", "MB/s", "CPU ms/MB");
    std::printf("%-28s %10.1f %12s\n", "direct (curl to nginx)", megabytes / direct.seconds, "-");
    std::printf("%-28s %10.1f %12.3f\n", "proxy (CONNECT, TLS twice)", megabytes / proxied.seconds,
                1000 * proxied.cpu / megabytes);
    std::printf("%-28s %10.1f %12.3f\n", "nginx TLS reverse proxy", megabytes / relayed.seconds,
                1000 * relayed.cpu / megabytes);
    std::printf("proxy / nginx throughput: %.2f (target >= 0.5)\n", relayed.seconds / proxied.seconds);
    return 0;
}
