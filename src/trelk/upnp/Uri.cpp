#include "Uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

namespace {

constexpr size_t HOSTPORT_COPY = 255;

bool isAlpha(char c) {
    return isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return isdigit(static_cast<unsigned char>(c)) != 0;
}
bool isHex(char c) {
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The longest run of URI characters from in, within max; an escape counts
// only when all three of its characters lie inside.
size_t uriRun(const char* in, size_t max) {
    size_t i = 0;
    while (i < max) {
        if (is_unreserved(in[i]) || is_reserved(in[i])) {
            ++i;
        } else if (in[i] == '%' && i + 2 < max && isHex(in[i + 1]) && isHex(in[i + 2])) {
            i += 3;
        } else {
            break;
        }
    }
    return i;
}

void setPort(sockaddr_storage& address, unsigned short port) {
    // The port field sits at the same place for both families.
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

}  // namespace

bool is_mark(char c) {
    return c != 0 && strchr("-_.!~*'()", c) != nullptr;
}

bool is_unreserved(char c) {
    return isalnum(static_cast<unsigned char>(c)) || is_mark(c);
}

bool is_reserved(char c) {
    return c != 0 && strchr(";/?:@&=+$,{}", c) != nullptr;
}

bool is_escaped(const char* in) {
    return in[0] == '%' && isHex(in[1]) && isHex(in[2]);
}

int token_string_casecmp(const token* in1, const char* in2) {
    if (in1->size != strlen(in2)) return 1;
    return strncasecmp(in1->buff, in2, in1->size);
}

int token_string_cmp(const token* in1, const char* in2) {
    if (in1->size != strlen(in2)) return 1;
    return strncmp(in1->buff, in2, in1->size);
}

int token_cmp(const token* in1, const token* in2) {
    if (in1->size != in2->size) return 1;
    return in1->size ? memcmp(in1->buff, in2->buff, in1->size) : 0;
}

int parse_hostport(const char* in, size_t max, hostport_type* out) {
    memset(out, 0, sizeof(*out));
    char work[HOSTPORT_COPY + 1];
    // Never past the caller's span: the text after it may be anything.
    const size_t copied = strnlen(in, std::min(max, HOSTPORT_COPY));
    memcpy(work, in, copied);
    work[copied] = 0;

    size_t i = 0;
    bool literal = false;
    std::string host;
    if (work[0] == '[') {
        const char* close = strchr(work, ']');
        if (!close) return UPNP_E_INVALID_URL;
        i = static_cast<size_t>(close - work) + 1;
    } else {
        const char* lastDot = nullptr;
        while (isalnum(static_cast<unsigned char>(work[i])) || work[i] == '.' || work[i] == '-') {
            if (work[i] == '.') lastDot = work + i;
            ++i;
        }
        host.assign(work, i);
        literal = lastDot && isDigit(lastDot[1]);
    }
    unsigned long port = 80;
    if (work[i] == ':') {
        ++i;
        port = 0;
        while (isDigit(work[i])) port = (port * 10 + static_cast<unsigned long>(work[i++] - '0')) % 65536;
        if (port == 0) return UPNP_E_INVALID_URL;
    }
    if (literal) {
        sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(out->IPaddress);
        if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return UPNP_E_INVALID_URL;
        v4.sin_family = AF_INET;
    }
    setPort(out->IPaddress, static_cast<unsigned short>(port));
    out->text.buff = in;
    out->text.size = i;
    return static_cast<int>(i);
}

int parse_uri(const char* in, size_t max, uri_type* out) {
    out->scheme = token{nullptr, 0};
    out->fragment = token{nullptr, 0};
    size_t begin = 0;
    out->type = RELATIVE;
    out->path_type = REL_PATH;
    if (max > 1 && isAlpha(in[0])) {
        size_t i = 1;
        while (i < max &&
               (isalnum(static_cast<unsigned char>(in[i])) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
            ++i;
        if (i < max && in[i] == ':') {
            out->type = ABSOLUTE;
            out->path_type = OPAQUE_PART;
            out->scheme = token{in, i};
            begin = i + 1;
        }
    }
    if (max - begin >= 2 && in[begin] == '/' && in[begin + 1] == '/') {
        begin += 2;
        const int taken = parse_hostport(in + begin, max - begin, &out->hostport);
        if (taken < 0) return taken;
        begin += static_cast<size_t>(taken);
    } else {
        memset(&out->hostport, 0, sizeof(out->hostport));
    }
    const size_t run = uriRun(in + begin, max - begin);
    out->pathquery = token{in + begin, run};
    if (run > 0 && in[begin] == '/') out->path_type = ABS_PATH;
    begin += run;
    if (begin < max && in[begin] == '#') {
        ++begin;
        out->fragment = token{in + begin, uriRun(in + begin, max - begin)};
    }
    return 1;
}

int replace_escaped(char* in, size_t index, size_t* max) {
    if (index + 2 >= *max || !is_escaped(in + index)) return 0;
    in[index] = static_cast<char>(hexValue(in[index + 1]) * 16 + hexValue(in[index + 2]));
    memmove(in + index + 1, in + index + 3, *max - index - 3);
    in[*max - 2] = 0;
    in[*max - 1] = 0;
    *max -= 2;
    return 1;
}

int remove_escaped_chars(char* in, size_t* size) {
    for (size_t i = 0; i < *size; ++i) replace_escaped(in, i, size);
    return 0;
}

int parse_uri_and_unescape(char* in, size_t max, uri_type* out) {
    const int status = parse_uri(in, max, out);
    if (status != 1) return status;
    if (out->pathquery.size)
        remove_escaped_chars(const_cast<char*>(out->pathquery.buff), &out->pathquery.size);
    if (out->fragment.size) remove_escaped_chars(const_cast<char*>(out->fragment.buff), &out->fragment.size);
    return 1;
}

int remove_dots(char* in, size_t size) {
    std::vector<size_t> segments;
    try {
        segments.reserve(16);
    } catch (const std::bad_alloc&) {
        return UPNP_E_OUTOF_MEMORY;
    }
    size_t out = 0;
    size_t i = 0;
    auto segmentStart = [&] { return out == 0 || in[out - 1] == '/'; };
    while (i < size && in[i] != '?' && in[i] != '#') {
        if (in[i] == '.' && segmentStart()) {
            if (i + 1 >= size || in[i + 1] == '/') {
                i += 2;
                continue;
            }
            if (in[i + 1] == '.' && (i + 2 >= size || in[i + 2] == '/')) {
                if (segments.size() < 2) return UPNP_E_INVALID_URL;
                segments.pop_back();
                out = segments.back();
                i += 3;
                continue;
            }
        }
        in[out++] = in[i];
        if (in[i] == '/') segments.push_back(out);
        ++i;
    }
    while (i < size) in[out++] = in[i++];
    in[out] = 0;
    return 0;
}

char* resolve_rel_url(const char* base_url, const char* rel_url) {
    if (!base_url || !rel_url) return rel_url ? strdup(rel_url) : nullptr;
    const size_t relLength = strlen(rel_url);
    const size_t baseLength = strlen(base_url);
    uri_type rel;
    if (parse_uri(rel_url, relLength, &rel) != 1) return nullptr;
    if (rel.type == ABSOLUTE) return strdup(rel_url);
    uri_type base;
    if (parse_uri(base_url, baseLength, &base) != 1 || base.type != ABSOLUTE) return nullptr;
    if (relLength == 0) return strdup(base_url);

    std::string out(base.scheme.buff, base.scheme.size);
    out += ':';
    if (rel.hostport.text.size > 0) return strdup((out + rel_url).c_str());
    if (base.hostport.text.size > 0) {
        out += "//";
        out.append(base.hostport.text.buff, base.hostport.text.size);
    }
    if (rel.path_type == ABS_PATH) return strdup((out + rel_url).c_str());
    const size_t authorityEnd = out.size();
    std::string path = base.pathquery.size ? std::string(base.pathquery.buff, base.pathquery.size) : "/";
    path = path.substr(0, path.find('?'));
    path = path.substr(0, path.rfind('/') + 1);
    out += path;
    out += rel_url;
    std::vector<char> text(out.begin(), out.end());
    text.push_back(0);
    if (remove_dots(text.data() + authorityEnd, out.size() - authorityEnd) != 0) return nullptr;
    return strdup(text.data());
}

int http_FixUrl(const uri_type* url, uri_type* fixed_url) {
    *fixed_url = *url;
    if (token_string_casecmp(&fixed_url->scheme, "http") != 0 || fixed_url->hostport.text.size == 0)
        return UPNP_E_INVALID_URL;
    if (fixed_url->pathquery.size == 0) fixed_url->pathquery = token{"/", 1};
    return 0;
}

int http_FixStrUrl(const char* urlstr, size_t urlstrlen, uri_type* fixed_url) {
    uri_type url;
    if (parse_uri(urlstr, urlstrlen, &url) != 1) return UPNP_E_INVALID_URL;
    return http_FixUrl(&url, fixed_url);
}

}  // namespace upnp
}  // namespace quorvex
