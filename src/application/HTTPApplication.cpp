#include "HTTPApplication.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AppConfiguration.h"
#include "AseUrl.h"
#include "Configuration.h"
#include "HTTPConfiguration.h"
#include "HTTPProxy.h"
#include "HTTPSystemServices.h"
#include "HTTPZEQ.h"
#include "LocalUrls.h"
#include "Log.h"
#include "SystemServices.h"
#include "TraceArea.h"
#include "ZEQ.h"

extern char** environ;

namespace quorvex {
namespace application {
namespace http {

namespace {

// A URL inside a single-quoted handler's double-quoted script string: its
// quotes and backslashes cannot end either.
std::string scriptStringEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr("/:.-_~?=&%#+,;@", c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return HTTPApplication::htmlEscape(out);
}

}  // namespace

std::string HTTPApplication::htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

HTTPApplication::HTTPApplication() = default;

HTTPApplication::~HTTPApplication() {
    retire();
    stopZeqd();
}

void HTTPApplication::retiring() {
    // The proxy's transfers call back into the application.
    if (m_proxy) m_proxy->stop();
    Application::retiring();
}

bool HTTPApplication::proxyOn() const {
    return HTTPConfiguration::port != 0 && HTTPConfiguration::proxyPort != 0;
}

zeq::ZEQ* HTTPApplication::createZeq() {
    if (HTTPConfiguration::port != 0) return new HTTPZEQ();
    return ZokApplication::createZeq();
}

void HTTPApplication::registerObjects() {
    Application::registerObjects();
    if (!proxyOn()) return;
    const base::DataBuffer certificates = base::Configuration::readFile(trustStorePath());
    setTrustStore(std::string(reinterpret_cast<const char*>(certificates.data()), certificates.size()));
    // Requests for the bridge's own host are served by the bridge, while it
    // runs, under its own access check.
    HTTPProxy::Settings settings;
    settings.localRoute = [](net::ProxyConnection& client, const net::RequestHead& head,
                             const std::string& body) {
        auto* bridge = dynamic_cast<HTTPZEQ*>(zeq::ZEQ::instance());
        return bridge && bridge->serveProxied(client, head, body);
    };
    if (!m_proxy) m_proxy = std::make_unique<HTTPProxy>(ProxyCertificates::instance(), std::move(settings));
    m_proxy->start(static_cast<uint16_t>(HTTPConfiguration::proxyPort));
}

std::string HTTPApplication::trustStorePath() {
    if (hasZeq()) return HTTPZEQ::proxyCACertificatePath();
    return AppConfiguration::uiCert;
}

bool HTTPApplication::handleLocalUrl(void* request, std::string& url, base::DataBuffer& data) {
    Application::handleLocalUrl(request, url, data);
    if (!data.empty() || HTTPConfiguration::port == 0) return true;
    if (!isLocalBackendUrl(url)) return true;
    const net::AseUrl parsed(url);
    const std::string signedText = signUrl(parsed.getPath() + "?" + parsed.getQuery());
    url = "http://" + HTTPConfiguration::host + ":" + std::to_string(HTTPConfiguration::port) + signedText;
    return true;
}

void HTTPApplication::systemEvent(int type, const std::string& text) {
    if (type == TrustStoreChanged && proxyOn()) return;
    Application::systemEvent(type, text);
}

std::shared_ptr<SystemServices> HTTPApplication::createSystemServices() {
    if (hasZeq()) return Application::createSystemServices();
    // The hub runs in another process: reach it over local HTTP.
    auto services = std::make_shared<HTTPSystemServices>();
    services->startLogForwarding();
    return services;
}

base::DataBuffer HTTPApplication::serverPageContent(const std::string&) {
    return base::DataBuffer();
}

std::string HTTPApplication::signUrl(const std::string& url, const std::string& secret) {
    return HTTPZEQ::signUrl(url, secret.empty() ? HTTPConfiguration::secret : secret);
}

bool HTTPApplication::launchZeqd() {
    const std::string program = HTTPConfiguration::executable;
    if (program.empty()) return false;
    // Everything the child needs is built before it exists.
    std::vector<std::string> words{program};
    for (const std::string& word : base::Configuration::arguments(HTTPConfiguration::getOptions(), true))
        words.push_back(word);
    // Leave the hidden secret out altogether; it travels through the pipe.
    std::vector<std::string> arguments;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--zeqd-secret" || words[i] == "-s") {
            ++i;
            continue;
        }
        if (words[i].rfind("--zeqd-secret=", 0) == 0) continue;
        arguments.push_back(words[i]);
    }
    int secretPipe[2];
    if (pipe(secretPipe) != 0) {
        std::fprintf(stderr, "Unable to launch ZEQ: %s\n", std::strerror(errno));
        return false;
    }
    const std::string secret = HTTPConfiguration::secret;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "ZEQD_SECRET_FD=", 15) != 0) environment.emplace_back(*entry);
    environment.push_back("ZEQD_SECRET_FD=3");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, secretPipe[0], 3);
    posix_spawn_file_actions_addclose(&actions, secretPipe[1]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(secretPipe[0]);
    if (spawned != 0) {
        close(secretPipe[1]);
        m_daemonPid = -1;
        std::fprintf(stderr, "Unable to launch ZEQ: %s\n", std::strerror(spawned));
        return false;
    }
    // The secret is far below the pipe's capacity: the write never blocks.
    const ssize_t written = write(secretPipe[1], secret.data(), secret.size());
    close(secretPipe[1]);
    if (written != static_cast<ssize_t>(secret.size()))
        base::Log::warn(TRACE_ZEQ, "The bridge daemon did not receive the shared secret");
    m_daemonPid = pid;
    return true;
}

