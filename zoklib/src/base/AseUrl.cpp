#include "AseUrl.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace quorvex {
namespace net {

namespace {

const char kSchemeCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

const std::map<std::string, uint16_t>& defaultPorts() {
    static const std::map<std::string, uint16_t> ports = {{"http", 80}, {"https", 443}};
    return ports;
}

int32_t position(size_t index) {
    return index == std::string::npos ? -1 : static_cast<int32_t>(index);
}

bool isSchemeText(const std::string& scheme) {
    return scheme.find_first_not_of(kSchemeCharacters) == std::string::npos;
}

void toLower(std::string& text, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

}  // namespace

AseUrl::AseUrl(const std::string& text) : m_valid(false) {
    set(text);
}

AseUrl& AseUrl::operator=(const std::string& text) {
    set(text);
    return *this;
}

void AseUrl::invalidate() {
    m_valid = false;
    m_text.clear();
    m_port = 0;
}

bool AseUrl::set(const std::string& s) {
    defaultPorts();
    m_text.clear();
    m_bracketedHost = false;
    m_schemeEnd = m_hostStart = m_portStart = m_pathStart = m_query = m_fragment = -1;
    m_port = 0;
    // Positions are 32-bit.
    if (s.size() > static_cast<size_t>(INT32_MAX)) {
        invalidate();
        return false;
    }

    const size_t slash = s.find('/');
    const size_t colon = s.find(':');
    m_schemeEnd = colon != std::string::npos && (slash == std::string::npos || colon < slash)
                      ? static_cast<int32_t>(colon + 1)
                      : 0;
    const size_t schemeEnd = static_cast<size_t>(m_schemeEnd);
    m_query = position(s.find('?', schemeEnd));
    // A '#' before the query is part of the path.
    m_fragment = position(s.find('#', m_query != -1 ? static_cast<size_t>(m_query) : schemeEnd));

    const bool authority = s.size() >= schemeEnd + 2 && s[schemeEnd] == '/' && s[schemeEnd + 1] == '/';
    if (authority) {
        const size_t authorityStart = schemeEnd + 2;
        // The authority ends at the path's '/' or at the query; a '#' does not end it.
        const size_t pathStart =
            std::min({s.find('/', authorityStart), s.find('?', authorityStart), s.size()});
        m_pathStart = static_cast<int32_t>(pathStart);
        // Only an '@' inside the authority ends user information.
        const size_t at = s.find('@', authorityStart);
        const size_t hostStart = at < pathStart ? at + 1 : authorityStart;
        m_hostStart = static_cast<int32_t>(hostStart);
        if (hostStart < s.size() && s[hostStart] == '[') {
            const size_t close = s.find(']', hostStart);
            if (close == std::string::npos || close >= pathStart) {
                invalidate();
                return false;
            }
            m_bracketedHost = true;
            m_portStart = close + 1 < pathStart && s[close + 1] == ':' ? static_cast<int32_t>(close + 2) : -1;
        } else {
            const size_t portColon = s.find(':', hostStart);
            m_portStart = portColon < pathStart ? static_cast<int32_t>(portColon + 1) : -1;
        }
    } else {
        m_pathStart = m_schemeEnd;
    }

    m_text = s;
    m_valid = true;
    toLower(m_text, 0, m_schemeEnd - 1);
    if (authority) toLower(m_text, m_hostStart, hostEnd());

    if (authority && m_portStart != -1) {
        const std::string port = slice(m_portStart, m_pathStart);
        errno = 0;
        const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
        // Wrapping a larger number would name a different port.
        if (errno == ERANGE || value > UINT16_MAX) {
            invalidate();
            return false;
        }
        m_port = static_cast<uint16_t>(value);
        return true;
    }
    const auto found = defaultPorts().find(getScheme());
    m_port = found == defaultPorts().end() ? 0 : found->second;
    return true;
}

std::string AseUrl::slice(int32_t from, int32_t to) const {
    from = std::max<int32_t>(from, 0);
    to = std::min<int32_t>(to, static_cast<int32_t>(m_text.size()));
    return from < to ? m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))
                     : std::string();
}

int32_t AseUrl::pathEnd() const {
    if (m_query != -1) return m_query;
    if (m_fragment != -1) return m_fragment;
    return static_cast<int32_t>(m_text.size());
}

