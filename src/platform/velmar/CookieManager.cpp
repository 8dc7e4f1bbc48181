#include "CookieManager.h"

#include <libpsl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "AseUrl.h"
#include "CacheControl.h"
#include "Log.h"
#include "NetworkHost.h"
#include "TraceArea.h"
#include "ZLib.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const char kStoredTag[] = "CKS";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The non-empty pieces between semicolons.
std::vector<std::string> splitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool sameIdentity(const base::Variant& cookie, const std::string& domain, const std::string& path,
                  const std::string& name) {
    return cookie["domain"].string() == domain && cookie["path"].string() == path &&
           cookie["name"].string() == name;
}

bool hasExpiry(const base::Variant& cookie) {
    return cookie["expires"].type() == base::Variant::Type::Integer;
}

// The wall clock holds a server's time. Until then it stands at its
// earliest date, or at the last saved time, ticking from there.
bool timeKnown() {
    return base::Time::serverTimeKnown();
}

// Control characters (all but the tab) that would end or split the header a
// cookie goes out in.
bool hasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// An IPv6 literal, or a host whose last label is a number (no top-level
// domain is), as URL parsers read IPv4 addresses.
bool isAddress(std::string host) {
    if (host.find(':') != std::string::npos) return true;
    if (!host.empty() && host.back() == '.') host.pop_back();
    const std::string last = host.substr(host.rfind('.') + 1);
    return !last.empty() &&
           std::all_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

NetworkManager::CookieManager::CookieManager()
    : m_mutex(MutexRank_CookieManagerMutex, "CookieManagerMutex") {}

NetworkManager::CookieManager::~CookieManager() {
    m_writeTimer.reset();
}

bool NetworkManager::CookieManager::isPublicSuffix(const std::string& domain) {
    std::string bare = lower(domain);
    while (!bare.empty() && bare[0] == '.') bare.erase(0, 1);
    if (bare.empty()) return true;
    return psl_is_public_suffix(psl_builtin(), bare.c_str()) != 0;
}

bool NetworkManager::CookieManager::pathMatches(const std::string& requestPath,
                                                const std::string& cookiePath) {
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    if (requestPath.size() == cookiePath.size()) return true;
    return (!cookiePath.empty() && cookiePath.back() == '/') || requestPath[cookiePath.size()] == '/';
}

bool NetworkManager::CookieManager::domainMatches(const std::string& host, const std::string& domain) {
    const std::string h = lower(host);
    const std::string d = lower(domain);
    if (h.empty() || d.empty()) return false;
    const std::string bare = d[0] == '.' ? d.substr(1) : d;
    // An address has no subdomains: it matches only itself.
    if (isAddress(h)) return h == bare;
    return h == bare || endsWith(h, "." + bare);
}

bool NetworkManager::CookieManager::parseSetCookie(const std::string& url, const std::string& header) {
    const std::string host = net::AseUrl(url).getHost();
    if (hasControlCharacters(header)) {
        base::Log::warn(TRACE_VELMAR_NETWORK, "Ignoring cookie from %s: control characters", host.c_str());
        return false;
    }
    const std::vector<std::string> pieces = splitPieces(header);
    if (pieces.empty()) return false;

    // The value is everything after the first "=": Base64 padding and
    // signed tokens keep their own equals signs.
    const std::string& first = pieces[0];
    const size_t equals = first.find('=');
    const std::string name = first.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : first.substr(equals + 1);
    if (name.empty()) return false;
    if (name.size() + value.size() > kMaxCookieBytes) {
        base::Log::warn(TRACE_VELMAR_NETWORK, "Ignoring cookie %s from %s: %zu bytes", name.c_str(),
                        host.c_str(), name.size() + value.size());
        return false;
    }
    const bool deletion = value.empty();

    base::Variant cookie;
    cookie["name"] = base::Variant(name);
    cookie["value"] = base::Variant(value);
    bool haveExpiry = false;
    bool fromMaxAge = false;
    bool expired = false;
    uint64_t expiry = 0;
    uint64_t ageMs = 0;
    for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string piece = trimWhiteSpace(pieces[i]);
        if (piece.size() < 5) continue;
        if (piece.size() >= 7 && startsWithNoCase(piece, "Domain=")) {
            const std::string domain = piece.substr(7);
            const size_t firstDot = domain.find('.');
            const bool tooFewDots = firstDot == std::string::npos || firstDot == domain.rfind('.');
            // A public suffix ("co.uk", ".github.io") would hand the cookie to
            // every site below it.
            if (tooFewDots || isPublicSuffix(domain) || !domainMatches(host, domain)) {
                base::Log::warn(TRACE_VELMAR_NETWORK,
                                "blocking attempt to set cookie from domain %s for domain %s", host.c_str(),
                                domain.c_str());
                return false;
            }
            cookie["domain"] = base::Variant(domain);
        } else if (startsWithNoCase(piece, "Path=")) {
            const std::string path = piece.substr(5);
            if (!path.empty()) cookie["path"] = base::Variant(path);
        } else if (piece.size() >= 8 && startsWithNoCase(piece, "Expires=")) {
            if (fromMaxAge) continue;
            const base::Time when = base::Time::fromRFC1123(piece.substr(8));
            // An unreadable date leaves a session cookie, not a deletion.
            if (when.ms() != 0) {
                haveExpiry = true;
                expiry = when.ms();
            }
        } else if (piece.size() >= 8 && startsWithNoCase(piece, "Max-Age=")) {
            const std::string seconds = trimWhiteSpace(piece.substr(8));
            const uint64_t now = base::Time::now().ms();
            haveExpiry = true;
            fromMaxAge = true;
            if (seconds.empty() || !std::isdigit(static_cast<unsigned char>(seconds[0]))) {
                // Zero, negative and unreadable ages end the cookie now.
                expiry = now;
            } else {
                const uint64_t limit = (std::numeric_limits<uint64_t>::max() - now) / 1000;
                uint64_t delta = std::strtoull(seconds.c_str(), nullptr, 10);
                if (delta > limit) delta = limit;
                ageMs = delta * 1000;
                expiry = now + ageMs;
            }
        } else if (piece.size() >= 6 && startsWithNoCase(piece, "Secure")) {
            cookie["secure"] = base::Variant(true);
        } else if (piece.size() >= 8 && startsWithNoCase(piece, "HttpOnly")) {
            cookie["http"] = base::Variant(true);
        }
    }
    if (haveExpiry) {
        cookie["expires"] = base::Variant(static_cast<long long>(expiry / 1000));
        expired = base::Time::now().ms() >= expiry;
        const uint64_t mono = base::Time::mono().ms();
        if (fromMaxAge && ageMs && !timeKnown() && ageMs <= std::numeric_limits<long long>::max() - mono)
            cookie["monoExpires"] = base::Variant(static_cast<long long>(mono + ageMs));
    }
    // Without a domain the cookie is its host's alone (RFC 6265's host-only
    // flag), never its subdomains'.
    if (cookie["domain"].isNull()) {
        cookie["domain"] = base::Variant(host);
        cookie["hostOnly"] = base::Variant(true);
    }
    if (cookie["path"].isNull()) cookie["path"] = base::Variant("/");
    const std::string domain = cookie["domain"].string();
    const std::string path = cookie["path"].string();
    const bool removal = deletion || expired;

    base::ScopedMutex lock(m_mutex);
    settleClocklessExpiries();
    base::Variant::Array& jar = m_jar.array();
    for (size_t i = 0; i < jar.size(); ++i) {
        base::Variant& stored = jar[i];
        if (!sameIdentity(stored, domain, path, name)) continue;
        if (removal) {
            jar.erase(jar.begin() + static_cast<long>(i));
            scheduleWrite();
            return true;
        }
        if (stored["value"] == cookie["value"] && stored["secure"] == cookie["secure"] &&
            stored["http"] == cookie["http"] && stored["expires"] == cookie["expires"] &&
            std::as_const(stored)["monoExpires"] == std::as_const(cookie)["monoExpires"] &&
            stored["hostOnly"] == cookie["hostOnly"]) {
            return false;
        }
        // The new attributes replace the old ones, expiry included: servers
        // renew and shorten lifetimes this way.
        stored = cookie;
        scheduleWrite();
        return true;
    }
    if (removal) return false;

    // Bounded jar: the oldest cookie of the domain, then the oldest of all,
    // make room.
    size_t sameDomain = 0;
    for (const auto& stored : jar) sameDomain += stored["domain"].string() == domain ? 1 : 0;
    if (sameDomain >= kMaxCookiesPerDomain) {
        auto oldest = std::find_if(jar.begin(), jar.end(), [&](const base::Variant& stored) {
            return stored["domain"].string() == domain;
        });
        jar.erase(oldest);
    }
    if (jar.size() >= kMaxCookies) jar.erase(jar.begin());
    jar.push_back(cookie);
    writeCookies();
    return true;
}

