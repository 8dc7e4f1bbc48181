#ifndef QUORVEX_BENCH_TLSNGINX_H
#define QUORVEX_BENCH_TLSNGINX_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PeerProcess.h"
#include "TestCertificates.h"
#include "TestPaths.h"

// A local nginx serving the bench files ("small.bin" of 1 KiB among them) on
// one worker, over plain HTTP and over TLS with a certificate of a CA made for
// the run: the peer of the HTTP benches.
struct TlsNginx {
    quorvex::test::TestCa ca;
    quorvex::test::PeerProcess nginx;
    int tlsPort = 0;

    // False, with a line on stderr, when the server did not start.
    bool start() {
        quorvex::test::TestCa::Leaf leaf;
        leaf.commonName = "127.0.0.1";
        leaf.ipAddresses = {"127.0.0.1"};
        const auto server = ca.issue("server", leaf);
        if (!server.valid() ||
            !nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                               {"--size", "65536", "--small", "1024", "--workers", "1", "--tls",
                                "127.0.0.1:" + server.certificatePath + ":" + server.keyPath})) {
            std::fprintf(stderr, "nginx did not start\n");
            return false;
        }
        tlsPort = std::atoi(nginx.readValue("tls").c_str());
        return true;
    }
    std::string plainBase() const { return "http://127.0.0.1:" + std::to_string(nginx.port()); }
    std::string secureBase() const { return "https://127.0.0.1:" + std::to_string(tlsPort); }
};

#endif
