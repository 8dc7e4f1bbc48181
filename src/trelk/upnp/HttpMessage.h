#ifndef QUORVEX_UPNP_HTTPMESSAGE_H
#define QUORVEX_UPNP_HTTPMESSAGE_H

#include <cstddef>

#include "MemBuffer.h"

namespace quorvex {
namespace upnp {

// Request options of the HTTP client: the range header line it sends.
struct SendInstruction {
    char RangeHeader[200];
};

// Appends HTTP text to buf under a format of one-letter directives (s b c d
// h D t C K G L N S U X x R B Q q T); other characters are skipped. major and
// minor are the version of the version-bearing directives. 0, or
// UPNP_E_OUTOF_MEMORY / UPNP_E_INVALID_URL, after which buf is emptied.
int http_MakeMessage(membuffer* buf, int major, int minor, const char* fmt, ...);
// The product text ending a SERVER or USER-AGENT line, with its CR LF.
void get_sdk_info(char* info, size_t size);
// The reason phrase of a status code, or null.
const char* http_get_code_text(int statusCode);
// The version to answer a request of the given version with.
void http_CalcResponseVersion(int request_major, int request_minor, int* response_major, int* response_minor);

}  // namespace upnp
}  // namespace quorvex

#endif
