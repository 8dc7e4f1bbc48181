#include "LocalUrls.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "AppConfiguration.h"
#include "AseUrl.h"
#include "Configuration.h"
#include "HTTPConfiguration.h"

namespace quorvex {
namespace application {

namespace {

const MimeEntry kMimeTable[] = {
    {"image/bmp", "bmp", true},
    {"image/gif", "gif", true},
    {"image/x-icon", "ico", true},
    {"image/jpeg", "jpeg", true},
    {"image/jpeg", "jpg", true},
    {"image/png", "png", true},
    {"image/tiff", "tif", true},
    {"image/tiff", "tiff", true},
    {"image/x-xbitmap", "xbm", true},
    {"audio/ogg", "ogg", true},
    {"audio/ogg", "oga", true},
    {"video/ogg", "ogv", true},
    {"audio/mpeg", "mpa", true},
    {"video/mpeg", "mpg", true},
    {"video/mpeg", "mpeg", true},
    {"video/mpeg", "mpv", true},
    {"video/x-m4v", "m4v", true},
    {"audio/x-m4a", "m4a", true},
    {"audio/x-m4b", "m4b", true},
    {"audio/x-m4p", "m4p", true},
    {"audio/mp3", "mp3", true},
    {"audio/aac", "aac", true},
    {"audio/x-aac", "m4r", true},
    {"audio/x-wav", "wav", true},
    {"audio/x-aiff", "aiff", true},
    {"application/x-font-linux-psf", "psf", true},
    {"application/x-font-otf", "otf", true},
    {"application/x-font-pcf", "pcf", true},
    {"application/x-font-snf", "snf", true},
    {"application/x-font-ttf", "ttc", true},
    {"application/x-font-ttf", "ttf", true},
    {"application/x-font-type1", "pfa", true},
    {"application/x-font-type1", "pfb", true},
    {"application/x-font-type1", "pfm", true},
    {"application/x-font-type1", "afm", true},
    {"text/xml", "dfxp", true},
    {"text/xml", "xml", false},
    {"text/html", "html", false},
    {"text/html", "htm", false},
    {"text/javascript", "js", false},
    {"text/css", "css", false},
};

bool allowedMimeType(const std::string& type) {
    for (const MimeEntry& entry : kMimeTable)
        if (entry.allowed && type == entry.mimeType) return true;
    return false;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

const MimeEntry* mimeEntryForPath(const std::string& path) {
    for (const MimeEntry& entry : kMimeTable) {
        const size_t length = std::strlen(entry.extension);
        if (path.size() <= length + 1) continue;
        if (path[path.size() - length - 1] != '.') continue;
        if (path.compare(path.size() - length, length, entry.extension) == 0) return &entry;
    }
    return nullptr;
}

bool isLocalBackendUrl(const std::string& url) {
    const net::AseUrl parsed(url);
    if (!parsed.isValid() || parsed.getScheme() != "http") return false;
    const std::string host = parsed.getHost();
    if (host == AppConfiguration::localControlHost) return true;
    return host == HTTPConfiguration::host && parsed.getPort() == HTTPConfiguration::port;
}

bool isLocalBackendUrl(const char* url) {
    return url && isLocalBackendUrl(std::string(url));
}

bool isHttpSchemeAllowed(const std::string& url) {
    const net::AseUrl parsed(url);
    if (parsed.getScheme() != "http") return true;
    return isLocalBackendUrl(url);
}

std::string resourcesDirectory() {
    return resolved(
        base::Configuration::resolvePath(AppConfiguration::resourcesPath, base::Configuration::dataPath));
}

std::string dataDirectory() {
    return resolved(base::Configuration::dataPath);
}

std::string pathInside(const std::string& path, const std::string& directory) {
    if (directory.empty()) return std::string();
    const std::string real = resolved(path);
    if (real.empty()) return std::string();
    if (real == directory) return real;
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    return real.compare(0, prefix.size(), prefix) == 0 ? real : std::string();
}

bool isUrlAllowed(const std::string& url, const char* extra, int kind) {
    if (!AppConfiguration::urlFilter) return true;
    const net::AseUrl parsed(url);
    if (parsed.getScheme() == "data") {
        const std::string path = parsed.getPath();
        // The media type ends at its parameters or at the data.
        return allowedMimeType(path.substr(0, path.find_first_of(";,")));
    }
    if (kind == UrlRedirect) {
        if (!parsed.isValid()) return false;
        if (parsed.getHost().empty() && parsed.getScheme().empty()) return true;
        const std::string from = extra ? extra : "";
        if (isLocalBackendUrl(from)) return parsed.getScheme() == "https" || isLocalBackendUrl(url);
        return parsed.getScheme() == net::AseUrl(from).getScheme();
    }
    if (isLocalBackendUrl(url)) return true;
    const std::string scheme = parsed.getScheme();
    if (scheme == "https" || scheme == "zoka" || scheme == "qrc") return true;
    if (scheme == "file") {
        // A remotely loaded UI must not read the device's files: only the
        // UI's own resources.
        return !pathInside(parsed.getPath(), resourcesDirectory()).empty();
    }
    const std::string path = parsed.getPath();
    if (path.empty()) return false;
    const MimeEntry* entry = mimeEntryForPath(path);
    if (!entry || !entry->allowed) return false;
    if (kind == UrlResponse) return extra && strcasecmp(entry->mimeType, extra) == 0;
    return true;
}

bool isThisHostAddress(const sockaddr* address, size_t length) {
    bool v4 = false;
    in_addr address4{};
    const in6_addr* address6 = nullptr;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        address4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        v4 = true;
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        address6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(address6) || IN6_IS_ADDR_UNSPECIFIED(address6)) return true;
        if (IN6_IS_ADDR_V4MAPPED(address6) || IN6_IS_ADDR_V4COMPAT(address6)) {
            std::memcpy(&address4, address6->s6_addr + 12, sizeof address4);
            v4 = true;
        }
    } else {
        return true;
    }
    // 127/8 is loopback; a connect to 0/8 reaches this host as well.
    const uint32_t first = ntohl(address4.s_addr) >> 24;
    if (v4 && (first == 127 || first == 0)) return true;
    ifaddrs* interfaces = nullptr;
    // Without the list of interfaces no address is known not to be ours.
    if (getifaddrs(&interfaces) != 0) return true;
    bool own = false;
    for (const ifaddrs* entry = interfaces; entry && !own; entry = entry->ifa_next) {
        const sockaddr* mine = entry->ifa_addr;
        if (!mine) continue;
        if (v4 && mine->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(mine)->sin_addr.s_addr == address4.s_addr;
        else if (!v4 && mine->sa_family == AF_INET6)
            own = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(mine)->sin6_addr, address6);
    }
    freeifaddrs(interfaces);
    return own;
}

}  // namespace application
}  // namespace quorvex
