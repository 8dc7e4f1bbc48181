// Multi-device sessions: the XML map of a 1 MB peer document against expat's
// own xmlwf on the same file, and the cryptography of session messages
// against `openssl speed` taken in the same run.
//   XML: XmlToVariantMap::parse (best of several runs) against xmlwf reading
//   the file (process start measured on an empty document and taken off).
//   Crypto, for 1, 16 and 64 KiB of plaintext: a send's message without its
//   delivery (encrypt with a fresh IV, Base64, URL-encode, HMAC over the
//   message text, the outgoing text) and ProcessSessionMessage (HMAC check, Base64, decrypt),
//   against the combined rate of `openssl speed -evp aes-128-cbc` and
//   `-hmac sha256` at the same size (one pass of each over the bytes).
//   scripts/configure build && cmake --build build --target trelk_session_bench
//   taskset -c 2-14 build/bench/trelk_session_bench
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base64.h"
#include "BenchTiming.h"
#include "CryptContext.h"
#include "EncryptionType.h"
#include "OpenSSLLib.h"
#include "PercentEncoding.h"
#include "ProcessRunner.h"
#include "SessionMessage.h"
#include "TrelkInternal.h"
#include "XmlToVariantMap.h"

namespace {

using namespace quorvex;
using Clock = std::chrono::steady_clock;

// A device description grown to about bytes: services of a few elements
// each, with text, entity references and attributes, as peers write them.
std::string document(size_t bytes) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n  <device>\n"
        "    <friendlyName>Living Room</friendlyName>\n    <serviceList>\n";
    for (int i = 0; text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        text += "      <service" + n + " kind=\"dial\">\n        <serviceType>urn:x-org:service:s" + n +
                ":1</serviceType>\n        <serviceId>urn:x-org:serviceId:s" + n +
                "</serviceId>\n        <description>Screen &amp; Sound number " + n +
                "</description>\n      </service" + n + ">\n";
    }
    return text + "    </serviceList>\n  </device>\n</root>\n";
}

double bestSeconds(const std::vector<std::string>& command, int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        if (test::runCommand(command).exitCode != 0) return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void xmlHalf() {
    const std::string text = document(1 << 20);
    char folder[] = "/tmp/trelk_session_bench.XXXXXX";
    if (!mkdtemp(folder)) return;
    const std::string file = std::string(folder) + "/doc.xml", empty = std::string(folder) + "/empty.xml";
    std::ofstream(file, std::ios::binary) << text;
    std::ofstream(empty, std::ios::binary) << "<r/>";
    trelk::XmlToVariantMap converter;
    size_t entries = 0;
    const double ours = bestNsPerRun(3, [&] { entries += converter.parse(text).size(); }) / 1e9;
    const double xmlwf = bestSeconds({"xmlwf", file}, 7);
    const double start = bestSeconds({"xmlwf", empty}, 7);
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("XmlToVariantMap, %.2f MB document%s\n", mb, entries ? "" : " (FAILED TO PARSE)");
    std::printf("  ours %.1f ms (%.0f MB/s); xmlwf %.1f ms, %.1f ms without its start (%.0f MB/s)\n",
                ours * 1e3, mb / ours, xmlwf * 1e3, (xmlwf - start) * 1e3, mb / (xmlwf - start));
    std::printf("  ratio xmlwf/ours: %.2f (start taken off), %.2f (whole run)\n", (xmlwf - start) / ours,
                xmlwf / ours);
    std::filesystem::remove_all(folder);
}

// Bytes per second at one block size from `openssl speed -mr`: the "+F"
// line holds the rates of every size it ran.
double opensslRate(const std::vector<std::string>& what, size_t size) {
    std::vector<std::string> command{"openssl",           "speed", "-mr", "-seconds", "2", "-bytes",
                                     std::to_string(size)};
    command.insert(command.end(), what.begin(), what.end());
    const std::string out = test::runCommand(command).output;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 3, "+F:") != 0) continue;
        const size_t last = line.rfind(':');
        return std::atof(line.c_str() + last + 1);
    }
    return -1;
}

void cryptoHalf() {
    crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 9));
    oxta::EncryptionType::initAllowed();
    const std::string secretText = base::Base64::encode(std::string(48, '\x5a'));
    const auto context =
        trelk::CryptContext::create(std::vector<unsigned char>(secretText.begin(), secretText.end()));
    if (!context) return;
    trelk::TrelkInternal core;
    std::printf("\nSession-message cryptography, MB/s of plaintext\n");
    std::printf("%8s | %10s %10s | %16s | %s\n", "size", "send", "process", "openssl aes+hmac",
                "ratio send, process to openssl");
    size_t sink = 0;
    for (size_t size : {size_t(1024), size_t(16384), size_t(65536)}) {
        std::vector<unsigned char> plaintext(size);
        for (size_t i = 0; i < size; ++i) plaintext[i] = static_cast<unsigned char>(i * 31 + 7);
        const long runs = static_cast<long>(std::max<size_t>(50, (16u << 20) / size));
        std::vector<unsigned char> mac;
        const std::string text(plaintext.begin(), plaintext.end());
        std::string outgoing;
        const double sendNs = bestNsPerRun(runs, [&] {
            sink += trelk::buildSessionMessage(*context, "ciphertext=ciphertext&", "ciphertext=ciphertext",
                                               text, &outgoing) == 0;
            sink += outgoing.size();
        });
        const std::vector<unsigned char> payload = context->encrypt(plaintext);
        const std::string ciphertext(payload.begin(), payload.end());
        const std::string message =
            "ciphertext=" + application::velmar::urlEncode(ciphertext.c_str(), INT_MAX);
        context->hmac(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        const std::string messageHmac(mac.begin(), mac.end());
        std::string hmacOut, opened;
        const double processNs = bestNsPerRun(runs, [&] {
            sink += trelk::processSessionMessage(core, context.get(), message, messageHmac, ciphertext,
                                                 hmacOut, opened);
            sink += opened.size();
        });
        if (opened.size() != size) std::printf("  PROCESS FAILED at %zu bytes\n", size);
        const double aes = opensslRate({"-evp", "aes-128-cbc"}, size),
                     hmac = opensslRate({"-hmac", "sha256"}, size);
        const double combined = 1.0 / (1.0 / aes + 1.0 / hmac) / 1e6;
        auto mbs = [&](double ns) { return static_cast<double>(size) / ns * 1e3; };
        std::printf("%7zuK | %10.0f %10.0f | %16.0f | %.2f %.2f\n", size / 1024, mbs(sendNs), mbs(processNs),
                    combined, mbs(sendNs) / combined, mbs(processNs) / combined);
    }
    if (sink == 0) std::printf("(nothing measured)\n");
}

}  // namespace

int main() {
    xmlHalf();
    cryptoHalf();
    return 0;
}
