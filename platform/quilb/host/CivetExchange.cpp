#include "CivetExchange.h"

#include <strings.h>
#include <cctype>

#include <cstring>

namespace quilbhost {

namespace {

// A CGI-style variable name of a header: "Accept" -> "HTTP_ACCEPT".
std::string variableOfHeader(const char* name) {
    std::string variable = "HTTP_";
    for (const char* c = name; *c; ++c)
        variable.push_back(*c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    return variable;
}

bool isChunked(const mg_request_info* info) {
    for (int i = 0; i < info->num_headers; ++i)
        if (strcasecmp(info->http_headers[i].name, "Transfer-Encoding") == 0) return true;
    return false;
}

// Without a length a body is there only when it is chunked, whose size is
// not known before it is read.
long long announcedLength(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info->content_length >= 0) return info->content_length;
    return isChunked(info) ? -1 : 0;
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

CivetBodyBuffer::int_type CivetBodyBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_left <= 0) return traits_type::eof();
    const size_t want =
        static_cast<size_t>(m_left < static_cast<long long>(sizeof m_buffer) ? m_left : sizeof m_buffer);
    const int got = mg_read(m_connection, m_buffer, want);
    if (got <= 0) {
        m_left = 0;
        return traits_type::eof();
    }
    m_left -= got;
    setg(m_buffer, m_buffer, m_buffer + got);
    return traits_type::to_int_type(*gptr());
}

CivetRequest::CivetRequest(mg_connection* connection, const std::string& mount)
    : m_method(mg_get_request_info(connection)->request_method),
      m_uri(orEmpty(mg_get_request_info(connection)->local_uri_raw),
            orEmpty(mg_get_request_info(connection)->query_string)),
      m_contentLength(announcedLength(connection)),
      m_buffer(connection, m_contentLength > 0 ? m_contentLength : 0),
      m_body(&m_buffer) {
    const mg_request_info* info = mg_get_request_info(connection);
    for (int i = 0; i < info->num_headers; ++i)
        m_variables[variableOfHeader(info->http_headers[i].name)] = info->http_headers[i].value;
    m_variables["REMOTE_ADDR"] = info->remote_addr;
    m_variables["REQUEST_METHOD"] = m_method;
    m_variables["QUERY_STRING"] = m_uri.getQuery();
    const std::string file = m_uri.getFile();
    m_pathInfo = file.compare(0, mount.size(), mount) == 0 ? file.substr(mount.size()) : file;
}

bool CivetRequest::getVariable(const std::string& name, std::string& value) const {
    const auto found = m_variables.find(name);
    if (found == m_variables.end()) return false;
    value = found->second;
    return true;
}

void CivetResponse::setHeader(const std::string& name, const std::string& value) {
    m_touched = true;
    m_headers[name] = value;
}

void CivetResponse::send(mg_connection* connection) {
    const int status = m_status ? m_status : 500;
    // These answers have no body in HTTP: bytes after their headers would
    // be read as the start of the next answer on the connection.
    const bool bodiless = status == 204 || status == 304 || status < 200;
    const std::string body = bodiless ? std::string() : m_body.str();
    mg_response_header_start(connection, status);
    for (const auto& header : m_headers) {
        // A header text must not be able to start a header of its own.
        if (header.first.find_first_of("\r\n:") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos)
            continue;
        mg_response_header_add(connection, header.first.c_str(), header.second.c_str(), -1);
    }
    if (!bodiless)
        mg_response_header_add(connection, "Content-Length", std::to_string(body.size()).c_str(), -1);
    mg_response_header_send(connection);
    if (!body.empty()) mg_write(connection, body.data(), body.size());
}

}  // namespace quilbhost