bool HTTPApplication::stopZeqd() {
    if (m_daemonPid == -1) return false;
    kill(m_daemonPid, SIGTERM);
    int status = 0;
    while (waitpid(m_daemonPid, &status, 0) < 0 && errno == EINTR) {
    }
    m_daemonPid = -1;
    return true;
}

std::string HTTPApplication::sizeText(int32_t size) {
    if (size <= 1023) return std::to_string(size);
    std::ostringstream text;
    const double value = static_cast<double>(size);
    if (size < 1048576)
        text << value / 1024 << "k";
    else if (size > 1073741823)
        text << value / 1073741824 << "G";
    else
        text << value / 1048576 << "M";
    return text.str();
}

base::DataBuffer HTTPApplication::directoryIndexPage(const std::vector<DirectoryIndexEntry>& entries) {
    std::string page =
        "<html><head><title>Index</title>\n"
        "<style>\n"
        "  th {text-align: left;}\n"
        "  iframe { position: absolute; right: 0px; bottom: 0px;}\n"
        "</style></head>\n"
        "<body><h1>Index</h1>\n"
        "<iframe scrolling=\"no\" frameborder=\"0\" name=\"swmapfr\" id=\"swmapfr\"></iframe>\n"
        "<script>\n"
        "  function showPreview(url) { document.getElementById('swmapfr').src = url;}\n"
        "  function clearPreview() { document.getElementById('swmapfr').src = ''; }\n"
        "</script>\n"
        "<table style=\"table-layout: fixed; width: 100%\" cellpadding=\"0\">\n"
        "  <tr><th width=\"90%\">Name</th><th align=\"right\">Size</th></tr>"
        "  <tr><td colspan=\"2\"><hr></td></tr>\n";
    for (const DirectoryIndexEntry& entry : entries) {
        page += " <tr>  <td width=\"90%\"><a onmouseover='showPreview(\"" + scriptStringEscape(entry.url) +
                "\")' onMouseOut=\"clearPreview();\"\n         href=\"" + htmlEscape(entry.url) + "\">" +
                htmlEscape(entry.name) + "</a></td>\n  <td align=\"right\">&nbsp;" + sizeText(entry.size) +
                "  </td></td>\n </tr>\n";
    }
    page += "</table></body></html>\n";
    return base::DataBuffer(page);
}

}  // namespace http
}  // namespace application
}  // namespace quorvex
