#include "ProxyConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "Time.h"

namespace quorvex {
namespace net {

namespace {

// The session's transport: the descriptor, written with MSG_NOSIGNAL so a
// client that has gone ends a write with EPIPE instead of the process with
// SIGPIPE (OpenSSL's own socket transport uses write()).
int descriptorOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(descriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(descriptorOf(bio), buffer, static_cast<size_t>(length), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "proxy socket");
        if (made) {
            BIO_meth_set_write(made, &bioWrite);
            BIO_meth_set_read(made, &bioRead);
            BIO_meth_set_ctrl(made, &bioControl);
            BIO_meth_set_create(made, &bioCreate);
        }
        return made;
    }();
    return method;
}

}  // namespace

bool ProxyConnection::waitFor(short events, uint64_t deadlineMs) const {
    for (;;) {
        const uint64_t now = base::Time::monoMS();
        if (now >= deadlineMs) return false;
        const uint64_t left = deadlineMs - now;
        pollfd entry{descriptor(), events, 0};
        const int ready = ::poll(&entry, 1, left > 60000 ? 60000 : static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

SocketConnection::SocketConnection(int descriptor) : m_descriptor(descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

SocketConnection::~SocketConnection() {
    if (m_descriptor != -1) ::close(m_descriptor);
}

int SocketConnection::release() {
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

long SocketConnection::read(char* buffer, size_t size, uint64_t deadlineMs) {
    for (;;) {
        const ssize_t got = ::recv(m_descriptor, buffer, size, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN, deadlineMs)) return -1;
    }
}

bool SocketConnection::write(const char* data, size_t length) {
    size_t done = 0;
    uint64_t deadline = base::Time::monoDeadlineMS(writeTimeoutMs);
    while (done < length) {
        const ssize_t sent = ::send(m_descriptor, data + done, length - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            // The time limit is on a stall, not on the whole write.
            deadline = base::Time::monoDeadlineMS(writeTimeoutMs);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLOUT, deadline))
            return false;
    }
    return true;
}

long SocketConnection::writeSome(const char* data, size_t length, short& wants) {
    for (;;) {
        const ssize_t sent = ::send(m_descriptor, data, length, MSG_NOSIGNAL);
        if (sent > 0) return static_cast<long>(sent);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wants = POLLOUT;
            return kMustWait;
        }
        return -1;
    }
}

TlsConnection::TlsConnection(ProxyConnection& plain, SSL_CTX* context) : m_plain(plain) {
    m_ssl = context ? SSL_new(context) : nullptr;
    BIO* const transport = m_ssl && socketMethod() ? BIO_new(socketMethod()) : nullptr;
    if (!transport) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return;
    }
    BIO_set_data(transport, reinterpret_cast<void*>(static_cast<intptr_t>(plain.descriptor())));
    // The session owns the one reference for both directions.
    SSL_set_bio(m_ssl, transport, transport);
}

TlsConnection::~TlsConnection() {
    if (!m_ssl) return;
    if (m_accepted) SSL_shutdown(m_ssl);
    SSL_free(m_ssl);
    ERR_clear_error();
}

bool TlsConnection::mustWait(int result, short& wants) const {
    const int kind = SSL_get_error(m_ssl, result);
    wants = kind == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ||
           (kind == SSL_ERROR_SYSCALL && errno == EINTR);
}

bool TlsConnection::retry(int result, uint64_t deadlineMs) {
    short wants = 0;
    return mustWait(result, wants) && waitFor(wants, deadlineMs);
}

bool TlsConnection::accept(uint64_t deadlineMs) {
    for (;;) {
        short wants = 0;
        const int done = acceptSome(wants);
        if (done) return done > 0;
        if (!waitFor(wants, deadlineMs)) {
            m_error = "SSL Handshake error: the client stalled";
            return false;
        }
    }
}

int TlsConnection::acceptSome(short& wants) {
    if (!m_ssl) {
        m_error = "no TLS session";
        return -1;
    }
    if (m_accepted) return 1;
    ERR_clear_error();
    const int result = SSL_accept(m_ssl);
    if (result == 1) {
        m_accepted = true;
        return 1;
    }
    const int savedErrno = errno;
    if (mustWait(result, wants)) return 0;
    const int kind = SSL_get_error(m_ssl, result);
    char text[256];
    const unsigned long code = ERR_get_error();
    if (code) ERR_error_string_n(code, text, sizeof text);
    m_error = "SSL Handshake error: " + std::to_string(result) + " (" + std::to_string(kind) + ") errno " +
              std::to_string(savedErrno) + ": '" + std::strerror(savedErrno) + "'" +
              (code ? std::string(" ") + text : std::string());
    ERR_clear_error();
    return -1;
}

long TlsConnection::read(char* buffer, size_t size, uint64_t deadlineMs) {
    for (;;) {
        short wants = 0;
        const long got = readSome(buffer, size, wants);
        if (got != kMustWait) return got;
        if (!waitFor(wants, deadlineMs)) return -1;
    }
}

long TlsConnection::readSome(char* buffer, size_t size, short& wants) {
    if (!m_accepted) return -1;
    const int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
    const int got = SSL_read(m_ssl, buffer, want);
    if (got > 0) return got;
    if (SSL_get_error(m_ssl, got) == SSL_ERROR_ZERO_RETURN) return 0;
    if (mustWait(got, wants)) return kMustWait;
    ERR_clear_error();
    return -1;
}

bool TlsConnection::write(const char* data, size_t length) {
    if (!m_accepted) return false;
    size_t done = 0;
    while (done < length) {
        const size_t left = length - done;
        const int piece = left > 1 << 20 ? 1 << 20 : static_cast<int>(left);
        const uint64_t deadline = base::Time::monoDeadlineMS(writeTimeoutMs);
        int sent = 0;
        // A write that must wait is repeated with the same arguments.
        while ((sent = SSL_write(m_ssl, data + done, piece)) <= 0) {
            if (!retry(sent, deadline)) {
                ERR_clear_error();
                return false;
            }
        }
        done += static_cast<size_t>(sent);
    }
    return true;
}

long TlsConnection::writeSome(const char* data, size_t length, short& wants) {
    if (!m_accepted) return -1;
    const int piece = length > 1 << 20 ? 1 << 20 : static_cast<int>(length);
    const int sent = SSL_write(m_ssl, data, piece);
    if (sent > 0) return sent;
    if (mustWait(sent, wants)) return kMustWait;
    ERR_clear_error();
    return -1;
}

}  // namespace net
}  // namespace quorvex
