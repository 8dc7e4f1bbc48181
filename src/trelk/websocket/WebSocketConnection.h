#ifndef QUORVEX_WEBSOCKET_WEBSOCKETCONNECTION_H
#define QUORVEX_WEBSOCKET_WEBSOCKETCONNECTION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WebSocketFrame.h"

namespace quorvex {
namespace WebSocket {

enum Result {
    Ok = 0,
    NoBuffer = -1,
    WrongState = -2,
    BadArgument = -3,
    SocketFailure = -4,
    ProtocolViolation = -5,
    InvalidUtf8 = -6
};

class IWebSocketHandler;

// Limits of a new connection.
struct Config {
    uint64_t bufferSize = 1048576;
    uint64_t maxReceiveChunk = 1024;
    uint64_t maxSendChunk = 1024;
    // Output bytes held for a peer that has not taken them: from here on the
    // connection reads nothing more of the peer (whose pings would only add
    // to it), and its owner hands it no more messages.
    uint64_t maxOutputBytes = 262144;
    // A peer that takes no byte of the output held for it for this long is
    // cut off.
    uint64_t writeStallMs = 5000;
    // How long our close frame waits for the peer's answer.
    uint64_t closeTimeoutMs = 2000;
    // With nothing from the peer for half of this, a ping asks whether it is
    // still there; with nothing for all of it, the connection closes (status
    // 1001). 0: no limit.
    uint64_t idleLimitMs = 0;
};

// One server-side WebSocket on an upgraded socket. The socket belongs to the
// embedded web server; the connection closes it only when close is asked to.
// Writes never wait: what the socket does not take at once is held, within
// the limits of the Config, and written when the serving thread finds the
// socket writable.
class IConnection {
public:
    IConnection(int socket, const std::string& host, const std::string& client,
                const std::string& subprotocol, IWebSocketHandler* handler)
        : m_socket(socket), m_host(host), m_client(client), m_subprotocol(subprotocol), m_handler(handler) {}
    virtual ~IConnection() = default;
    IConnection(const IConnection&) = delete;
    IConnection& operator=(const IConnection&) = delete;

    virtual int sendText(const char* data, uint64_t length) = 0;
    // The same for a text the connection may keep as it is.
    virtual int sendText(std::string&& text) = 0;
    virtual int sendBinary(const char* data, uint64_t length) = 0;
    virtual int sendMessage(bool binary, const char* data, uint64_t length) = 0;
    virtual int sendFirstFragment(int kind, const char* data, uint64_t length) = 0;
    virtual int sendFragment(const char* data, uint64_t length) = 0;
    virtual int sendLastFragment(const char* data, uint64_t length) = 0;
    // Reads and handles at most one frame header and one piece of payload.
    virtual int processIncoming() = 0;
    // After processIncoming: false when its last receive came back short, so
    // the socket held nothing more at that moment and the caller may sleep.
    virtual bool inputMayFollow() const = 0;
    virtual bool isOpen() const = 0;
    virtual bool isClosed() const = 0;
    // Starts our closing handshake (status 1001). From a thread other than
    // the serving one, the request is carried out by the serving thread on
    // its next pass; the call itself returns at once.
    virtual int close(bool closeSocket) = 0;
    // Any thread: ends the connection without waiting for the peer, our
    // close frame (status 1001) sent if the socket takes it, the socket shut
    // down and onClose called; from another thread on the serving thread's
    // next pass.
    virtual void endNow() = 0;

    // Output held, not yet taken by the socket, in bytes.
    virtual uint64_t outputPending() const = 0;
    // The held output has reached its limit (Config::maxOutputBytes).
    virtual bool outputFull() const = 0;
    // Bytes of frames made since the start, and of those the bytes the
    // socket has taken: a frame made when outputMade was n has gone out
    // whole once outputWritten reaches n plus its size.
    virtual uint64_t outputMade() const = 0;
    virtual uint64_t outputWritten() const = 0;
    // For the serving thread, when the socket is writable: writes what it
    // takes of the held output.
    virtual void writeOutput() = 0;
    // Any thread: when a byte last came from the peer (the connection's
    // start before any did).
    virtual std::chrono::steady_clock::time_point lastHeard() const = 0;

    // For the serving thread: the thread that reads the connection and how
    // to wake it for a close asked elsewhere. The first call holds.
    virtual void attach(std::thread::id server, std::function<void()> wake) = 0;
    // For the serving thread on every pass: carries out a close asked from
    // elsewhere, ends a closing handshake the peer leaves unanswered, a peer
    // that takes none of its output and one that has gone quiet.
    // Milliseconds until the next deadline, or -1 when none is pending.
    virtual int service(std::chrono::steady_clock::time_point now) = 0;

    int socket() const { return m_socket; }
    std::string host() const { return m_host; }
    std::string client() const { return m_client; }
    std::string subprotocol() const { return m_subprotocol; }

protected:
    int m_socket;
    const std::string m_host;
    const std::string m_client;
    const std::string m_subprotocol;
    IWebSocketHandler* const m_handler;
};

// What a connection reports to; owns its connection.
class IWebSocketHandler {
public:
    virtual ~IWebSocketHandler() = default;
    virtual void onMessageBegin(bool binary) = 0;
    virtual void onMessageData(const char* data, uint64_t length) = 0;
    virtual void onMessageComplete() = 0;
    virtual void onMessageAbort() = 0;
    virtual void onClose() = 0;
    virtual bool hasPendingOutput() = 0;
    virtual void sendPendingOutput() = 0;

