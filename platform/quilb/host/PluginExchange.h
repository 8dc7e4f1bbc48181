#ifndef QUILB_HOST_PLUGINEXCHANGE_H
#define QUILB_HOST_PLUGINEXCHANGE_H

#include <functional>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "Container.h"
#include "RequestServer.h"

namespace quilbhost {

class PluginUri : public Container::Uri {
public:
    PluginUri(std::string file, std::string query) : m_file(std::move(file)), m_query(std::move(query)) {}
    std::string getFile() const override { return m_file; }
    std::string getQuery() const override { return m_query; }

private:
    std::string m_file;
    std::string m_query;
};

// One complete request as the plug-ins see it: the server has read its
// head and its whole body before the handler runs, so no read of the body
// waits on the client. mount is the path prefix the plug-in is mounted
// under ("/ws/").
class PluginRequest : public Container::HttpRequest {
public:
    PluginRequest(const quorvex::net::RequestServer::Exchange& exchange, const std::string& mount);
    std::string getMethod() const override { return m_method; }
    bool getVariable(const std::string& name, std::string& value) const override;
    const Container::Uri& getUri() const override { return m_uri; }
    std::istream& getInputStream() override { return m_body; }
    long long getContentLength() const override { return m_contentLength; }
    std::string getPathInfo() const override { return m_pathInfo; }

    // Whether the target lies under the mount ("/ws" itself or below it).
    static bool mounted(const std::string& target, const std::string& mount);

private:
    std::string m_method;
    std::map<std::string, std::string> m_variables;
    PluginUri m_uri;
    long long m_contentLength;
    std::string m_pathInfo;
    std::istringstream m_body;
};

// An answer's body as it is written, its bytes reserved ahead in steps
// before they are kept: once a reservation is refused the stream fails,
// and keeps nothing more.
class ReservedBody : public std::streambuf {
public:
    static constexpr size_t kStep = 65536;
    // An announced body larger than this is reserved and kept as it comes.
    static constexpr size_t kMostAnnounced = 64 << 20;
    explicit ReservedBody(std::function<bool(size_t)> reserve) : m_reserve(std::move(reserve)) {}
    // The body will be of bytes: they are reserved now, and the body is
    // kept in one buffer of that size from its first byte. False when the
    // server has no room.
    bool announce(size_t bytes);
    bool refused() const { return m_refused; }
    std::string take() { return std::move(m_text); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    bool room(size_t bytes);

    std::function<bool(size_t)> m_reserve;
    std::string m_text;
    size_t m_reserved = 0;
    bool m_refused = false;
};

// The answer, kept until the handler returns and then handed whole to the
// server, which writes it out on the connection's own queue. reserve counts
// its body's bytes ahead against what the server's replies may hold (see
// RequestServer::Exchange::reserve); refused, the answer is a 503. A
// "Content-Length" the plug-in sets before its body announces the body's
// size: it is reserved at once and the body built in place (the server
// writes the length of the body that came).
class PluginResponse : public Container::HttpResponse {
public:
    explicit PluginResponse(std::function<bool(size_t)> reserve = nullptr)
        : m_text(std::move(reserve)), m_body(&m_text) {}
    void setHeader(const std::string& name, const std::string& value) override;
    void setStatus(int status) override { m_status = status; }
    std::ostream& getOutputStream() override { return m_body; }
    void commitHeaders() override { m_committed = true; }

    // Whether the plug-in set anything at all.
    bool touched() const { return m_touched || m_committed || m_status != 0; }
    bool committed() const { return m_committed; }
    // The server had no room for the body: the reply is a 503.
    bool refused() const { return m_text.refused(); }
    // The reply as the server writes it: the head (status line and
    // headers), then the body as it was built, never copied into one text
    // with the head (RequestServer::Exchange::respond).
    struct Reply {
        std::string head;
        std::string body;
    };
    // Status line, headers and body (none for 1xx, 204, 304 and an answer
    // to HEAD); a status never set goes as 500. The connection ends after
    // it. Once: the body goes with it.
    Reply reply(bool toHead);

private:
    int m_status = 0;
    bool m_committed = false;
    bool m_touched = false;
    std::map<std::string, std::string> m_headers;
    ReservedBody m_text;
    std::ostream m_body;
};

}  // namespace quilbhost

#endif
