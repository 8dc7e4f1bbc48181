#ifndef QUILB_HOST_PLUGINEXCHANGE_H
#define QUILB_HOST_PLUGINEXCHANGE_H

#include <map>
#include <sstream>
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

// The answer, kept until the handler returns and then handed whole to the
// server, which writes it out on the connection's own queue.
class PluginResponse : public Container::HttpResponse {
public:
    void setHeader(const std::string& name, const std::string& value) override;
    void setStatus(int status) override { m_status = status; }
    std::ostream& getOutputStream() override { return m_body; }
    void commitHeaders() override { m_committed = true; }

    // Whether the plug-in set anything at all.
    bool touched() const { return m_touched || m_committed || m_status != 0; }
    bool committed() const { return m_committed; }
    // Status line, headers and body (none for 1xx, 204, 304 and an answer
    // to HEAD); a status never set goes as 500. The connection ends after
    // it.
    std::string reply(bool toHead) const;

private:
    int m_status = 0;
    bool m_committed = false;
    bool m_touched = false;
    std::map<std::string, std::string> m_headers;
    std::ostringstream m_body;
};

}  // namespace quilbhost

#endif
