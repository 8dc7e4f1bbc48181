#ifndef QUORVEX_VELMAR_COOKIEMANAGER_H
#define QUORVEX_VELMAR_COOKIEMANAGER_H

#include <cstdint>
#include <memory>
#include <string>

#include "Mutex.h"
#include "NetworkManager.h"
#include "PlatformIntegration.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class CookieWriteTimer;

// The UI engine's cookie jar: filled from "Set-Cookie", serialized into
// "Cookie", persisted as the system services' "cookies" property ("CKS" and
// the zlib stream of the jar's JSON text). A cookie set without a domain
// carries "hostOnly" true and goes to its host alone; cookies of jars
// stored before that key match by domain.
//
// Until a server's answer tells the device the time its wall clock runs
// from its earliest date (or the last time it saved). A Max-Age cookie set
// then also carries "monoExpires", its end on the monotonic clock, and once
// the time is known its "expires" is set from the age it has left, so that
// the clock's step does not end it.
class NetworkManager::CookieManager : public std::enable_shared_from_this<NetworkManager::CookieManager> {
public:
    // RFC 6265 size floors we hold the jar to: a cookie's name and value
    // together, the jar's cookie count and the cookies per domain.
    static constexpr size_t kMaxCookieBytes = 4096;
    static constexpr size_t kMaxCookies = 3000;
    static constexpr size_t kMaxCookiesPerDomain = 50;
    static constexpr int kWriteDelayMs = 3000;

    CookieManager();
    ~CookieManager();

    // Whether the jar changed.
    bool parseSetCookie(const std::string& url, const std::string& value);
    // "name=value; ..." of the cookies for the URL; drops expired ones.
    std::string serialize(const std::string& url, bool forHttp);
    void restore(const std::string& stored);
    void writeCookies();
    void scheduleWrite();
    void dump();
    // A copy of the jar.
    base::Variant jar();
    // Whether a write is pending.
    bool writePending();

    // Whether the domain is a public suffix (refused as a cookie domain).
    static bool isPublicSuffix(const std::string& domain);
    // RFC 6265 path match: equal, or a prefix ending in "/" or followed by "/".
    static bool pathMatches(const std::string& requestPath, const std::string& cookiePath);
    // RFC 6265 domain match of a host against a cookie domain (a leading "."
    // ignored); an IP address matches only itself.
    static bool domainMatches(const std::string& host, const std::string& domain);

private:
    // Under the mutex: the expiry of the cookies set before the time was
    // known, once it is; schedules a write when one changed.
    void settleClocklessExpiries();

    base::Mutex m_mutex;
    base::Variant m_jar;
    std::shared_ptr<CookieWriteTimer> m_writeTimer;
};

// Writes the jar 3000 ms after the first unsaved change, unless animations
// run (then it fires again later).
class CookieWriteTimer : public PlatformIntegration::PlatformTimer {
public:
    explicit CookieWriteTimer(std::weak_ptr<NetworkManager::CookieManager> manager);
    void timerFired() override;

private:
    std::weak_ptr<NetworkManager::CookieManager> m_manager;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
