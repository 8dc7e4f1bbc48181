// The control-protocol engine against the tools it is built from, in the
// same run:
//  1. transactions per second: pings of the engine over one kept-alive TLS
//     connection to the python control server (tests/peers/control_server.py,
//     test CA, leaf for 127.0.0.1), against the curl program posting the
//     same request (the engine's logged headers and document, gzip level 9)
//     as often, in one invocation that keeps its connection. Both sides pay
//     one TLS handshake; the server checks and answers every request alike.
//     The engine also builds, signs and checks each request and answer and
//     applies the answer's parameters; curl only sends the bytes it is
//     given. Best of three rounds run in turn;
//  2. CPU per request: writing the ping document with its encrypted times,
//     gzip level 9 and the HMAC signature, against raw EVP (AES-128-CBC,
//     HMAC-SHA256, Base64) and zlib producing a document of the same bytes
//     but the IV, and the same header lines. The raw side writes the
//     document by concatenating the engine's text around the payload and
//     reuses its zlib stream and OpenSSL contexts; the engine makes them per
//     request, as it does. Beside it: the engine's preparation of an attempt
//     (clocks, a new security context from the stores, a request id).
// The device's stores live in a folder under TMPDIR: every answer makes the
// engine write the secure store (the server time it sets), so the figure of
// part 1 depends on that file system's fsync; compare TMPDIR=/dev/shm.
//   scripts/build && build/bench/zelp_bench [pings]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "Base64.h"
#include "BenchTiming.h"
#include "ControlServerPeer.h"
#include "HttpLib.h"
#include "OpenSSLLib.h"
#include "OxtaContext.h"
#include "PeerProcess.h"
#include "PingRequest.h"
#include "ProcessRunner.h"
#include "RawEnvelope.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "Time.h"
#include "Variant.h"
#include "ZLib.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpResponse.h"

using namespace quorvex;

namespace {

const char kEsn[] = "ESN-BENCH-0002";
const char kKpeHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKphHex[] = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const char kKpe[] = "AAECAwQFBgcICQoLDA0ODw==";
const char kKph[] = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8=";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

base::Variant json(const std::string& text) {
    std::istringstream in(text);
    return base::Variant::fromJSON(in);
}

std::vector<unsigned char> bytesOf(const char* base64) {
    const std::string bytes = base::Base64::decode(base64);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The request as the engine writes it before it is sent: the document, its
// gzip body and the signature's header lines.
struct Built {
    std::string document;
    std::string body;
    std::vector<std::string> headers;
};

void buildWithEngine(zelp::PingRequest& ping, Built& out) {
    const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(zelp::zelpNamespacePrefix());
    archive->writeRecord(ping);
    out.document = kDeclaration + archive->getBuffer();
    base::ZLib::gzip(out.body, out.document);
    net::IHttpStream::Request request;
    ping.getSecurityContext()->signRequest(out.document, request);
    out.headers = std::move(request.headers);
}

// The same document from raw calls: the engine's text around the times
// payload, the times in a raw envelope, gzip by zlib, the HMAC.
class Raw {
public:
    Raw(const std::string& before, const std::string& after, const std::vector<std::string>& lines)
        : m_before(before), m_after(after), m_lines(lines), m_envelope(bytesOf(kKpe), bytesOf(kKph)) {
        deflateInit2(&m_zlib, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    }
    ~Raw() { deflateEnd(&m_zlib); }

    void build(uint32_t clientTime, uint32_t serverTime, Built& out) {
        char times[160];
        const int length = std::snprintf(times, sizeof times,
                                         "<zelp:clientservertimes><zelp:clienttime>%u</zelp:clienttime>"
                                         "<zelp:servertime>%u</zelp:servertime></zelp:clientservertimes>",
                                         clientTime, serverTime);
        out.document = m_before +
                       m_envelope.sealBase64(reinterpret_cast<const unsigned char*>(times),
                                             static_cast<size_t>(length)) +
                       m_after;
        out.body.resize(deflateBound(&m_zlib, out.document.size()) + 32);
        deflateReset(&m_zlib);
        m_zlib.next_in = reinterpret_cast<Bytef*>(&out.document[0]);
        m_zlib.avail_in = static_cast<uInt>(out.document.size());
        m_zlib.next_out = reinterpret_cast<Bytef*>(&out.body[0]);
        m_zlib.avail_out = static_cast<uInt>(out.body.size());
        deflate(&m_zlib, Z_FINISH);
        out.body.resize(out.body.size() - m_zlib.avail_out);
        out.headers = m_lines;
        out.headers.push_back("X-HMAC: " + m_envelope.macBase64(out.document));
    }

private:
    const std::string m_before;
    const std::string m_after;
    const std::vector<std::string> m_lines;
    RawEnvelope m_envelope;
    z_stream m_zlib = {};
};

// Pings per second of one engine (one connection); 0 on a failure.
double enginePings(test::ZelpLibStandIn& lib, int count) {
    zelp::Zelp engine(std::make_shared<test::RecordingZelpHandler>(&lib));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<zelp::ZelpResponse> response;
        const ZVErr result = zelp::PingRequest::send(response, engine, std::string(), true);
        if (!result.ok()) {
            std::fprintf(stderr, "ping failed: %s\n", result.toString().c_str());
            return 0;
        }
    }
    return count / seconds(start);
}

// Posts per second of one curl invocation that posts the logged request
// count times on one connection; 0 when curl failed.
double curlPosts(const std::string& config, int count) {
    const auto start = std::chrono::steady_clock::now();
    const test::CommandResult result = test::runCommand({"curl", "--config", config});
    const double elapsed = seconds(start);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "curl failed (%d): %s\n", result.exitCode, result.output.c_str());
        return 0;
    }
    return count / elapsed;
}

