// Multi-device sessions: the XML map of a 1 MB peer document against expat's
// own xmlwf on the same file, and the cryptography of session messages
// against `openssl speed` taken in the same run.
//   XML: XmlToVariantMap::parse (best of several runs) against xmlwf reading
//   the file (process start measured on an empty document and taken off).
//   Crypto, for 1, 16 and 64 KiB of plaintext: a send to a WebSocket peer
//   (encrypt with a fresh IV, Base64, URL-encode, HMAC over the message
//   text, then the session's queue and the connection's text frame into a
//   socket that a peer thread reads frame by frame) and ProcessSessionMessage
//   (HMAC check, Base64, decrypt),
//   against the combined rate of `openssl speed -evp aes-128-cbc` and
//   `-hmac sha256` at the same size (one pass of each over the bytes), and
//   against the two over what a message takes (HMAC of the message text).
//   The reference neither pads nor draws an IV, encodes nor writes: the
//   send's socket write is ours alone (shown beside the same frame written
//   with plain sends).
//   scripts/configure build && cmake --build build --target trelk_session_bench
//   taskset -c 2-14 build/bench/trelk_session_bench
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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
#include "TrelkServer.h"
#include "WebSocketConnection.h"
#include "WebSocketConnections.h"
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
    // A smoke run's document is of 64 KB.
    const std::string text = document(bench::smokeOr(1 << 20, 64 << 10));
    char folder[] = "/tmp/trelk_session_bench.XXXXXX";
    if (!mkdtemp(folder)) return;
    const std::string file = std::string(folder) + "/doc.xml", empty = std::string(folder) + "/empty.xml";
    std::ofstream(file, std::ios::binary) << text;
    std::ofstream(empty, std::ios::binary) << "<r/>";
    trelk::XmlToVariantMap converter;
    size_t entries = 0;
    const double ours = bestNsPerRun(3, [&] { entries += converter.parse(text).size(); }) / 1e9;
    const double xmlwf = bestSeconds({"xmlwf", file}, bench::smokeOr(7, 1));
    const double start = bestSeconds({"xmlwf", empty}, bench::smokeOr(7, 1));
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("XmlToVariantMap, %.2f MB document%s\n", mb, entries ? "" : " (FAILED TO PARSE)");
    std::printf("  ours %.1f ms (%.0f MB/s); xmlwf %.1f ms, %.1f ms without its start (%.0f MB/s)\n",
                ours * 1e3, mb / ours, xmlwf * 1e3, (xmlwf - start) * 1e3, mb / (xmlwf - start));
    std::printf("  ratio xmlwf/ours: %.2f (start taken off), %.2f (whole run)\n", (xmlwf - start) / ours,
                xmlwf / ours);
    std::filesystem::remove_all(folder);
}