    std::shared_ptr<IConnection> connection;
};

}  // namespace WebSocket

class Connection : public WebSocket::IConnection {
public:
    enum State { Closed, Open, Closing };
    enum ReadState { FrameStart, Header, HeaderCheck, PayloadStart, Payload, FrameComplete };
    enum FrameType { Invalid, Text, Binary, Continuation, Ping, Pong, ReservedControl, Close };
    enum MessageKind { None, TextMessage, BinaryMessage };

    Connection(int socket, const std::string& host, const std::string& client, const std::string& subprotocol,
               WebSocket::IWebSocketHandler* handler);
    ~Connection() override = default;

    // Obtains the receive buffer, takes the limits and opens; false when
    // the buffer cannot be had or the limits do not fit together.
    bool init(const WebSocket::Config& config);

    int sendText(const char* data, uint64_t length) override;
    int sendText(std::string&& text) override;
    int sendBinary(const char* data, uint64_t length) override;
    int sendMessage(bool binary, const char* data, uint64_t length) override;
    int sendFirstFragment(int kind, const char* data, uint64_t length) override;
    int sendFragment(const char* data, uint64_t length) override;
    int sendLastFragment(const char* data, uint64_t length) override;
    int processIncoming() override;
    bool inputMayFollow() const override { return !m_drained && m_state.load() != Closed; }
    bool isOpen() const override { return m_state.load() == Open; }
    bool isClosed() const override { return m_state.load() == Closed; }
    int close(bool closeSocket) override;
    void endNow() override;
    uint64_t outputPending() const override { return m_outputBytes; }
    bool outputFull() const override { return m_outputBytes >= m_maxOutput; }
    uint64_t outputMade() const override { return m_made; }
    uint64_t outputWritten() const override { return m_written; }
    void writeOutput() override;
    std::chrono::steady_clock::time_point lastHeard() const override {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastHeard.load()));
    }
    void attach(std::thread::id server, std::function<void()> wake) override;
    int service(std::chrono::steady_clock::time_point now) override;

private:
    // Makes a frame and hands it to the socket, holding what it does not
    // take; payload, when given, is the data kept as it is. False after a
    // socket error, which has ended the connection.
    bool queueFrame(bool fin, int opcode, const char* data, uint64_t length, std::string* payload = nullptr);
    // Sends a close frame (reason cut to 123 bytes); false after an error.
    bool sendClose(int status, const std::string& reason);
    // Sends our close and enters closing.
    void initiateClose(int status, const std::string& reason);
    void fail(int status);
    // Ends the connection without a handshake: socket shut down, onClose.
    void abort();
    void closeNow(bool closeSocket);
    int sendData(int opcode, bool fin, const char* data, uint64_t length);
    // closed is set when the peer ended the stream.
    bool readPayloadChunk(bool& closed);
    bool flushPayload(bool frameEnd);
    int readHeader();
    int checkHeader();
    int completeFrame();
    int replyToClose();
    void heard(uint64_t bytes);

    std::atomic<int> m_state{Closed};
    ReadState m_readState = FrameStart;
    uint64_t m_buffered = 0;
    uint64_t m_payloadLength = 0;
    uint64_t m_payloadReceived = 0;
    uint64_t m_headerLength = 0;
    FrameType m_frameType = Invalid;
    unsigned char m_maskKey[4] = {0, 0, 0, 0};
    bool m_fin = false;
    bool m_masked = false;
    bool m_drained = false;
    uint64_t m_bufferSize = 0;
    uint64_t m_receiveChunk = 0;
    uint64_t m_sendChunk = 0;
    MessageKind m_incoming = None;
    MessageKind m_outgoing = None;
    std::vector<unsigned char> m_buffer;
    int m_receiveState = 0;
    uint32_t m_receiveAccumulator = 0;
    int m_sendState = 0;
    uint32_t m_sendAccumulator = 0;

    // Frames the socket has not taken yet, the first of them in part.
    std::deque<std::string> m_output;
    size_t m_outputOffset = 0;
    uint64_t m_outputBytes = 0;
    uint64_t m_made = 0;
    uint64_t m_written = 0;
    uint64_t m_maxOutput = 0;
    std::chrono::milliseconds m_writeStall{0};
    std::chrono::milliseconds m_closeTimeout{0};
    std::chrono::milliseconds m_idleLimit{0};
    // Since when the held output has waited for the socket.
    std::chrono::steady_clock::time_point m_outputSince;
    std::atomic<std::chrono::steady_clock::rep> m_lastHeard{0};
    // A ping of ours asks whether a quiet peer is still there.
    bool m_probed = false;

    std::atomic<bool> m_attached{false};
    std::thread::id m_server;
    std::function<void()> m_wake;
    // A close asked from another thread: 0 none, 1 keep the socket, 2 close
    // it, 3 end at once.
    std::atomic<int> m_closeRequest{0};
    std::chrono::steady_clock::time_point m_closingDeadline;
};

}  // namespace quorvex

#endif
