#ifndef QUORVEX_NET_PROXYCONNECTION_H
#define QUORVEX_NET_PROXYCONNECTION_H

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// One client connection of the proxy port, plain or inside a TLS session,
// on a non-blocking descriptor. Every read waits until a deadline on the
// monotonic clock (base::Time::monoMS); every write waits at most
// writeTimeoutMs for the client to take more. One thread at a time uses it.
class ProxyConnection {
public:
    static constexpr uint64_t kDefaultWriteTimeoutMs = 30000;

    virtual ~ProxyConnection() = default;

    // Bytes read (at least 1); 0 at the end of the stream; -1 on a failure
    // or when the deadline passed first.
    virtual long read(char* buffer, size_t size, uint64_t deadlineMs) = 0;
    // The whole range, or false when the client failed or stalled.
    virtual bool write(const char* data, size_t length) = 0;
    // For an event loop, without waiting: bytes written (at least 1), -1 on
    // a failure, kMustWait when it waits for the events in wants (POLLIN,
    // POLLOUT). A write that must wait is repeated with the same range.
    static constexpr long kMustWait = -2;
    virtual long writeSome(const char* data, size_t length, short& wants) = 0;
    virtual int descriptor() const = 0;
    bool write(const std::string& text) { return write(text.data(), text.size()); }

    uint64_t writeTimeoutMs = kDefaultWriteTimeoutMs;

protected:
    // Waits for the events on the descriptor until the deadline; false when
    // it passed or the wait failed.
    bool waitFor(short events, uint64_t deadlineMs) const;
};

// A plain TCP client. Owns the descriptor and closes it.
class SocketConnection : public ProxyConnection {
public:
    // Makes the descriptor non-blocking.
    explicit SocketConnection(int descriptor);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    using ProxyConnection::write;
    long read(char* buffer, size_t size, uint64_t deadlineMs) override;
    bool write(const char* data, size_t length) override;
    long writeSome(const char* data, size_t length, short& wants) override;
    int descriptor() const override { return m_descriptor; }
    // Gives the descriptor up (to be kept open by another owner).
    int release();

private:
    int m_descriptor;
};

// A TLS server session on a plain connection's descriptor; the plain
// connection stays its owner and must outlive it.
class TlsConnection : public ProxyConnection {
public:
    TlsConnection(ProxyConnection& plain, SSL_CTX* context);
    // Shuts the session down (without waiting for the client's answer).
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The handshake; false with the reason in error() when it failed or the
    // deadline passed.
    bool accept(uint64_t deadlineMs);
    const std::string& error() const { return m_error; }

    // For an event loop, without waiting. As far as the handshake goes with
    // what has come: 1 when it is done, 0 when it waits for the events in
    // wants (POLLIN, POLLOUT), -1 when it failed (error() says why).
    int acceptSome(short& wants);
    // What the session has: bytes read (at least 1), 0 at the end of the
    // stream, -1 on a failure, kMustWait when it waits for the events in
    // wants.
    long readSome(char* buffer, size_t size, short& wants);

    using ProxyConnection::write;
    long read(char* buffer, size_t size, uint64_t deadlineMs) override;
    bool write(const char* data, size_t length) override;
    long writeSome(const char* data, size_t length, short& wants) override;
    int descriptor() const override { return m_plain.descriptor(); }
    SSL* session() const { return m_ssl; }

private:
    // After a result of SSL_*: waits as the session asks; false when it
    // failed or the deadline passed.
    bool retry(int result, uint64_t deadlineMs);
    // After a result of SSL_*: true with the events it waits for, false
    // when it failed.
    bool mustWait(int result, short& wants) const;

    ProxyConnection& m_plain;
    SSL* m_ssl = nullptr;
    bool m_accepted = false;
    std::string m_error;
};

}  // namespace net
}  // namespace quorvex

#endif
