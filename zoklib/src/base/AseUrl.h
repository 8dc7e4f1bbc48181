#ifndef QUORVEX_NET_ASEURL_H
#define QUORVEX_NET_ASEURL_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// A URL value: the text with the positions at which its components begin,
// found once when the text is set, so reading a component is a substring.
// The scheme and the host are kept in lower case. A URL that fails to parse
// is invalid, has an empty text and answers empty components.
class AseUrl {
public:
    // Valid and empty.
    AseUrl() = default;
    explicit AseUrl(const std::string& text);
    AseUrl& operator=(const std::string& text);

    // Parses the text; answers whether it is a URL (an unclosed IPv6 bracket
    // or a port that does not fit 16 bits make it invalid).
    bool set(const std::string& text);

    bool isValid() const { return m_valid; }
    const std::string& str() const { return m_text; }

    std::string getScheme() const;
    // User information, host and port as written.
    std::string getAuthority() const;
    std::string getUserInfo() const;
    // Without the brackets of an IPv6 literal.
    std::string getHost() const;
    std::string getPortString() const;
    // The written port, else the scheme's default (http 80, https 443), else 0.
    uint16_t getPort() const { return m_port; }
    std::string getPath() const;
    std::string getQuery() const;
    std::string getFragment() const;
    // Whether a '?' or a '#' is present, also with nothing after it.
    bool hasQuery() const { return m_query != -1; }
    bool hasFragment() const { return m_fragment != -1; }
    // From after the scheme's ':' up to the query or fragment.
    std::string getHierPart() const;
    bool isHttps() const;
    // The plain http scheme (any letter case): what a client without TLS
    // may send to, as anything else would leave in clear.
    bool isHttp() const;

    // Turns this URL, taken as a reference, into the URL it names relative to
    // the base (which needs a scheme); answers whether the result is valid.
    bool resolve(const AseUrl& base);
    bool setPath(const std::string& path);
    // Only the characters of a scheme are accepted.
    bool setScheme(const std::string& scheme);
    bool normalizePath();

    // Scheme, host, port, path and query; user information and fragment do
    // not count, and a URL with a path that does not begin with '/' is equal
    // to nothing.
    bool operator==(const AseUrl& other) const;
    bool operator!=(const std::string& other) const;
    // For ordered containers, which must hold valid URLs only: an invalid URL
    // orders neither before nor after any other.
    bool operator<(const AseUrl& other) const;
    bool sameOrigin(const AseUrl& other) const;
    // Host compared without regard to case. The URL's port is the written
    // one, else its scheme's default, and 80 for a scheme without default.
    bool sameHostAndPort(const std::string& host, int port) const;

    static std::string removeDotSegments(const std::string& path);
    static std::string mergePaths(const std::string& basePath, const std::string& referencePath);

private:
    bool hasAuthority() const { return m_schemeEnd != -1 && m_schemeEnd != m_pathStart; }
    bool hasScheme() const { return m_schemeEnd > 0; }
    // The text in [from, to); empty when the range is empty or reversed.
    std::string slice(int32_t from, int32_t to) const;
    // Where the path ends: at the query, else the fragment, else the end.
    int32_t pathEnd() const;
    // Where the scheme, user information and host end.
    int32_t hostEnd() const;
    void invalidate();

    bool m_valid = true;
    std::string m_text;
    int32_t m_schemeEnd = -1;
    int32_t m_hostStart = -1;
    int32_t m_portStart = -1;
    int32_t m_pathStart = -1;
    int32_t m_query = -1;
    int32_t m_fragment = -1;
    uint16_t m_port = 0;
    bool m_bracketedHost = false;
};

}  // namespace net
}  // namespace quorvex

#endif
