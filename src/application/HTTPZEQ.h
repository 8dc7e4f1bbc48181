#ifndef QUORVEX_APPLICATION_HTTPZEQ_H
#define QUORVEX_APPLICATION_HTTPZEQ_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "DataBuffer.h"
#include "EmbeddedServer.h"
#include "ZEQ.h"

namespace quorvex {
namespace net {
class ProxyConnection;
struct RequestHead;
}  // namespace net

namespace application {
namespace http {

class BridgeRequest;
class EventSourceEventConnection;

// The script-bridge hub with a local HTTP server in front of it: script
// requests on "/ipc", events as a server-sent event stream on
// "/eventsource", "/ping", the UI boot redirect, UI files and a memory
// report. The server listens on loopback unless "zeqd-all-interfaces" or
// the configuration file's "mg_listening_ports" says otherwise; a test
// driver's announcement starts it but never widens it. Every route answers
// only a signed URL, or a loopback client once a test driver was announced
// whose Host names the bridge and whose Origin, if any, is the bridge's own.
//
// Signed URLs carry "ZEQ_Time=" (seconds) and "&ZEQ_Signature=" (HMAC-SHA1
// with the shared secret over everything before it, Base64,
// percent-encoded) as their last parameters; the signature covers neither
// the method nor the body.
class HTTPZEQ : public zeq::ZEQ {
public:
    enum Verification {
        Valid = 0,
        NoTime = 1,
        NoSignature = 2,
        BadSignature = 3,
        OutsideWindow = 4,
        SecretTooShort = 5,
    };
    static constexpr int kWindowSeconds = 5;
    // The largest "/ipc" body taken; a longer one is refused with 413.
    static constexpr size_t kMaxIpcBody = 1 << 20;

    // The URL unchanged for an empty secret.
    static std::string signUrl(const std::string& url, const std::string& secret);
    static std::string signature(const std::string& text, const std::string& secret);
    // One of Verification; the secret is never logged.
    static int verifySignature(const std::string& text, const std::string& secret);
    // As verifySignature at the given clocks (adjusted and system seconds).
    static int verifySignatureAt(const std::string& text, const std::string& secret, long long adjustedNow,
                                 long long systemNow);

    HTTPZEQ();
    // Stops a server that is still running.
    ~HTTPZEQ() override;

    // False for a refused secret or a failed hub; then the server starts
    // unless "disable-zeqd" is set.
    bool init() override;
    bool shutdown() override;
    // Starts the server when it is stopped; the address never changes where
    // it listens nor whom it trusts.
    void startTelnetServer(const std::string& testDriverAddress) override;

    // True when "disable-zeqd" is set, else startServer.
    bool startServerIfEnabled();
    // False when the server is not stopped (running, starting or stopping)
    // or did not start.
    bool startServer();
    // Ends every stream, then the server; streams that come later are
    // refused. False when none was running, or when called on one of the
    // server's own workers, which the stop would have to wait for.
    bool stopServer();
    bool isRunning();
    // The bridge port as bound; 0 while stopped.
    int port();
    std::string listeningPorts() const;
    // A loopback client, once a test driver address was announced.
    bool isLocalRequest(uint32_t clientAddress);

    enum Access { Refused, Local, Signed };
    Access access(const BridgeRequest& request);

    // The error page, byte for byte: head and a body naming the reason.
    static std::string errorPage(int status);
    // A byte range of a file (length -1: to its end); null on any failure.
    static base::DataBuffer readFileRange(const std::string& path, long long offset, long long length);

    // The proxy CA's certificate file, the authority made or loaded first;
    // empty when it cannot be had.
    static std::string proxyCACertificatePath();

    // A request through the proxy for the bridge's own host, under the
    // same access check as on the bridge port; false when no route served
    // it.
    bool serveProxied(net::ProxyConnection& connection, const net::RequestHead& head,
                      const std::string& body);

private:
    enum class ServerState { Stopped, Starting, Running, Stopping };

    bool handleEvent(net::EmbeddedServer::Event event, net::EmbeddedConnection* connection);
    // The access check, then the routes.
    bool serve(BridgeRequest* connection);
    bool route(BridgeRequest* connection, Access granted);
    void handleIpc(BridgeRequest* connection, Access granted);
    bool handleEventSource(BridgeRequest* connection, Access granted);
    void sendErrorPage(BridgeRequest* connection, int status);
    // The error page, then the connection ends: its body is not read.
    void refuseBody(BridgeRequest* connection, int status);
    void sendPing(BridgeRequest* connection);
    void sendBootRedirect(BridgeRequest* connection);
    bool sendFile(BridgeRequest* connection, bool headerless);
    bool sendDynamicContent(BridgeRequest* connection);
    void sendMemoryReport(BridgeRequest* connection);
    // "X-ZEQ-..." lines naming the device, each ended by CRLF.
    static std::string deviceHeaders();
    std::map<std::string, std::string> serverOptions() const;

    net::EmbeddedServer m_server;
    bool m_allInterfaces;
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    ServerState m_state = ServerState::Stopped;
    // The last test driver address announced was a valid one.
    std::atomic<bool> m_testDriverAnnounced{false};
    // The streams being served, so that a stop reaches those the hub has not
    // registered yet.
    std::set<std::shared_ptr<EventSourceEventConnection>> m_streams;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
