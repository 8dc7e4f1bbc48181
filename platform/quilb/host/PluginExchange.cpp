#include "PluginExchange.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "HttpDate.h"

namespace quilbhost {

namespace {

// A CGI-style variable name of a header: "Accept" -> "HTTP_ACCEPT".
std::string variableOfHeader(const std::string& name) {
    std::string variable = "HTTP_";
    for (const char c : name)
        variable.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return variable;
}

std::string dottedAddress(uint32_t address) {
    const in_addr network{htonl(address)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &network, text, sizeof text);
    return text;
}

// Fields the server writes itself from the answer it sends.
bool framedByServer(const std::string& name) {
    for (const char* own : {"Content-Length", "Transfer-Encoding", "Connection", "Date"})
        if (strcasecmp(name.c_str(), own) == 0) return true;
    return false;
}

}  // namespace

bool PluginRequest::mounted(const std::string& target, const std::string& mount) {
    const std::string file = target.substr(0, target.find('?'));
    const std::string bare = mount.substr(0, mount.size() - 1);
    return file == bare || file.compare(0, mount.size(), mount) == 0;
}

PluginRequest::PluginRequest(const quorvex::net::RequestServer::Exchange& exchange, const std::string& mount)
    : m_method(exchange.method()),
      // The target as the client wrote it, still percent-encoded.
      m_uri(exchange.head().uri.substr(0, exchange.head().uri.find('?')),
            exchange.query() ? *exchange.query() : std::string()),
      m_contentLength(static_cast<long long>(exchange.body().size())),
      m_body(exchange.body()) {
    // The first field of a name counts, as everywhere in the server.
    for (const auto& field : exchange.head().headers)
        m_variables.emplace(variableOfHeader(field.first), field.second);
    m_variables["REMOTE_ADDR"] = dottedAddress(exchange.remoteIp());
    m_variables["REMOTE_OWN"] = exchange.own() ? "1" : "0";
    m_variables["REQUEST_METHOD"] = m_method;
    m_variables["QUERY_STRING"] = m_uri.getQuery();
    const std::string file = m_uri.getFile();
    m_pathInfo = file.compare(0, mount.size(), mount) == 0 ? file.substr(mount.size()) : file;
}

bool PluginRequest::getVariable(const std::string& name, std::string& value) const {
    const auto found = m_variables.find(name);
    if (found == m_variables.end()) return false;
    value = found->second;
    return true;
}

bool ReservedBody::room(size_t bytes) {
    if (m_refused) return false;
    const size_t needed = m_text.size() + bytes;
    if (needed > m_reserved && m_reserve) {
        const size_t step = (needed - m_reserved + kStep - 1) / kStep * kStep;
        if (!m_reserve(step)) {
            m_refused = true;
            std::string().swap(m_text);
            return false;
        }
        m_reserved += step;
    }
    return true;
}

bool ReservedBody::announce(size_t bytes) {
    if (bytes <= m_text.size() || bytes > kMostAnnounced) return !m_refused;
    if (!room(bytes - m_text.size())) return false;
    m_text.reserve(bytes);
    return true;
}

ReservedBody::int_type ReservedBody::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!room(1)) return traits_type::eof();
    m_text.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize ReservedBody::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) return 0;
    if (!room(static_cast<size_t>(count))) return 0;
    m_text.append(data, static_cast<size_t>(count));
    return count;
}

void PluginResponse::setHeader(const std::string& name, const std::string& value) {
    m_touched = true;
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        // Framed by the server; an announced size only makes room ahead.
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) && *end == '\0' &&
            !m_committed)
            m_text.announce(static_cast<size_t>(std::min<unsigned long long>(bytes, SIZE_MAX)));
        return;
    }
    m_headers[name] = value;
}

PluginResponse::Reply PluginResponse::reply(bool toHead) {
    // The body was not built: the server had no room for it.
    if (m_text.refused()) return Reply{quorvex::net::RequestServer::busyReply(), std::string()};
    const int status = m_status ? m_status : 500;
    // These answers have no body in HTTP.
    const bool bodiless = status == 204 || status == 304 || status < 200;
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                       quorvex::net::RequestServer::reasonPhrase(status) +
                       "\r\nDate: " + quorvex::net::httpDate() + "\r\n";
    for (const auto& header : m_headers) {
        // A header text must not be able to start a header of its own.
        if (header.first.empty() || header.first.find_first_of("\r\n: ") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos || framedByServer(header.first))
            continue;
        text += header.first + ": " + header.second + "\r\n";
    }
    std::string body = m_text.take();
    if (!bodiless) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    if (toHead || bodiless) return Reply{std::move(text), std::string()};
    return Reply{std::move(text), std::move(body)};
}

}  // namespace quilbhost