int32_t AseUrl::hostEnd() const {
    if (hasAuthority() && m_portStart != -1) return m_portStart - 1;
    return std::max<int32_t>(m_pathStart, 0);
}

std::string AseUrl::getScheme() const {
    return m_valid && hasScheme() ? slice(0, m_schemeEnd - 1) : std::string();
}

std::string AseUrl::getAuthority() const {
    return m_valid && hasAuthority() ? slice(m_schemeEnd + 2, m_pathStart) : std::string();
}

std::string AseUrl::getUserInfo() const {
    if (!m_valid || !hasAuthority() || m_hostStart == m_schemeEnd + 2) return std::string();
    return slice(m_schemeEnd + 2, m_hostStart - 1);
}

std::string AseUrl::getHost() const {
    if (!m_valid || !hasAuthority()) return std::string();
    if (m_bracketedHost) return slice(m_hostStart + 1, position(m_text.find(']', m_hostStart)));
    return slice(m_hostStart, hostEnd());
}

std::string AseUrl::getPortString() const {
    return m_valid && hasAuthority() && m_portStart != -1 ? slice(m_portStart, m_pathStart) : std::string();
}

std::string AseUrl::getPath() const {
    return m_valid && m_pathStart != -1 ? slice(m_pathStart, pathEnd()) : std::string();
}

std::string AseUrl::getQuery() const {
    if (!m_valid || m_query == -1) return std::string();
    return slice(m_query + 1, m_fragment != -1 ? m_fragment : static_cast<int32_t>(m_text.size()));
}

std::string AseUrl::getFragment() const {
    return m_valid && m_fragment != -1 ? slice(m_fragment + 1, static_cast<int32_t>(m_text.size()))
                                       : std::string();
}

std::string AseUrl::getHierPart() const {
    return m_valid ? slice(m_schemeEnd, pathEnd()) : std::string();
}

bool AseUrl::isHttps() const {
    return strcasecmp(getScheme().c_str(), "https") == 0;
}

bool AseUrl::isHttp() const {
    return strcasecmp(getScheme().c_str(), "http") == 0;
}

bool AseUrl::setPath(const std::string& path) {
    if (!m_valid) return false;
    if (m_pathStart == -1) m_pathStart = static_cast<int32_t>(m_text.size());
    // A '#' inside the authority lies before the path; the path is then empty.
    const int32_t end = std::max(pathEnd(), m_pathStart);
    const int32_t delta = static_cast<int32_t>(path.size()) - (end - m_pathStart);
    m_text.replace(static_cast<size_t>(m_pathStart), static_cast<size_t>(end - m_pathStart), path);
    if (m_query >= end) m_query += delta;
    if (m_fragment >= end) m_fragment += delta;
    return true;
}

bool AseUrl::setScheme(const std::string& scheme) {
    if (!m_valid || !isSchemeText(scheme)) return false;
    const int32_t oldEnd = std::max<int32_t>(m_schemeEnd, 0);
    const int32_t newEnd = static_cast<int32_t>(scheme.size()) + 1;
    const int32_t delta = newEnd - oldEnd;
    m_text.replace(0, static_cast<size_t>(oldEnd), scheme + ":");
    m_schemeEnd = newEnd;
    for (int32_t* index : {&m_hostStart, &m_portStart, &m_pathStart, &m_query, &m_fragment}) {
        if (*index != -1) *index += delta;
    }
    // A URL that never had a text now has an empty path after its scheme.
    if (m_pathStart == -1) m_pathStart = newEnd;
    return true;
}

bool AseUrl::normalizePath() {
    return setPath(removeDotSegments(getPath()));
}

