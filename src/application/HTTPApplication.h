#ifndef QUORVEX_APPLICATION_HTTPAPPLICATION_H
#define QUORVEX_APPLICATION_HTTPAPPLICATION_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Application.h"

namespace quorvex {
namespace application {
namespace http {

class HTTPProxy;

// One row of the directory index page.
struct DirectoryIndexEntry {
    std::string name;
    std::string url;
    int32_t size;
};

// The application as the local HTTP bridge offers it: which hub serves the
// script bridge, signed local-bridge URLs for what the resources cannot
// satisfy, the proxy's trust store, and an optional bridge daemon.
class HTTPApplication : public Application {
public:
    HTTPApplication();
    // Ends a launched daemon first.
    ~HTTPApplication() override;

    zeq::ZEQ* createZeq() override;
    void registerObjects() override;
    bool handleLocalUrl(void* request, std::string& url, base::DataBuffer& data) override;
    void systemEvent(int type, const std::string& text) override;
    std::shared_ptr<SystemServices> createSystemServices() override;
    // Pages the local server generates; none here.
    virtual base::DataBuffer serverPageContent(const std::string& path);

    // Signed with the given secret, or the configured one when empty.
    std::string signUrl(const std::string& url) override { return signUrl(url, std::string()); }
    std::string signUrl(const std::string& url, const std::string& secret);

    // Starts "zeqd-executable" with the current options; the secret reaches
    // it through an inherited pipe named by ZEQD_SECRET_FD, never on its
    // command line. False when it could not be started.
    bool launchZeqd();
    // SIGTERM to the daemon and wait for it; false without one.
    bool stopZeqd();
    pid_t daemonPid() const { return m_daemonPid; }

    std::string trustStorePath();
    // Names and URLs are HTML-escaped, so a file name cannot add markup.
    static base::DataBuffer directoryIndexPage(const std::vector<DirectoryIndexEntry>& entries);
    static std::string sizeText(int32_t size);
    // The five characters that can end text or an attribute, as entities.
    static std::string htmlEscape(const std::string& text);

protected:
    void retiring() override;

private:
    bool proxyOn() const;

    pid_t m_daemonPid = -1;
    // Runs while the proxy is on, from the registration of the objects.
    std::unique_ptr<HTTPProxy> m_proxy;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