// Bytes per second at one block size from `openssl speed -mr`: the "+F"
// line holds the rates of every size it ran. A smoke run gives it a second.
double opensslRate(const std::vector<std::string>& what, size_t size) {
    const std::string seconds = bench::smokeOr<std::string>("2", "1");
    std::vector<std::string> command{"openssl",           "speed", "-mr", "-seconds", seconds, "-bytes",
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

// A server's unmasked text frame of the payload.
std::string textFrame(const std::string& payload) {
    std::string frame(1, '\x81');
    const uint64_t length = payload.size();
    if (length < 126) {
        frame += static_cast<char>(length);
    } else if (length < 65536) {
        frame += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
    }
    return frame + payload;
}

// The second screen's end of a session's socket: reads the server's
// unmasked frames as they come and keeps the count and the last text. It
// stands for another device, so it polls rather than sleeps: a thread woken
// on this machine for every message would charge each send with a wake-up
// that a write to a remote peer never costs.
class FramePeer {
public:
    explicit FramePeer(int socket) : m_socket(socket), m_thread([this] { run(); }) {}
    ~FramePeer() {
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    long messages() const { return m_messages.load(); }
    // After messages() has reached the count awaited.
    std::string last() const { return m_last; }
    bool waitFor(long count) const {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (m_messages.load() < count)
            if (Clock::now() > deadline) return false;
        return true;
    }

private:
    void run() {
        std::string stream;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(m_socket, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) return;
            stream.append(chunk, static_cast<size_t>(got));
            size_t at = 0;
            for (;;) {
                const auto* b = reinterpret_cast<const unsigned char*>(stream.data()) + at;
                const size_t left = stream.size() - at;
                if (left < 2) break;
                uint64_t length = b[1] & 0x7f;
                size_t header = 2;
                if (length == 126) header = 4;
                if (length == 127) header = 10;
                if (left < header) break;
                if (header > 2) {
                    length = 0;
                    for (size_t i = 2; i < header; ++i) length = length << 8 | b[i];
                }
                if (length > (1u << 20)) return;  // no message of the bench is this big
                if (left < header + length) break;
                if ((b[0] & 0x0f) == 1) {
                    m_last.assign(reinterpret_cast<const char*>(b + header), static_cast<size_t>(length));
                    ++m_messages;
                }
                at += header + static_cast<size_t>(length);
            }
            stream.erase(0, at);
        }
    }

    const int m_socket;
    std::string m_last;
    std::atomic<long> m_messages{0};
    std::thread m_thread;
};

void cryptoHalf() {
    crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 9));
    oxta::EncryptionType::initAllowed();
    const std::string secretText = base::Base64::encode(std::string(48, '\x5a'));
    const auto context =
        trelk::CryptContext::create(std::vector<unsigned char>(secretText.begin(), secretText.end()));
    if (!context) return;
    trelk::TrelkInternal core;
    // A session as the REST port registers one: the client's address, its
    // queue, its connection on a socket whose other end the peer reads.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) return;
    const std::string client = "127.0.0.1";
    auto session = std::make_shared<trelk::TrelkServer>();
    auto connection = std::make_shared<Connection>(sockets[0], client, client, "trelk", session.get());
    // The REST port's receive buffer and its pieces per receive and send.
    WebSocket::Config config;
    config.bufferSize = 65536;
    config.maxReceiveChunk = 32768;
    config.maxSendChunk = 65536;
    if (!connection->init(config)) return;
    session->connection = connection;
    trelk::WebSocketConnections::add(client, session);
    FramePeer peer(sockets[1]);
    // The serving thread's pass: the session hands its messages to the
    // connection, and what the socket does not take at once is written as
    // the peer reads.
    auto serve = [&] {
        session->sendPendingOutput();
        while (session->hasPendingOutput()) {
            pollfd writable{sockets[0], POLLOUT, 0};
            ::poll(&writable, 1, 1000);
            connection->writeOutput();
            session->sendPendingOutput();
        }
    };
    long sent = 0;
    std::printf("\nSession-message cryptography, MB/s of plaintext\n");
    std::printf("%8s | %10s %10s %10s | %16s | %s\n", "size", "message", "send", "process",
                "openssl aes+hmac", "ratio message, send, process to openssl");
    size_t sink = 0;
    // A smoke run measures 1 KiB only.
    for (size_t size : bench::smokeOr<std::vector<size_t>>({1024, 16384, 65536}, {1024})) {
        std::vector<unsigned char> plaintext(size);
        for (size_t i = 0; i < size; ++i) plaintext[i] = static_cast<unsigned char>(i * 31 + 7);
        const long runs = static_cast<long>(std::max<size_t>(50, (16u << 20) / size));
        std::vector<unsigned char> mac;
        const std::string text(plaintext.begin(), plaintext.end());
        std::string outgoing;
        const double messageNs = bestNsPerRun(runs, [&] {
            sink += trelk::buildSessionMessage(*context, "ciphertext=ciphertext&", "ciphertext=ciphertext",
                                               text, &outgoing) == 0;
        });
        const size_t messageLength = outgoing.size();
        // What the core does for "ws://" (the message moves into the
        // session's queue), then the serving thread's pass.
        auto send = [&] {
            sink += trelk::buildSessionMessage(*context, "ciphertext=ciphertext&", "ciphertext=ciphertext",
                                               text, &outgoing) == 0;
            sink += core.queueWebSocketMessage(client, ++sent, std::move(outgoing)) == 0;
            serve();
        };
        const double sendNs = bestNsPerRun(runs, send);
        // The peer reads the last one as it was built.
        sink += trelk::buildSessionMessage(*context, "ciphertext=ciphertext&", "ciphertext=ciphertext", text,
                                           &outgoing) == 0;
        const std::string last = outgoing;
        sink += core.queueWebSocketMessage(client, ++sent, std::move(outgoing)) == 0;
        serve();
        if (!peer.waitFor(sent) || peer.last() != last)
            std::printf("  SEND FAILED at %zu bytes (%ld of %ld frames)\n", size, peer.messages(), sent);
        // What the socket alone costs: the same frame in plain sends, which
        // wake the same peer.
        const std::string framed = textFrame(last);
        const double writeNs = bestNsPerRun(runs, [&] {
            for (size_t at = 0; at < framed.size();) {
                const ssize_t n = ::send(sockets[0], framed.data() + at, framed.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ++sent;
        });
        if (!peer.waitFor(sent)) std::printf("  PLAIN WRITE FAILED at %zu bytes\n", size);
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
        // The message's two inherent steps on their own: where the rest of
        // its time goes is what building it adds.
        const double encryptNs = bestNsPerRun(runs, [&] { sink += context->encrypt(plaintext).size(); });
        const double hmacNs = bestNsPerRun(runs, [&] {
            context->hmac(mac, reinterpret_cast<const unsigned char*>(message.data()), message.size());
            sink += mac.size();
        });
        const double aes = opensslRate({"-evp", "aes-128-cbc"}, size),
                     hmac = opensslRate({"-hmac", "sha256"}, size),
                     hmacOfText = opensslRate({"-hmac", "sha256"}, messageLength);
        const double combined = 1.0 / (1.0 / aes + 1.0 / hmac) / 1e6;
        // The same two passes over what a message really takes: the HMAC is
        // of the URL-encoded Base64 text, a third or more longer than the
        // plaintext.
        const double equalWorkNs = (size / aes + messageLength / hmacOfText) * 1e9;
        auto mbs = [&](double ns) { return static_cast<double>(size) / ns * 1e3; };
        std::printf("%7zuK | %10.0f %10.0f %10.0f | %16.0f | %.2f %.2f %.2f\n", size / 1024, mbs(messageNs),
                    mbs(sendNs), mbs(processNs), combined, mbs(messageNs) / combined, mbs(sendNs) / combined,
                    mbs(processNs) / combined);
        std::printf(
            "         | encrypt+Base64 %.1f us (openssl aes %.1f us), HMAC of the message %.1f us (openssl "
            "hmac of the plaintext %.1f us), the rest of the message %.1f us\n",
            encryptNs / 1e3, size / aes * 1e6, hmacNs / 1e3, size / hmac * 1e6,
            (messageNs - encryptNs - hmacNs) / 1e3);
        std::printf(
            "         | the send adds %.1f us to the message (the same frame in plain sends %.1f us); "
            "openssl "
            "aes of the plaintext and hmac of the %zu-byte message text %.1f us: ratio message %.2f, send "
            "%.2f\n",
            (sendNs - messageNs) / 1e3, writeNs / 1e3, messageLength, equalWorkNs / 1e3,
            equalWorkNs / messageNs, equalWorkNs / sendNs);
    }
    if (sink == 0) std::printf("(nothing measured)\n");
    trelk::WebSocketConnections::remove(client, session);
    session->connection.reset();
    ::close(sockets[0]);
}

}  // namespace

int main() {
    xmlHalf();
    cryptoHalf();
    return 0;
}
