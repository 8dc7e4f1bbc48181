#ifndef QUORVEX_UPNP_HTTPPARSER_H
#define QUORVEX_UPNP_HTTPPARSER_H

#include <cstdarg>
#include <cstddef>

#include "MemBuffer.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {

// Request methods; 9 marks a request with a SOAPACTION header, 10 a simple
// request (a GET without a version), 8 "a request is expected".
enum http_method_t {
    HTTPMETHOD_POST = 0,
    HTTPMETHOD_MPOST = 1,
    HTTPMETHOD_SUBSCRIBE = 2,
    HTTPMETHOD_UNSUBSCRIBE = 3,
    HTTPMETHOD_NOTIFY = 4,
    HTTPMETHOD_GET = 5,
    HTTPMETHOD_HEAD = 6,
    HTTPMETHOD_MSEARCH = 7,
    HTTPMETHOD_UNKNOWN = 8,
    SOAPMETHOD_POST = 9,
    HTTPMETHOD_SIMPLEGET = 10,
};

// Ids of the known header names; other names have -1.
enum {
    HDR_CACHE_CONTROL = 1,
    HDR_CALLBACK = 2,
    HDR_CONTENT_LENGTH = 3,
    HDR_CONTENT_TYPE = 4,
    HDR_DATE = 5,
    HDR_EXT = 6,
    HDR_HOST = 7,
    HDR_LOCATION = 11,
    HDR_MAN = 12,
    HDR_MX = 13,
    HDR_NT = 14,
    HDR_NTS = 15,
    HDR_SERVER = 16,
    HDR_SEQ = 17,
    HDR_SID = 18,
    HDR_SOAPACTION = 19,
    HDR_ST = 20,
    HDR_TIMEOUT = 21,
    HDR_TRANSFER_ENCODING = 22,
    HDR_USN = 23,
    HDR_USER_AGENT = 24,
    HDR_ACCEPT = 25,
    HDR_ACCEPT_ENCODING = 26,
    HDR_ACCEPT_CHARSET = 27,
    HDR_ACCEPT_LANGUAGE = 28,
    HDR_ACCEPT_RANGE = 29,
    HDR_CONTENT_ENCODING = 30,
    HDR_CONTENT_LANGUAGE = 31,
    HDR_CONTENT_LOCATION = 32,
    HDR_CONTENT_RANGE = 33,
    HDR_IF_RANGE = 34,
    HDR_RANGE = 35,
    HDR_TE = 36,
    HDR_X_FRIENDLY_NAME = 37,
};

enum parse_status_t {
    PARSE_SUCCESS = 0,
    PARSE_INCOMPLETE = 1,
    PARSE_INCOMPLETE_ENTITY = 2,
    PARSE_FAILURE = 3,
    PARSE_OK = 4,
    PARSE_NO_MATCH = 5,
    PARSE_CONTINUE_1 = 6,
};

enum parser_pos_t {
    POS_REQUEST_LINE = 0,
    POS_RESPONSE_LINE = 1,
    POS_HEADERS = 2,
    POS_ENTITY = 3,
    POS_COMPLETE = 4
};

enum {
    ENTREAD_DETERMINE_READ_METHOD = 1,
    ENTREAD_USING_CLEN = 2,
    ENTREAD_USING_CHUNKED = 3,
    ENTREAD_UNTIL_CLOSE = 4,
    ENTREAD_CHUNKY_BODY = 5,
    ENTREAD_CHUNKY_HEADERS = 6,
};

enum token_type_t {
    TT_IDENTIFIER = 0,
    TT_WHITESPACE = 1,
    TT_CRLF = 2,
    TT_CTRL = 3,
    TT_SEPARATOR = 4,
    TT_QUOTEDSTRING = 5
};

// The most distinct header names one message may carry; a message with
// more is malformed (repeated names merge and do not count again).
constexpr int HTTP_MAX_HEADERS = 128;

struct httpheader {
    memptr name;
    int name_id;
    membuffer value;
    membuffer name_buf;
    httpheader* next;
};

struct httpmsg {
    int initialized;
    int method;
    uri_type uri;
    int request_method;
    int status_code;
    membuffer status_msg;
    size_t amount_discarded;
    int is_request;
    int major_version;
    int minor_version;
    // In arrival order.
    httpheader* headers;
    httpheader* headers_tail;
    int header_count;
    memptr entity;
    membuffer msg;
    char* urlbuf;
};

struct scanner {
    membuffer* msg;
    size_t cursor;
    int entire_msg_loaded;
};

struct parser {
    httpmsg msg;
    int http_error_code;
    int valid_ssdp_notify_hack;
    int position;
    int ent_position;
    unsigned int content_length;
    int chunk_size;
    size_t entity_start_position;
    scanner scan;
};

void httpmsg_init(httpmsg* msg);
void httpmsg_destroy(httpmsg* msg);
// The first header with the id, or null; *value, when given, views it.
httpheader* httpmsg_find_hdr(httpmsg* msg, int header_name_id, memptr* value);
httpheader* httpmsg_find_hdr_str(httpmsg* msg, const char* header_name);

void parser_request_init(parser* p);
void parser_response_init(parser* p, int request_method);
parse_status_t parser_append(parser* p, const char* buf, size_t buf_length);
parse_status_t parser_parse(parser* p);
parse_status_t parser_parse_responseline(parser* p);
parse_status_t parser_parse_headers(parser* p);
parse_status_t parser_get_entity_read_method(parser* p);
parse_status_t parser_parse_entity(parser* p);

const char* method_to_str(int method);
// The whole span as a non-negative number in the base, or -1.
int raw_to_int(const memptr* raw_value, int base);
// The offset of the lower-case text in the value, or -1; the value is
// lowered in place.
int raw_find_str(memptr* raw_value, const char* str);

// Matches a whole span against a pattern (see match_pattern_va).
parse_status_t matchstr(const char* str, size_t slen, const char* fmt, ...);
parse_status_t match_pattern(scanner* scan, const char* fmt, ...);
parse_status_t match_pattern_va(scanner* scan, const char* fmt, va_list argp);
parse_status_t scanner_next_token(scanner* scan, memptr* token, token_type_t* tok_type);

bool httpheader_same_id(const httpheader* a, const httpheader* b);
void httpheader_free(httpheader* header);

}  // namespace upnp
}  // namespace quorvex

#endif
