#include "HttpMessage.h"

#include <sys/utsname.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "HttpParser.h"
#include "UpnpErrors.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {

namespace {

const char* const Http1xxCodes[] = {"Continue", "Switching Protocols"};
const char* const Http2xxCodes[] = {
    "OK",         "Created",       "Accepted",       "Non-Authoratative Information",
    "No Content", "Reset Content", "Partial Content"};
const char* const Http3xxCodes[] = {"Multiple Choices", "Moved Permanently", "Found", "See Other",
                                    "Not Modified",     "Use Proxy",         "",      "Temporary Redirect"};
const char* const Http4xxCodes[] = {"Bad Request",
                                    "Unauthorized",
                                    "Payment Required",
                                    "Forbidden",
                                    "Not Found",
                                    "Method Not Allowed",
                                    "Not Acceptable",
                                    "Proxy Authentication Required",
                                    "Request Timeout",
                                    "Conflict",
                                    "Gone",
                                    "Length Required",
                                    "Precondition Failed",
                                    "Request Entity Too Large",
                                    "Request-URI Too Long",
                                    "Unsupported Media Type",
                                    "Requested Range Not Satisfiable",
                                    "Expectation Failed"};
const char* const Http5xxCodes[] = {"Internal Server Error", "Not Implemented", "Bad Gateway",
                                    "Service Unavailable",   "Gateway Timeout", "HTTP Version Not Supported"};

template <size_t N>
const char* phrase(const char* const (&table)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? table[index] : nullptr;
}

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string rfc1123(time_t when, const char* name, const char* end) {
    struct tm t;
    gmtime_r(&when, &t);
    char text[100];
    snprintf(text, sizeof(text), "%s%s, %02d %s %d %02d:%02d:%02d GMT%s", name, kWeekdays[t.tm_wday],
             t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, end);
    return text;
}

int appendText(membuffer* buf, const std::string& text) {
    return membuffer_append(buf, text.data(), text.size());
}

int makeMessage(membuffer* buf, int major, int minor, const char* fmt, va_list argp);

int nested(membuffer* buf, int major, int minor, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const int result = makeMessage(buf, major, minor, fmt, argp);
    va_end(argp);
    return result;
}

int makeMessage(membuffer* buf, int major, int minor, const char* fmt, va_list argp) {
    char info[200];
    for (const char* f = fmt; *f; ++f) {
        int status = 0;
        switch (*f) {
            case 's':
                status = membuffer_append_str(buf, va_arg(argp, const char*));
                break;
            case 'b': {
                const char* bytes = va_arg(argp, const char*);
                const size_t length = va_arg(argp, size_t);
                status = membuffer_append(buf, bytes, length);
                break;
            }
            case 'c':
                status = membuffer_append(buf, "\r\n", 2);
                break;
            case 'd':
                status = appendText(buf, std::to_string(va_arg(argp, size_t)));
                break;
            case 'h':
                status = appendText(buf, std::to_string(va_arg(argp, long long)));
                break;
            case 'D':
                status = appendText(buf, rfc1123(time(nullptr), "DATE: ", "\r\n"));
                break;
            case 't':
                status = appendText(buf, rfc1123(*va_arg(argp, const time_t*), "", ""));
                break;
            case 'C':
                if (major > 1 || (major == 1 && minor == 1))
                    status = membuffer_append_str(buf, "CONNECTION: close\r\n");
                break;
            case 'K':
                status = membuffer_append_str(buf, "TRANSFER-ENCODING: chunked\r\n");
                break;
            case 'G':
                status = membuffer_append_str(buf, va_arg(argp, const SendInstruction*)->RangeHeader);
                break;
            case 'L':
                va_arg(argp, void*);
                break;
            case 'N':
                status = nested(buf, major, minor, "shc", "CONTENT-LENGTH: ", va_arg(argp, long long));
                break;
            case 'S':
            case 'U':
                get_sdk_info(info, sizeof(info));
                status = nested(buf, major, minor, "ss", *f == 'S' ? "SERVER: " : "USER-AGENT: ", info);
                break;
            case 'X':
                status = nested(buf, major, minor, "ss", "X-User-Agent: ", va_arg(argp, const char*));
                break;
            case 'x': {
                const char* first = va_arg(argp, const char*);
                const char* second = va_arg(argp, const char*);
                status = nested(buf, major, minor, "ss", first, second);
                break;
            }
            case 'R': {
                const int code = va_arg(argp, int);
                const char* text = http_get_code_text(code);
                char line[64];
                snprintf(line, sizeof(line), "HTTP/%d.%d %d ", major, minor, code);
                status = nested(buf, major, minor, "ssc", line, text ? text : "");
                break;
            }
            case 'B': {
                const int code = va_arg(argp, int);
                const char* text = http_get_code_text(code);
                const std::string body = "<html><body><h1>" + std::to_string(code) + " " +
                                         (text ? text : "") + "</h1></body></html>";
                status = nested(buf, major, minor, "NTcs", static_cast<long long>(body.size()), "text/html",
                                body.c_str());
                break;
            }
            case 'Q': {
                const int method = va_arg(argp, int);
                const char* target = va_arg(argp, const char*);
                const size_t length = va_arg(argp, size_t);
                const char* name = method_to_str(method);
                status = nested(buf, major, minor, "ssbsdsdc", name ? name : "", " ", target, length,
                                " HTTP/", static_cast<size_t>(major), ".", static_cast<size_t>(minor));
                break;
            }
            case 'q': {
                const int method = va_arg(argp, int);
                const uri_type* url = va_arg(argp, const uri_type*);
                uri_type fixed;
                if (http_FixUrl(url, &fixed) != 0) {
                    membuffer_destroy(buf);
                    return UPNP_E_INVALID_URL;
                }
                status = nested(buf, major, minor, "Qsbc", method, fixed.pathquery.buff, fixed.pathquery.size,
                                "HOST: ", fixed.hostport.text.buff, fixed.hostport.text.size);
                break;
            }
            case 'T':
                status = nested(buf, major, minor, "ssc", "CONTENT-TYPE: ", va_arg(argp, const char*));
                break;
            default:
                break;
        }
        if (status != 0) {
            membuffer_destroy(buf);
            return status;
        }
    }
    return UPNP_E_SUCCESS;
}

}  // namespace