std::string NetworkManager::CookieManager::serialize(const std::string& url, bool forHttp) {
    const net::AseUrl parsed(url);
    const std::string host = parsed.getHost();
    const std::string path = parsed.getPath();
    std::shared_ptr<NetworkHost> environment = NetworkHost::get();
    const bool secureChannel = parsed.isHttps() || environment->isLocalBackendUrl(url);
    const uint64_t now = base::Time::now().ms();

    std::string text;
    base::ScopedMutex lock(m_mutex);
    if (m_jar.type() != base::Variant::Type::Array) return text;
    settleClocklessExpiries();
    base::Variant::Array& jar = m_jar.array();
    for (size_t i = 0; i < jar.size();) {
        const base::Variant& cookie = jar[i];
        if (hasExpiry(cookie) && static_cast<uint64_t>(cookie["expires"].integer()) * 1000 < now) {
            jar.erase(jar.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
        // Jars stored before the host-only flag match by domain, as then.
        const std::string& domain = cookie["domain"].string();
        if (cookie["hostOnly"].boolean() ? lower(host) != lower(domain) : !domainMatches(host, domain))
            continue;
        const std::string& cookiePath = cookie["path"].string();
        if (path.empty() ? cookiePath != "/" : !pathMatches(path, cookiePath)) continue;
        if (cookie["secure"].boolean() && !secureChannel) continue;
        if (cookie["http"].boolean() && !forHttp) continue;
        if (!text.empty()) text += "; ";
        text += cookie["name"].string() + "=" + cookie["value"].string();
    }
    return text;
}

void NetworkManager::CookieManager::restore(const std::string& stored) {
    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    if (stored.empty()) {
        {
            base::ScopedMutex lock(m_mutex);
            m_jar = base::Variant();
        }
        host->cookieChanged();
        return;
    }
    if (stored.size() <= 2 || stored.compare(0, 3, kStoredTag) != 0) return;
    std::string json;
    if (base::ZLib::uncompress(json, stored.substr(3)).code() != ZVErr_OK) {
        base::Log::warn(TRACE_VELMAR_NETWORK, "Stored cookies do not inflate; keeping the jar");
        return;
    }
    std::istringstream in(json);
    base::Variant restored = base::Variant::fromJSON(in);
    if (restored.type() != base::Variant::Type::Array) {
        base::Log::warn(TRACE_VELMAR_NETWORK, "Stored cookies are not a list; keeping the jar");
        return;
    }
    {
        base::ScopedMutex lock(m_mutex);
        base::Variant::Array& jar = restored.array();
        // Session cookies end with the run that set them.
        jar.erase(std::remove_if(jar.begin(), jar.end(),
                                 [](const base::Variant& cookie) {
                                     return cookie.type() != base::Variant::Type::StringMap ||
                                            !hasExpiry(cookie);
                                 }),
                  jar.end());
        m_jar = restored;
    }
    host->cookieChanged();
}

void NetworkManager::CookieManager::writeCookies() {
    std::shared_ptr<NetworkHost> host = NetworkHost::get();
    std::string json;
    std::shared_ptr<CookieWriteTimer> timer;
    {
        base::ScopedMutex lock(m_mutex);
        settleClocklessExpiries();
        timer.swap(m_writeTimer);
        json = m_jar.toString();
    }
    if (timer) host->stopTimer(timer);
    std::string compressed;
    if (base::ZLib::compress(compressed, json).code() != ZVErr_OK) return;
    host->storeCookies(kStoredTag + compressed);
}

void NetworkManager::CookieManager::scheduleWrite() {
    base::ScopedMutex lock(m_mutex);
    if (m_writeTimer) return;
    m_writeTimer = std::make_shared<CookieWriteTimer>(weak_from_this());
    NetworkHost::get()->startTimer(m_writeTimer);
}

void NetworkManager::CookieManager::dump() {
    base::Variant copy = jar();
    base::Log::warn(TRACE_VELMAR_NETWORK, "Cookies:\n%s", copy.toString(true).c_str());
}

base::Variant NetworkManager::CookieManager::jar() {
    base::ScopedMutex lock(m_mutex);
    settleClocklessExpiries();
    return m_jar;
}

void NetworkManager::CookieManager::settleClocklessExpiries() {
    if (m_jar.type() != base::Variant::Type::Array || !timeKnown()) return;
    const uint64_t now = base::Time::now().ms();
    const uint64_t mono = base::Time::mono().ms();
    bool changed = false;
    for (base::Variant& cookie : m_jar.array()) {
        const base::Variant& entry = cookie;
        if (entry["monoExpires"].type() != base::Variant::Type::Integer || !hasExpiry(entry)) continue;
        // Set before the time was known, its expiry is the clock of then
        // (never before the earliest date) and the age it was given. What
        // is left: by the monotonic clock within a boot, and never more
        // than the expiry less the earliest date (a jar stored before a
        // reboot).
        const uint64_t stored =
            static_cast<uint64_t>(std::max<int64_t>(0, entry["expires"].integer())) * 1000;
        const uint64_t given = stored > base::Time::EARLIEST.ms() ? stored - base::Time::EARLIEST.ms() : 0;
        const uint64_t end = static_cast<uint64_t>(std::max<int64_t>(0, entry["monoExpires"].integer()));
        const uint64_t left = std::min(end > mono ? end - mono : 0, given);
        cookie["expires"] = base::Variant(static_cast<long long>((now + left) / 1000));
        cookie.remove("monoExpires");
        changed = true;
    }
    if (changed) scheduleWrite();
}

bool NetworkManager::CookieManager::writePending() {
    base::ScopedMutex lock(m_mutex);
    return m_writeTimer != nullptr;
}

CookieWriteTimer::CookieWriteTimer(std::weak_ptr<NetworkManager::CookieManager> manager)
    : PlatformTimer(NetworkManager::CookieManager::kWriteDelayMs), m_manager(std::move(manager)) {}

void CookieWriteTimer::timerFired() {
    std::shared_ptr<NetworkManager::CookieManager> manager = m_manager.lock();
    if (!manager) {
        NetworkHost::get()->stopTimer(shared_from_this());
        return;
    }
    if (NetworkHost::get()->isAnimationIdle()) manager->writeCookies();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