// The curl configuration that posts the server's last logged request, with
// its headers and its document gzipped, count times.
std::string curlConfig(test::TempDir& dir, const base::Variant& entry, const std::string& url,
                       const std::string& caPath, int count) {
    std::string gzipped;
    base::ZLib::gzip(gzipped, entry["document"].stringValue());
    const std::string body = dir.write("body.gz", gzipped);
    std::string config =
        "silent\nshow-error\nfail\ncacert = \"" + caPath + "\"\ndata-binary = \"@" + body + "\"\n";
    bool agent = false;
    for (const base::Variant& header : entry["headers"].array()) {
        const std::string name = header[size_t(0)].stringValue();
        if (name == "Host" || name == "Content-Length") continue;
        agent = agent || name == "User-Agent";
        config += "header = \"" + name + ": " + header[size_t(1)].stringValue() + "\"\n";
    }
    if (!agent) config += "header = \"User-Agent:\"\n";
    for (int i = 0; i < count; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    return dir.write("curl.conf", config);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 9));
    test::TempDir dir;
    test::TestCa ca;
    std::string caPath;
    test::PeerProcess server;
    if (!test::startControlServer(server, ca, dir, caPath)) {
        std::fprintf(stderr, "no control server\n");
        return 1;
    }
    server.command(std::string(R"({"op": "device", "esn": ")") + kEsn + R"(", "kpe": ")" + kKpeHex +
                   R"(", "kph": ")" + kKphHex + R"("})");
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
    net::HttpLib http;
    const std::string& pem = ca.certificate().certificatePem;
    http.init(pem.data(), static_cast<int32_t>(pem.size()));
    net::HttpLib::setInstance(&http);
    test::TempDir deviceDir;
    test::ZelpLibStandIn lib(deviceDir, std::string("esn=") + kEsn +
                                            "\nmodel=QV-TV-2\nauthenticationType=0\nkpe=" + kKpe +
                                            "\nkph=" + kKph + "\n");
    lib.getSystemData()->setZelpUrl(base);

    // 1. Transactions per second.
    if (enginePings(lib, 1) == 0) return 1;
    const std::vector<base::Variant> log = json(server.command(R"({"op": "log"})"))["log"].array();
    if (log.empty() || !log.back()["verified"].boolean()) return 1;
    const std::string config =
        curlConfig(dir, log.back(), base + log.back()["path"].stringValue(), caPath, count);
    double engineBest = 0, curlBest = 0;
    for (int round = 0; round < 3; ++round) {
        server.command(R"({"op": "clear"})");
        const double pings = enginePings(lib, count);
        const double posts = curlPosts(config, count);
        const base::Variant answered = json(server.command(R"({"op": "log"})"))["log"];
        size_t good = 0;
        for (const base::Variant& entry : answered.array())
            good += entry["verified"].boolean() && entry["answer"]["status"].integer() == 200;
        if (pings == 0 || posts == 0 || good != 2u * static_cast<size_t>(count)) {
            std::fprintf(stderr, "round %d: %zu of %d exchanges answered\n", round, good, 2 * count);
            return 1;
        }
        engineBest = std::max(engineBest, pings);
        curlBest = std::max(curlBest, posts);
    }
    std::printf("transactions/s over one TLS connection, %d pings: engine %.1f, curl %.1f, ratio %.2f\n",
                count, engineBest, curlBest, engineBest / curlBest);

    // 2. CPU to build, gzip, encrypt and sign one ping.
    zelp::PingRequest ping(&lib, std::string(), true);
    zelp::EmptyResponse response(zelp::zelpNamespacePrefix(), &lib);
    ping.prepare(response);
    Built ours;
    buildWithEngine(ping, ours);
    const size_t open = ours.document.find("encrypted=\"true\">");
    const size_t payload = open + std::string("encrypted=\"true\">").size();
    const size_t close = ours.document.find("</zelp:payload>", payload);
    if (open == std::string::npos || close == std::string::npos) return 1;
    std::vector<std::string> lines(ours.headers.begin(), ours.headers.end() - 1);
    Raw raw(ours.document.substr(0, payload), ours.document.substr(close), lines);
    Built theirs;
    raw.build(ping.getClientTime(), ping.getServerTime(), theirs);
    // The same bytes but the IV (and so the Base64 of the envelope).
    const auto times = ping.getSecurityContext()->decrypt(
        std::vector<unsigned char>(ours.document.begin() + static_cast<long>(payload),
                                   ours.document.begin() + static_cast<long>(close)));
    if (theirs.document.size() != ours.document.size() || theirs.headers.size() != ours.headers.size() ||
        theirs.document.compare(0, payload, ours.document, 0, payload) != 0 ||
        std::string(times.begin(), times.end()).find("<zelp:clientservertimes><zelp:clienttime>") != 0) {
        std::fprintf(stderr, "the two sides do not build the same request\n");
        return 1;
    }
    size_t sink = 0;
    const long runs = 5000;
    const double engineNs = bestNsPerRun(runs, [&] {
        Built built;
        buildWithEngine(ping, built);
        sink += built.body.size() + built.headers.back().size();
    });
    const double rawNs = bestNsPerRun(runs, [&] {
        Built built;
        raw.build(ping.getClientTime(), ping.getServerTime(), built);
        sink += built.body.size() + built.headers.back().size();
    });
    const double prepareNs = bestNsPerRun(runs, [&] {
        ping.prepare(response);
        sink += ping.getClientRequestId().size();
    });
    std::printf(
        "build+gzip+encrypt+sign of a %zu-byte ping document: engine %.2f us, raw EVP+zlib %.2f us, "
        "ratio %.2f; preparing an attempt %.2f us more\n",
        ours.document.size(), engineNs / 1e3, rawNs / 1e3, engineNs / rawNs, prepareNs / 1e3);
    net::HttpLib::setInstance(nullptr);
    return sink == 0;
}
