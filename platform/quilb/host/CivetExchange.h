#ifndef QUILB_HOST_CIVETEXCHANGE_H
#define QUILB_HOST_CIVETEXCHANGE_H

#include <civetweb.h>

#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "Container.h"

namespace quilbhost {

// The request body read from civetweb, at most the announced length.
class CivetBodyBuffer : public std::streambuf {
public:
    CivetBodyBuffer(mg_connection* connection, long long length) : m_connection(connection), m_left(length) {}

protected:
    int_type underflow() override;

private:
    mg_connection* m_connection;
    long long m_left;
    char m_buffer[8192];
};

class CivetUri : public Container::Uri {
public:
    CivetUri(std::string file, std::string query) : m_file(std::move(file)), m_query(std::move(query)) {}
    std::string getFile() const override { return m_file; }
    std::string getQuery() const override { return m_query; }

private:
    std::string m_file;
    std::string m_query;
};

// One civetweb request as the plug-ins see it. mount is the path prefix the
// plug-in is mounted under ("/ws/").
class CivetRequest : public Container::HttpRequest {
public:
    CivetRequest(mg_connection* connection, const std::string& mount);
    std::string getMethod() const override { return m_method; }
    bool getVariable(const std::string& name, std::string& value) const override;
    const Container::Uri& getUri() const override { return m_uri; }
    std::istream& getInputStream() override { return m_body; }
    long long getContentLength() const override { return m_contentLength; }
    std::string getPathInfo() const override { return m_pathInfo; }

private:
    std::string m_method;
    std::map<std::string, std::string> m_variables;
    CivetUri m_uri;
    long long m_contentLength;
    std::string m_pathInfo;
    CivetBodyBuffer m_buffer;
    std::istream m_body;
};

// The answer, kept until the handler returns and then sent whole with its
// Content-Length, so the connection can stay open.
class CivetResponse : public Container::HttpResponse {
public:
    void setHeader(const std::string& name, const std::string& value) override;
    void setStatus(int status) override { m_status = status; }
    std::ostream& getOutputStream() override { return m_body; }
    void commitHeaders() override { m_committed = true; }

    // Whether the plug-in set anything at all.
    bool touched() const { return m_touched || m_committed || m_status != 0; }
    bool committed() const { return m_committed; }
    // Sends status, headers and body (none for 1xx, 204 and 304); a status
    // never set goes as 500.
    void send(mg_connection* connection);

private:
    int m_status = 0;
    bool m_committed = false;
    bool m_touched = false;
    std::map<std::string, std::string> m_headers;
    std::ostringstream m_body;
};

}  // namespace quilbhost

#endif
