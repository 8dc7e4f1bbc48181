#ifndef QUORVEX_NET_EMBEDDEDSERVER_H
#define QUORVEX_NET_EMBEDDEDSERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct mg_context;
struct mg_connection;
struct mg_request_info;

namespace quorvex {
namespace net {

// One request as the embedded web server hands it over, on the worker
// thread that serves it.
class EmbeddedConnection {
public:
    explicit EmbeddedConnection(mg_connection* connection);

    const std::string& method() const { return m_method; }
    // The path as sent, percent-decoded, without the query and with its dot
    // segments as they came.
    const std::string& path() const { return m_path; }
    // Null when the request had no query; else the text after "?".
    const std::string* query() const { return m_hasQuery ? &m_query : nullptr; }
    // Request headers in request order, copied on the first call.
    const std::vector<std::pair<std::string, std::string>>& headers() const;
    // The first header of that name (any case), or null.
    const char* header(const char* name) const;
    // The client's IPv4 address, most significant byte first; 0 for another
    // family.
    uint32_t remoteIp() const { return m_remoteIp; }
    int remotePort() const { return m_remotePort; }
    int serverPort() const { return m_serverPort; }
    // Bytes of the body read, 0 at its end, negative on an error.
    int read(void* buffer, size_t length);
    // Bytes written, 0 or less on a failure.
    int write(const void* data, size_t length);
    // The descriptor of the connection while its request is being handled,
    // or -1. The server still owns it and closes it after the callback.
    int socket() const;

private:
    mg_connection* m_connection;
    std::string m_method;
    std::string m_path;
    std::string m_query;
    bool m_hasQuery = false;
    // The server's own record, valid while the request is handled: header
    // lookups read it in place.
    const mg_request_info* m_info = nullptr;
    mutable std::vector<std::pair<std::string, std::string>> m_headers;
    mutable bool m_headersCopied = false;
    uint32_t m_remoteIp = 0;
    int m_remotePort = 0;
    int m_serverPort = 0;
};

// The embedded web server behind one callback. Events: 0 a new request
// (return true when it was handled, false for the server's own handling),
// 1 an error reply the server is about to send, 2 a log line (never
// written). Workers are started with the server; the callback runs on them.
class EmbeddedServer {
public:
    enum Event { NewRequest = 0, HttpError = 1, EventLog = 2 };
    using Callback = std::function<bool(Event event, EmbeddedConnection* connection)>;

    EmbeddedServer() = default;
    ~EmbeddedServer();
    EmbeddedServer(const EmbeddedServer&) = delete;
    EmbeddedServer& operator=(const EmbeddedServer&) = delete;

    // Options by name; names the server does not know are dropped and
    // logged, "max_threads" becomes "num_threads". False when the server did
    // not start (a port taken, a value refused).
    bool start(const std::map<std::string, std::string>& options, Callback callback);
    // Returns once every worker has ended; connections still waiting for a
    // worker are closed.
    void stop();
    bool isRunning() const { return m_context != nullptr; }
    // The first listening port, as bound (a port 0 asked for is chosen by
    // the system); 0 while stopped.
    int port() const;

    // What start passes on of options, with the names it dropped.
    static std::map<std::string, std::string> acceptedOptions(
        const std::map<std::string, std::string>& options, std::vector<std::string>* dropped);
    // The TCP socket of this process whose peer is remote (dotted IPv4) and
    // remotePort and whose local port is localPort; -1 when there is none.
    static int findSocket(const std::string& remote, int remotePort, int localPort);

private:
    static int beginRequest(mg_connection* connection);
    static int logMessage(const mg_connection* connection, const char* message);
    static int httpError(mg_connection* connection, int status, const char* message);
    static void closeConnections(const std::vector<int>& localPorts);

    mg_context* m_context = nullptr;
    Callback m_callback;
};

}  // namespace net
}  // namespace quorvex

#endif
