#ifndef QUORVEX_APPLICATION_LOCALURLS_H
#define QUORVEX_APPLICATION_LOCALURLS_H

#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace quorvex {
namespace application {

// One row of the MIME table: type, file extension, and whether plain http
// outside the local backend may fetch it.
struct MimeEntry {
    const char* mimeType;
    const char* extension;
    bool allowed;
};

// The first row whose extension ends the path after a ".", with at least
// one character before the dot (case-sensitive); null when none.
const MimeEntry* mimeEntryForPath(const std::string& path);

// http on the local bridge's host and port, or on the local-control host.
bool isLocalBackendUrl(const std::string& url);
bool isLocalBackendUrl(const char* url);
// Any non-http URL; an http one only for the local backend.
bool isHttpSchemeAllowed(const std::string& url);

// The URL filter. kind 0: a request for url; 1: a response to url whose
// MIME type is extra; 2: a redirect to url from the address extra. "file:"
// URLs pass only below the resources directory.
enum UrlCheck { UrlRequest = 0, UrlResponse = 1, UrlRedirect = 2 };
bool isUrlAllowed(const std::string& url, const char* extra, int kind);

// Whether a connect to the address reaches this host itself: loopback, the
// unspecified address, or an address of one of its interfaces (an IPv4
// address mapped into IPv6 counts as itself). Any other family counts as
// this host too.
bool isThisHostAddress(const sockaddr* address, size_t length);

// The resources directory as an absolute, resolved path ("" when missing).
std::string resourcesDirectory();
// The data directory, resolved the same way.
std::string dataDirectory();
// The resolved form of path when it lies inside directory (both resolved
// with realpath, so links and "..": are followed); "" otherwise.
std::string pathInside(const std::string& path, const std::string& directory);

}  // namespace application
}  // namespace quorvex

#endif