bool AseUrl::resolve(const AseUrl& base) {
    if (!base.m_valid || !base.hasScheme()) return false;

    bool relative;
    if (!m_valid || m_schemeEnd == -1) {
        relative = true;
    } else if (m_schemeEnd == 0) {
        relative = !hasAuthority();
    } else {
        relative = getScheme() == base.getScheme() && !hasAuthority();
    }

    if (relative) {
        const std::string path = getPath();
        std::string target = base.getScheme() + "://" + base.getAuthority();
        if (!path.empty()) {
            target += path[0] == '/' ? removeDotSegments(path) : mergePaths(base.getPath(), path);
            if (m_valid && m_query != -1) target += "?" + getQuery();
        } else {
            target += base.getPath();
            if (m_valid && m_query != -1) {
                target += "?" + getQuery();
            } else if (base.m_query != -1) {
                target += "?" + base.getQuery();
            }
        }
        if (m_valid && m_fragment != -1) target += "#" + getFragment();
        set(target);
    } else if (!hasScheme() && hasAuthority()) {
        // A network-path reference takes the base's scheme; a full URL keeps
        // its own, so that https://cdn/x stays https against an http base.
        setScheme(base.getScheme());
    }

    m_valid = setPath(removeDotSegments(getPath()));
    return m_valid;
}

bool AseUrl::operator==(const AseUrl& other) const {
    for (const AseUrl* url : {this, &other}) {
        const int32_t start = url->m_pathStart;
        if (url->m_valid && start != -1 && start < static_cast<int32_t>(url->m_text.size()) &&
            url->m_text[start] != '/') {
            return false;
        }
    }
    return getScheme() == other.getScheme() && getHost() == other.getHost() && m_port == other.m_port &&
           getPath() == other.getPath() && getQuery() == other.getQuery();
}

bool AseUrl::operator!=(const std::string& other) const {
    return !(*this == AseUrl(other));
}

bool AseUrl::operator<(const AseUrl& other) const {
    if (!m_valid || !other.m_valid) return false;
    const int prefix = m_text.compare(0, static_cast<size_t>(hostEnd()), other.m_text, 0,
                                      static_cast<size_t>(other.hostEnd()));
    if (prefix != 0) return prefix < 0;
    if (m_port != other.m_port) return m_port < other.m_port;
    if (m_pathStart == -1) return other.m_pathStart != -1;
    if (other.m_pathStart == -1) return false;
    const auto rest = [](const AseUrl& url) {
        return url.slice(url.m_pathStart,
                         url.m_fragment != -1 ? url.m_fragment : static_cast<int32_t>(url.m_text.size()));
    };
    return rest(*this) < rest(other);
}

bool AseUrl::sameOrigin(const AseUrl& other) const {
    return m_valid && other.m_valid && hasScheme() && other.hasScheme() && getScheme() == other.getScheme() &&
           hasAuthority() && other.hasAuthority() && getHost() == other.getHost() && m_port == other.m_port;
}

bool AseUrl::sameHostAndPort(const std::string& host, int port) const {
    // An https URL without a written port is on 443, never on 80.
    const int ownPort = m_valid && m_port != 0 ? m_port : 80;
    return strcasecmp(getHost().c_str(), host.c_str()) == 0 && ownPort == port;
}

std::string AseUrl::removeDotSegments(const std::string& path) {
    std::string input = path;
    std::string output;
    size_t i = 0;
    const auto rest = [&](const char* prefix) { return input.compare(i, std::string::npos, prefix) == 0; };
    const auto startsWith = [&](const char* prefix) {
        const size_t length = std::char_traits<char>::length(prefix);
        return input.compare(i, length, prefix) == 0;
    };
    while (i < input.size()) {
        if (rest(".") || rest("..")) break;
        if (startsWith("../")) {
            i += 3;
        } else if (startsWith("./")) {
            i += 2;
        } else if (startsWith("/./")) {
            i += 2;
        } else if (rest("/.")) {
            i += 1;
            input[i] = '/';
        } else if (startsWith("/../") || rest("/..")) {
            // The prefix becomes a single '/'.
            if (startsWith("/../")) {
                i += 3;
            } else {
                i += 2;
                input[i] = '/';
            }
            const size_t cut = output.rfind('/');
            output.erase(cut == std::string::npos ? 0 : cut);
        } else {
            const size_t next = input.find('/', i + 1);
            const size_t end = next == std::string::npos ? input.size() : next;
            output.append(input, i, end - i);
            i = end;
        }
    }
    return output;
}

std::string AseUrl::mergePaths(const std::string& basePath, const std::string& referencePath) {
    if (basePath.empty()) return "/" + referencePath;
    const size_t slash = basePath.rfind('/');
    return (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + referencePath;
}

}  // namespace net
}  // namespace quorvex