int http_MakeMessage(membuffer* buf, int major, int minor, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const int result = makeMessage(buf, major, minor, fmt, argp);
    va_end(argp);
    return result;
}

void get_sdk_info(char* info, size_t size) {
    struct utsname sys;
    if (uname(&sys) != 0) {
        snprintf(info, size, "Unspecified, UPnP/1.0, Portable SDK for UPnP devices/1.6.13\r\n");
        return;
    }
    snprintf(info, size, "%s/%s, UPnP/1.0, Portable SDK for UPnP devices/1.6.13\r\n", sys.sysname,
             sys.release);
}

const char* http_get_code_text(int statusCode) {
    const int index = statusCode % 100;
    switch (statusCode / 100) {
        case 1:
            return phrase(Http1xxCodes, index);
        case 2:
            return phrase(Http2xxCodes, index);
        case 3:
            return phrase(Http3xxCodes, index);
        case 4:
            return phrase(Http4xxCodes, index);
        case 5:
            return phrase(Http5xxCodes, index);
    }
    return nullptr;
}

void http_CalcResponseVersion(int request_major, int request_minor, int* response_major,
                              int* response_minor) {
    if (request_major > 1 || (request_major == 1 && request_minor >= 1)) {
        *response_major = 1;
        *response_minor = 1;
    } else {
        *response_major = request_major;
        *response_minor = request_minor;
    }
}

}  // namespace upnp
}  // namespace quorvex
