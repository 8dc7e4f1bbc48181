#ifndef QUORVEX_CERTSTATUS_TESTS_REVOCATIONPKI_H
#define QUORVEX_CERTSTATUS_TESTS_REVOCATIONPKI_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "CertStatus.h"
#include "PeerProcess.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

// The revocation peer (tests/peers/revocation_peer.py): a PKI made at start
// and the CRL, OCSP and TLS servers that speak for it on loopback, or on
// another address of the namespace it is started in (its certificates then
// name that address).
class RevocationPki {
public:
    // The system's wall clock in milliseconds, for the program clock: in
    // whole seconds it could lag a certificate or revocation made in the
    // same second.
    static uint64_t systemMs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    }

    bool start(const std::string& host = "127.0.0.1") {
        m_host = host;
        if (!m_peer.startPython(quorvex::test::sourcePath("tests/peers/revocation_peer.py"), {"--host", host},
                                120000))
            return false;
        m_dir = m_peer.readValue("dir", 120000);
        return !m_dir.empty() && m_peer.readLine(120000) == "ready";
    }
    std::string command(const std::string& line) { return m_peer.command(line, 60000); }
    uint16_t httpPort() const { return m_peer.port(); }
    const std::string& host() const { return m_host; }
    std::string url(const std::string& path) const {
        return "http://" + m_host + ":" + std::to_string(m_peer.port()) + path;
    }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The TLS server of a leaf (started on first use).
    uint16_t tlsPort(const std::string& leaf) {
        const std::string answer = command("tls " + leaf);
        return answer.rfind("ok ", 0) == 0 ? static_cast<uint16_t>(std::stoi(answer.substr(3))) : 0;
    }
    // (CRL requests, OCSP requests) served so far.
    std::pair<int, int> counts() {
        std::istringstream answer(command("count"));
        std::string ok;
        std::pair<int, int> counts{-1, -1};
        answer >> ok >> counts.first >> counts.second;
        return counts;
    }

    // Stops the whole peer (SIGSTOP) for the scope: its listening socket
    // still takes connections, and nothing answers them.
    class Stopped {
    public:
        explicit Stopped(RevocationPki& pki) : m_pid(pki.m_peer.pid()) { kill(m_pid, SIGSTOP); }
        ~Stopped() { kill(m_pid, SIGCONT); }
        Stopped(const Stopped&) = delete;
        Stopped& operator=(const Stopped&) = delete;

    private:
        pid_t m_pid;
    };

private:
    PeerProcess m_peer;
    std::string m_host;
    std::string m_dir;
};

// One TLS handshake to a loopback port, trusting the PEM anchors, with every
// certificate going through the verify function and the context given.
class Handshake {
public:
    typedef int (*Verify)(int preverify, X509_STORE_CTX* store, CertStatusContext* context);

    static bool run(uint16_t port, const std::string& anchorsPem, CertStatusContext* context,
                    Verify verify = &verifyCertificateStatus) {
        t_context = context;
        t_verify = verify;
        SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
        X509_STORE* store = SSL_CTX_get_cert_store(tls);
        BIO* bio = BIO_new_mem_buf(anchorsPem.data(), static_cast<int>(anchorsPem.size()));
        while (X509* anchor = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, anchor);
            X509_free(anchor);
        }
        BIO_free(bio);
        ERR_clear_error();
        SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, &callback);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool accepted = false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            SSL* ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            accepted = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
            if (accepted) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
        SSL_CTX_free(tls);
        ERR_clear_error();
        return accepted;
    }

private:
    static int callback(int preverify, X509_STORE_CTX* store) {
        return t_verify(preverify, store, t_context);
    }
    static inline thread_local CertStatusContext* t_context = nullptr;
    static inline thread_local Verify t_verify = nullptr;
};

}  // namespace test
}  // namespace quorvex

#endif
