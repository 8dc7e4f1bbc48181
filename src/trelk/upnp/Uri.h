#ifndef QUORVEX_UPNP_URI_H
#define QUORVEX_UPNP_URI_H

#include <sys/socket.h>

#include <cstddef>

namespace quorvex {
namespace upnp {

// A span of someone else's text; nothing is copied or terminated.
struct token {
    const char* buff;
    size_t size;
};

// Host and port as written, and the address they give. The family stays 0
// where no address literal was given (a name or a bracketed host): names
// are resolved by whoever connects, with a time-out, never by the parser.
struct hostport_type {
    token text;
    struct sockaddr_storage IPaddress;
};

enum uriType { ABSOLUTE = 0, RELATIVE = 1 };
enum pathType { ABS_PATH = 0, REL_PATH = 1, OPAQUE_PART = 2 };

struct uri_type {
    int type;
    token scheme;
    int path_type;
    token pathquery;
    token fragment;
    hostport_type hostport;
};

// 1, or UPNP_E_INVALID_URL. The record points into in.
int parse_uri(const char* in, size_t max, uri_type* out);
// The characters host and port take, or UPNP_E_INVALID_URL; at most 255
// characters are examined.
int parse_hostport(const char* in, size_t max, hostport_type* out);
// parse_uri, then the escapes in the path, query and fragment are decoded
// in place (the text is the caller's and writable).
int parse_uri_and_unescape(char* in, size_t max, uri_type* out);
// Decodes every escape in place, lowering *size by 2 for each. 0.
int remove_escaped_chars(char* in, size_t* size);
// 1 after decoding the escape at index, 0 when there is none.
int replace_escaped(char* in, size_t index, size_t* max);
// Removes dot segments in place and ends the text with a zero byte. 0,
// UPNP_E_OUTOF_MEMORY, or UPNP_E_INVALID_URL for climbing above the root.
int remove_dots(char* in, size_t size);
// The reference resolved against the base, malloc'ed; null on failure.
char* resolve_rel_url(const char* base_url, const char* rel_url);
// Copies the record and checks it names an http URL with a host; an empty
// path becomes "/". 0 or UPNP_E_INVALID_URL.
int http_FixUrl(const uri_type* url, uri_type* fixed_url);
int http_FixStrUrl(const char* urlstr, size_t urlstrlen, uri_type* fixed_url);

bool is_mark(char c);
bool is_unreserved(char c);
bool is_reserved(char c);
// Whether the text starts with "%" and two hexadecimal digits.
bool is_escaped(const char* in);

// 0 when equal, 1 when the lengths differ, else the comparison's sign.
int token_string_casecmp(const token* in1, const char* in2);
int token_string_cmp(const token* in1, const char* in2);
int token_cmp(const token* in1, const token* in2);

}  // namespace upnp
}  // namespace quorvex

#endif
