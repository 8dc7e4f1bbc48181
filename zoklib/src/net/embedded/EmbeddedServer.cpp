#include "EmbeddedServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

namespace {

// The library's global state is made once per process.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mg_init_library(0); });
}

bool endsAt(const sockaddr_in& address, const std::string& ip, int port) {
    char text[INET_ADDRSTRLEN];
    return address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
           inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) && ip == text;
}

// Calls visit with every connected socket of this process, its local and
// its peer address, until visit answers false.
void forEachConnection(
    const std::function<bool(int fd, const sockaddr_storage& local, const sockaddr_storage& peer)>& visit) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || fd < 0 || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (!visit(static_cast<int>(fd), local, peer)) break;
    }
    closedir(dir);
}

}  // namespace

EmbeddedConnection::EmbeddedConnection(mg_connection* connection)
    : m_connection(connection), m_info(mg_get_request_info(connection)) {
    const mg_request_info* info = m_info;
    if (!info) return;
    m_method = info->request_method ? info->request_method : "";
    // The raw form keeps "/a/../b" as sent; the cleaned one would hide it.
    m_path = info->local_uri_raw ? info->local_uri_raw : "";
    if (info->query_string) {
        m_query = info->query_string;
        m_hasQuery = true;
    }
    in_addr address{};
    if (inet_pton(AF_INET, info->remote_addr, &address) == 1) m_remoteIp = ntohl(address.s_addr);
    m_remotePort = info->remote_port;
    m_serverPort = info->server_port;
}

const std::vector<std::pair<std::string, std::string>>& EmbeddedConnection::headers() const {
    if (!m_headersCopied && m_info) {
        for (int i = 0; i < m_info->num_headers; ++i)
            if (m_info->http_headers[i].name && m_info->http_headers[i].value)
                m_headers.emplace_back(m_info->http_headers[i].name, m_info->http_headers[i].value);
    }
    m_headersCopied = true;
    return m_headers;
}

const char* EmbeddedConnection::header(const char* name) const {
    if (!m_info) return nullptr;
    for (int i = 0; i < m_info->num_headers; ++i) {
        const mg_header& header = m_info->http_headers[i];
        if (header.name && header.value && strcasecmp(header.name, name) == 0) return header.value;
    }
    return nullptr;
}

int EmbeddedConnection::read(void* buffer, size_t length) {
    return mg_read(m_connection, buffer, length);
}

int EmbeddedConnection::write(const void* data, size_t length) {
    return mg_write(m_connection, data, length);
}

int EmbeddedConnection::socket() const {
    const mg_request_info* info = mg_get_request_info(m_connection);
    if (!info) return -1;
    return EmbeddedServer::findSocket(info->remote_addr, info->remote_port, info->server_port);
}

EmbeddedServer::~EmbeddedServer() {
    stop();
}

std::map<std::string, std::string> EmbeddedServer::acceptedOptions(
    const std::map<std::string, std::string>& options, std::vector<std::string>* dropped) {
    std::map<std::string, std::string> accepted;
    for (const auto& option : options) {
        // This server starts a fixed number of workers.
        const std::string name = option.first == "max_threads" ? "num_threads" : option.first;
        bool known = false;
        for (const mg_option* valid = mg_get_valid_options(); valid && valid->name; ++valid)
            if (name == valid->name) known = true;
        if (known && !(option.first == "max_threads" && options.count("num_threads")))
            accepted[name] = option.second;
        else if (!known && dropped)
            dropped->push_back(option.first);
    }
    return accepted;
}

bool EmbeddedServer::start(const std::map<std::string, std::string>& options, Callback callback) {
    if (m_context) return false;
    initLibrary();
    std::vector<std::string> dropped;
    const std::map<std::string, std::string> accepted = acceptedOptions(options, &dropped);
    for (const std::string& name : dropped)
        base::Log::warn(TRACE_TRELK_MONGOOSE, "Embedded server option %s is not known, dropped",
                        name.c_str());
    std::vector<const char*> list;
    for (const auto& option : accepted) {
        list.push_back(option.first.c_str());
        list.push_back(option.second.c_str());
    }
    list.push_back(nullptr);
    m_callback = std::move(callback);
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = &EmbeddedServer::beginRequest;
    callbacks.log_message = &EmbeddedServer::logMessage;
    callbacks.http_error = &EmbeddedServer::httpError;
    // The server sets SIGCHLD to be ignored process-wide, which would take
    // exit statuses from everyone who waits for a child: it is put back.
    struct sigaction previous;
    sigaction(SIGCHLD, nullptr, &previous);
    m_context = mg_start(&callbacks, this, list.data());
    sigaction(SIGCHLD, &previous, nullptr);
    return m_context != nullptr;
}

void EmbeddedServer::stop() {
    if (!m_context) return;
    mg_server_port ports[8];
    const int count = mg_get_server_ports(m_context, 8, ports);
    std::vector<int> local;
    for (int i = 0; i < count; ++i) local.push_back(ports[i].port);
    mg_stop(m_context);
    m_context = nullptr;
    // Connections the server accepted but had no worker for are left open
    // by its stop: their clients would wait for ever. With the listeners
    // gone, every connected socket on their ports was the server's.
    closeConnections(local);
}

void EmbeddedServer::closeConnections(const std::vector<int>& localPorts) {
    std::vector<int> found;
    forEachConnection([&](int fd, const sockaddr_storage& local, const sockaddr_storage&) {
        int port = -1;
        if (local.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        if (local.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
        for (int wanted : localPorts)
            if (port == wanted) found.push_back(fd);
        return true;
    });
    for (int fd : found) close(fd);
}

int EmbeddedServer::port() const {
    if (!m_context) return 0;
    mg_server_port ports[4];
    const int n = mg_get_server_ports(m_context, 4, ports);
    return n > 0 ? ports[0].port : 0;
}

int EmbeddedServer::beginRequest(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    auto* self = static_cast<EmbeddedServer*>(info ? info->user_data : nullptr);
    if (!self || !self->m_callback) return 0;
    EmbeddedConnection request(connection);
    return self->m_callback(NewRequest, &request) ? 1 : 0;
}

int EmbeddedServer::logMessage(const mg_connection*, const char*) {
    return 1;
}

int EmbeddedServer::httpError(mg_connection* connection, int, const char*) {
    const mg_request_info* info = mg_get_request_info(connection);
    auto* self = static_cast<EmbeddedServer*>(info ? info->user_data : nullptr);
    if (!self || !self->m_callback) return 1;
    EmbeddedConnection request(connection);
    // 0 tells the server that the callback sent the reply itself.
    return self->m_callback(HttpError, &request) ? 0 : 1;
}

int EmbeddedServer::findSocket(const std::string& remote, int remotePort, int localPort) {
    // The server does not hand out its sockets: the connection is the one
    // socket of this process with this peer and local port, a 4-tuple that
    // only one open connection can have.
    int found = -1;
    forEachConnection([&](int fd, const sockaddr_storage& local, const sockaddr_storage& peer) {
        const auto& local4 = reinterpret_cast<const sockaddr_in&>(local);
        if (!endsAt(reinterpret_cast<const sockaddr_in&>(peer), remote, remotePort) ||
            local4.sin_family != AF_INET || ntohs(local4.sin_port) != localPort)
            return true;
        found = fd;
        return false;
    });
    return found;
}

}  // namespace net
}  // namespace quorvex
