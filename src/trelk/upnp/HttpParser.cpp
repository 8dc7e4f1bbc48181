#include "HttpParser.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

namespace {

const str_int_entry Http_Method_Table[] = {
    {"GET", HTTPMETHOD_GET},
    {"HEAD", HTTPMETHOD_HEAD},
    {"M-POST", HTTPMETHOD_MPOST},
    {"M-SEARCH", HTTPMETHOD_MSEARCH},
    {"NOTIFY", HTTPMETHOD_NOTIFY},
    {"POST", HTTPMETHOD_POST},
    {"SUBSCRIBE", HTTPMETHOD_SUBSCRIBE},
    {"UNSUBSCRIBE", HTTPMETHOD_UNSUBSCRIBE},
    {"POST", SOAPMETHOD_POST},
};
// The last row only names SOAPMETHOD_POST; lookups by name stop before it.
constexpr int NUM_HTTP_METHODS = 8;
constexpr int NUM_METHOD_ROWS = 9;

const str_int_entry Http_Header_Names[] = {
    {"ACCEPT", HDR_ACCEPT},
    {"ACCEPT-CHARSET", HDR_ACCEPT_CHARSET},
    {"ACCEPT-ENCODING", HDR_ACCEPT_ENCODING},
    {"ACCEPT-LANGUAGE", HDR_ACCEPT_LANGUAGE},
    {"ACCEPT-RANGES", HDR_ACCEPT_RANGE},
    {"CACHE-CONTROL", HDR_CACHE_CONTROL},
    {"CALLBACK", HDR_CALLBACK},
    {"CONTENT-ENCODING", HDR_CONTENT_ENCODING},
    {"CONTENT-LANGUAGE", HDR_CONTENT_LANGUAGE},
    {"CONTENT-LENGTH", HDR_CONTENT_LENGTH},
    {"CONTENT-LOCATION", HDR_CONTENT_LOCATION},
    {"CONTENT-RANGE", HDR_CONTENT_RANGE},
    {"CONTENT-TYPE", HDR_CONTENT_TYPE},
    {"DATE", HDR_DATE},
    {"EXT", HDR_EXT},
    {"HOST", HDR_HOST},
    {"IF-RANGE", HDR_IF_RANGE},
    {"LOCATION", HDR_LOCATION},
    {"MAN", HDR_MAN},
    {"MX", HDR_MX},
    {"NT", HDR_NT},
    {"NTS", HDR_NTS},
    {"RANGE", HDR_RANGE},
    {"SEQ", HDR_SEQ},
    {"SERVER", HDR_SERVER},
    {"SID", HDR_SID},
    {"SOAPACTION", HDR_SOAPACTION},
    {"ST", HDR_ST},
    {"TE", HDR_TE},
    {"TIMEOUT", HDR_TIMEOUT},
    {"TRANSFER-ENCODING", HDR_TRANSFER_ENCODING},
    {"USER-AGENT", HDR_USER_AGENT},
    {"USN", HDR_USN},
    {"X-FRIENDLY-NAME", HDR_X_FRIENDLY_NAME},
};
constexpr int NUM_HTTP_HEADER_NAMES = sizeof(Http_Header_Names) / sizeof(Http_Header_Names[0]);

const char TOKCHAR_SEPARATORS[] = " \t()<>@,;:\\\"/[]?={}";

bool isSeparator(unsigned char c) {
    return c != 0 && strchr(TOKCHAR_SEPARATORS, c) != nullptr;
}
bool isTokenChar(unsigned char c) {
    return c >= 32 && c <= 126 && !isSeparator(c);
}
bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}

unsigned char byteAt(const scanner* scan, size_t index) {
    return static_cast<unsigned char>(scan->msg->buf[index]);
}

bool atEnd(const scanner* scan) {
    return scan->cursor >= scan->msg->length;
}

// A number of the base that takes the whole span and fits an int.
bool spanToInt(const char* text, size_t length, int base, int* value) {
    if (length == 0) {
        *value = 0;
        return false;
    }
    long long number = 0;
    bool fits = true;
    for (size_t i = 0; i < length; ++i) {
        const int c = tolower(static_cast<unsigned char>(text[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return *value = static_cast<int>(number), false;
        number = number * base + digit;
        if (number > INT_MAX) {
            fits = false;
            number = INT_MAX;
        }
    }
    *value = static_cast<int>(number);
    return fits;
}

// "[blanks][sign]digits" from text at *i, into an int; false without
// digits or when the number is negative or too large.
bool readNumber(const char* text, size_t length, size_t* i, int* value) {
    while (*i < length && isBlank(static_cast<unsigned char>(text[*i]))) ++(*i);
    if (*i < length && (text[*i] == '+' || text[*i] == '-')) {
        if (text[*i] == '-') return false;
        ++(*i);
    }
    const size_t start = *i;
    while (*i < length && isdigit(static_cast<unsigned char>(text[*i]))) ++(*i);
    return spanToInt(text + start, *i - start, 10, value);
}

// "major . minor" of a version text, blanks allowed around the dot.
bool readVersion(const char* text, size_t length, size_t* i, int* major, int* minor) {
    if (!readNumber(text, length, i, major)) return false;
    while (*i < length && isBlank(static_cast<unsigned char>(text[*i]))) ++(*i);
    if (*i >= length || text[*i] != '.') return false;
    ++(*i);
    return readNumber(text, length, i, minor);
}

// The rest of a line: from the cursor to a line end, which stays unread.
parse_status_t restOfLine(scanner* scan, memptr* out) {
    const size_t start = scan->cursor;
    for (size_t i = start; i < scan->msg->length; ++i) {
        const unsigned char c = byteAt(scan, i);
        if (c == '\n' || (c == '\r' && i + 1 < scan->msg->length && byteAt(scan, i + 1) == '\n')) {
            out->buf = scan->msg->buf + start;
            out->length = i - start;
            scan->cursor = i;
            return PARSE_OK;
        }
    }
    if (scan->entire_msg_loaded) {
        out->buf = scan->msg->buf + start;
        out->length = scan->msg->length - start;
        scan->cursor = scan->msg->length;
        return PARSE_OK;
    }
    return PARSE_INCOMPLETE;
}

// A header value: up to a line end that no blank follows, folds included.
// Any byte but the line ends belongs to a value, so UTF-8 names and
// descriptions come through; trailing blanks and line ends are cut.
parse_status_t headerValue(scanner* scan, memptr* out) {
    const size_t start = scan->cursor;
    const size_t length = scan->msg->length;
    size_t i = start;
    for (;;) {
        while (i < length && byteAt(scan, i) != '\n' &&
               !(byteAt(scan, i) == '\r' && i + 1 < length && byteAt(scan, i + 1) == '\n'))
            ++i;
        if (i >= length || (byteAt(scan, i) == '\r' && i + 1 >= length)) {
            if (!scan->entire_msg_loaded) return PARSE_INCOMPLETE;
            i = length;
            break;
        }
        const size_t after = i + (byteAt(scan, i) == '\r' ? 2 : 1);
        if (after >= length) {
            if (!scan->entire_msg_loaded) return PARSE_INCOMPLETE;
            break;
        }
        if (!isBlank(byteAt(scan, after))) break;
        i = after;
    }
    size_t end = i;
    while (end > start) {
        const unsigned char c = byteAt(scan, end - 1);
        if (!isBlank(c) && c != '\r' && c != '\n') break;
        --end;
    }
    out->buf = scan->msg->buf + start;
    out->length = end - start;
    scan->cursor = i;
    return PARSE_OK;
}

// Tokens up to a blank or line end, which is given back.
parse_status_t tokenRun(scanner* scan, memptr* out) {
    const size_t start = scan->cursor;
    for (;;) {
        const size_t before = scan->cursor;
        memptr tok;
        token_type_t type;
        const parse_status_t status = scanner_next_token(scan, &tok, &type);
        if (status == PARSE_INCOMPLETE && scan->entire_msg_loaded && atEnd(scan)) break;
        if (status != PARSE_OK) {
            scan->cursor = start;
            return status;
        }
        if (type == TT_WHITESPACE || type == TT_CRLF) {
            scan->cursor = before;
            break;
        }
    }
    if (scan->cursor == start) return PARSE_NO_MATCH;
    out->buf = scan->msg->buf + start;
    out->length = scan->cursor - start;
    return PARSE_OK;
}

// Optional linear white space: blanks, and line ends followed by blanks.
parse_status_t skipLws(scanner* scan) {
    for (;;) {
        const size_t before = scan->cursor;
        memptr tok;
        token_type_t type;
        parse_status_t status = scanner_next_token(scan, &tok, &type);
        if (status == PARSE_INCOMPLETE && scan->entire_msg_loaded) {
            scan->cursor = before;
            return PARSE_OK;
        }
        if (status != PARSE_OK) return status;
        if (type == TT_WHITESPACE) continue;
        if (type == TT_CRLF) {
            status = scanner_next_token(scan, &tok, &type);
            if (status == PARSE_OK && type == TT_WHITESPACE) continue;
            scan->cursor = before;
            if (status == PARSE_INCOMPLETE && !scan->entire_msg_loaded) return PARSE_INCOMPLETE;
            return PARSE_OK;
        }
        scan->cursor = before;
        return PARSE_OK;
    }
}

parse_status_t nextOfType(scanner* scan, token_type_t wanted, memptr* out) {
    token_type_t type;
    const parse_status_t status = scanner_next_token(scan, out, &type);
    if (status != PARSE_OK) return status;
    return type == wanted ? PARSE_OK : PARSE_NO_MATCH;
}

parse_status_t failWith(parser* p, int code) {
    p->http_error_code = code;
    return PARSE_FAILURE;
}

// Skips blanks and empty lines before a start line; incomplete while what
// has come ends inside them.
parse_status_t skipBlankLines(scanner* scan) {
    for (;;) {
        const size_t before = scan->cursor;
        memptr tok;
        token_type_t type;
        const parse_status_t status = scanner_next_token(scan, &tok, &type);
        if (status == PARSE_OK && (type == TT_WHITESPACE || type == TT_CRLF)) continue;
        scan->cursor = before;
        return status == PARSE_INCOMPLETE ? PARSE_INCOMPLETE : PARSE_OK;
    }
}

bool copyUrl(httpmsg* msg, const memptr& target) {
    free(msg->urlbuf);
    msg->urlbuf = str_alloc(target.buf, target.length);
    return msg->urlbuf != nullptr;
}

parse_status_t parseRequestLine(parser* p) {
    httpmsg* msg = &p->msg;
    scanner* scan = &p->scan;
    if (skipBlankLines(scan) == PARSE_INCOMPLETE) return PARSE_INCOMPLETE;
    memptr method;
    memptr target;
    memptr version;
    const size_t start = scan->cursor;
    if (match_pattern(scan, "%s\t%S%w%c", &method, &target) == PARSE_OK) {
        const int index = map_str_to_int(method.buf, method.length, Http_Method_Table, NUM_HTTP_METHODS, 1);
        if (index < 0) return failWith(p, 501);
        if (Http_Method_Table[index].id != HTTPMETHOD_GET) return failWith(p, 400);
        msg->method = HTTPMETHOD_SIMPLEGET;
        if (!copyUrl(msg, target)) return failWith(p, 500);
        if (parse_uri(msg->urlbuf, target.length, &msg->uri) != 1) return PARSE_FAILURE;
        p->position = POS_COMPLETE;
        return PARSE_SUCCESS;
    }
    scan->cursor = start;
    const parse_status_t status = match_pattern(scan, "%s\t%S\t%ihttp%w/%w%L%c", &method, &target, &version);
    if (status != PARSE_OK) return status;
    if (!copyUrl(msg, target)) return failWith(p, 500);
    if (parse_uri(msg->urlbuf, target.length, &msg->uri) != 1) return failWith(p, 400);
    size_t i = 0;
    if (!readVersion(version.buf, version.length, &i, &msg->major_version, &msg->minor_version))
        return failWith(p, 400);
    const int index = map_str_to_int(method.buf, method.length, Http_Method_Table, NUM_HTTP_METHODS, 1);
    if (index < 0) return failWith(p, 501);
    msg->method = Http_Method_Table[index].id;
    p->position = POS_HEADERS;
    return PARSE_OK;
}

// Header lines until the empty line, which is consumed: PARSE_OK then.
parse_status_t parseHeaderLines(parser* p) {
    httpmsg* msg = &p->msg;
    scanner* scan = &p->scan;
    for (;;) {
        const size_t lineStart = scan->cursor;
        memptr name;
        token_type_t type;
        parse_status_t status = scanner_next_token(scan, &name, &type);
        if (status != PARSE_OK) {
            scan->cursor = lineStart;
            return status;
        }
        if (type == TT_CRLF) return PARSE_OK;
        if (type != TT_IDENTIFIER) return failWith(p, 400);
        memptr value;
        status = match_pattern(scan, " : %R%c", &value);
        if (status != PARSE_OK) {
            scan->cursor = lineStart;
            return status;
        }
        const int index = map_str_to_int(name.buf, name.length, Http_Header_Names, NUM_HTTP_HEADER_NAMES, 0);
        httpheader* existing;
        int id = -1;
        if (index >= 0) {
            id = Http_Header_Names[index].id;
            if (id == HDR_SOAPACTION) msg->method = SOAPMETHOD_POST;
            existing = httpmsg_find_hdr(msg, id, nullptr);
        } else {
            std::string wanted(name.buf, name.length);
            existing = httpmsg_find_hdr_str(msg, wanted.c_str());
        }
        if (!existing) {
            if (msg->header_count >= HTTP_MAX_HEADERS) return failWith(p, 400);
            httpheader* header = static_cast<httpheader*>(malloc(sizeof(httpheader)));
            if (!header) return failWith(p, 500);
            header->name_id = id;
            header->next = nullptr;
            membuffer_init(&header->value);
            membuffer_init(&header->name_buf);
            const bool stored = membuffer_assign(&header->name_buf, name.buf, name.length) == 0 &&
                                (value.length ? membuffer_assign(&header->value, value.buf, value.length)
                                              : membuffer_assign(&header->value, "", 1)) == 0;
            if (!stored) {
                httpheader_free(header);
                return failWith(p, 500);
            }
            header->name.buf = header->name_buf.buf;
            header->name.length = header->name_buf.length;
            if (msg->headers_tail)
                msg->headers_tail->next = header;
            else
                msg->headers = header;
            msg->headers_tail = header;
            ++msg->header_count;
        } else if (value.length > 0) {
            if (membuffer_append(&existing->value, ", ", 2) != 0 ||
                membuffer_append(&existing->value, value.buf, value.length) != 0)
                return failWith(p, 500);
        }
    }
}

void setEntity(parser* p, size_t length) {
    p->msg.entity.buf = p->msg.msg.buf + p->entity_start_position;
    p->msg.entity.length = length;
}

parse_status_t readByLength(parser* p) {
    httpmsg* msg = &p->msg;
    const size_t held = msg->msg.length + msg->amount_discarded - p->entity_start_position;
    if (held < p->content_length) return PARSE_INCOMPLETE;
    const size_t kept = p->content_length - msg->amount_discarded;
    msg->msg.length = p->entity_start_position + kept;
    msg->msg.buf[msg->msg.length] = 0;
    setEntity(p, kept);
    p->position = POS_COMPLETE;
    return PARSE_SUCCESS;
}

parse_status_t readChunkSize(parser* p) {
    scanner* scan = &p->scan;
    const size_t start = scan->cursor;
    memptr extension;
    const parse_status_t status = match_pattern(scan, "%x%L%c", &p->chunk_size, &extension);
    if (status != PARSE_OK) {
        scan->cursor = start;
        return status;
    }
    membuffer_delete(&p->msg.msg, start, scan->cursor - start);
    scan->cursor = start;
    if (p->chunk_size > 0) {
        p->ent_position = ENTREAD_CHUNKY_BODY;
    } else {
        p->ent_position = ENTREAD_CHUNKY_HEADERS;
        p->msg.entity.length = start - p->entity_start_position;
    }
    return PARSE_CONTINUE_1;
}

parse_status_t readChunkData(parser* p) {
    scanner* scan = &p->scan;
    if (scan->msg->length - scan->cursor < static_cast<size_t>(p->chunk_size)) return PARSE_INCOMPLETE;
    const size_t start = scan->cursor;
    scan->cursor += static_cast<size_t>(p->chunk_size);
    const size_t lineEnd = scan->cursor;
    const parse_status_t status = match_pattern(scan, "%c");
    if (status != PARSE_OK) {
        scan->cursor = start;
        return status;
    }
    membuffer_delete(&p->msg.msg, lineEnd, scan->cursor - lineEnd);
    scan->cursor = lineEnd;
    p->msg.entity.length += static_cast<size_t>(p->chunk_size);
    p->ent_position = ENTREAD_USING_CHUNKED;
    return PARSE_CONTINUE_1;
}

parse_status_t readChunkTrailers(parser* p) {
    const parse_status_t status = parseHeaderLines(p);
    if (status != PARSE_OK) return status;
    const size_t end = p->entity_start_position + p->msg.entity.length;
    membuffer_delete(&p->msg.msg, end, p->scan.cursor - end);
    p->scan.cursor = end;
    setEntity(p, p->msg.entity.length);
    p->position = POS_COMPLETE;
    return PARSE_SUCCESS;
}

}  // namespace

void httpmsg_init(httpmsg* msg) {
    memset(msg, 0, sizeof(*msg));
    msg->initialized = 1;
    membuffer_init(&msg->msg);
    membuffer_init(&msg->status_msg);
}

void httpmsg_destroy(httpmsg* msg) {
    if (!msg->initialized) return;
    for (httpheader* header = msg->headers; header;) {
        httpheader* next = header->next;
        httpheader_free(header);
        header = next;
    }
    msg->headers = msg->headers_tail = nullptr;
    membuffer_destroy(&msg->msg);
    membuffer_destroy(&msg->status_msg);
    free(msg->urlbuf);
    msg->urlbuf = nullptr;
    msg->initialized = 0;
}

httpheader* httpmsg_find_hdr(httpmsg* msg, int header_name_id, memptr* value) {
    for (httpheader* header = msg->headers; header; header = header->next) {
        if (header->name_id != header_name_id) continue;
        if (value) {
            value->buf = header->value.buf;
            value->length = header->value.length;
        }
        return header;
    }
    return nullptr;
}

httpheader* httpmsg_find_hdr_str(httpmsg* msg, const char* header_name) {
    const size_t length = strlen(header_name);
    for (httpheader* header = msg->headers; header; header = header->next)
        if (header->name.length == length && strncasecmp(header->name.buf, header_name, length) == 0)
            return header;
    return nullptr;
}

bool httpheader_same_id(const httpheader* a, const httpheader* b) {
    return a->name_id == b->name_id;
}

void httpheader_free(httpheader* header) {
    if (!header) return;
    membuffer_destroy(&header->value);
    membuffer_destroy(&header->name_buf);
    free(header);
}

const char* method_to_str(int method) {
    const int index = map_int_to_str(method, Http_Method_Table, NUM_METHOD_ROWS);
    return index < 0 ? nullptr : Http_Method_Table[index].name;
}

int raw_to_int(const memptr* raw_value, int base) {
    int value;
    return spanToInt(raw_value->buf, raw_value->length, base, &value) ? value : -1;
}

int raw_find_str(memptr* raw_value, const char* str) {
    for (size_t i = 0; i < raw_value->length; ++i)
        raw_value->buf[i] = static_cast<char>(tolower(static_cast<unsigned char>(raw_value->buf[i])));
    const void* found = memmem(raw_value->buf, raw_value->length, str, strlen(str));
    return found ? static_cast<int>(static_cast<const char*>(found) - raw_value->buf) : -1;
}

parse_status_t scanner_next_token(scanner* scan, memptr* token, token_type_t* tok_type) {
    if (atEnd(scan)) return PARSE_INCOMPLETE;
    const size_t start = scan->cursor;
    const size_t length = scan->msg->length;
    const unsigned char c = byteAt(scan, start);
    size_t i = start;
    if (isTokenChar(c) || isBlank(c)) {
        const bool blank = isBlank(c);
        while (i < length && (blank ? isBlank(byteAt(scan, i)) : isTokenChar(byteAt(scan, i)))) ++i;
        if (i == length && !scan->entire_msg_loaded) return PARSE_INCOMPLETE;
        *tok_type = blank ? TT_WHITESPACE : TT_IDENTIFIER;
    } else if (c == '\r') {
        if (i + 1 >= length) return PARSE_INCOMPLETE;
        if (byteAt(scan, i + 1) == '\n') {
            i += 2;
            *tok_type = TT_CRLF;
        } else {
            i += 1;
            *tok_type = TT_CTRL;
        }
    } else if (c == '\n') {
        i += 1;
        *tok_type = TT_CRLF;
    } else if (c == '"') {
        ++i;
        for (;;) {
            if (i >= length) return PARSE_INCOMPLETE;
            const unsigned char q = byteAt(scan, i);
            if (q == '"') {
                ++i;
                break;
            }
            if (q == '\\') {
                if (i + 1 >= length) return PARSE_INCOMPLETE;
                if (byteAt(scan, i + 1) == 0) return PARSE_FAILURE;
                i += 2;
                continue;
            }
            if (!(q == '\r' || q == '\n' || q == '\t' || (q >= 32 && q != 127))) return PARSE_FAILURE;
            ++i;
        }
        *tok_type = TT_QUOTEDSTRING;
    } else if (isSeparator(c)) {
        i += 1;
        *tok_type = TT_SEPARATOR;
    } else if (c < 32 || c == 127) {
        i += 1;
        *tok_type = TT_CTRL;
    } else {
        return PARSE_FAILURE;
    }
    token->buf = scan->msg->buf + start;
    token->length = i - start;
    scan->cursor = i;
    return PARSE_OK;
}

parse_status_t match_pattern_va(scanner* scan, const char* fmt, va_list argp) {
    const size_t start = scan->cursor;
    bool caseSensitive = true;
    parse_status_t status = PARSE_OK;
    for (const char* f = fmt; *f && status == PARSE_OK; ++f) {
        const char c = *f;
        if (c == '%' && f[1]) {
            const char item = *++f;
            memptr tok;
            switch (item) {
                case 's':
                    status = nextOfType(scan, TT_IDENTIFIER, &tok);
                    if (status == PARSE_OK) *va_arg(argp, memptr*) = tok;
                    break;
                case 'q':
                    status = nextOfType(scan, TT_QUOTEDSTRING, &tok);
                    if (status == PARSE_OK) *va_arg(argp, memptr*) = tok;
                    break;
                case 'c':
                    status = nextOfType(scan, TT_CRLF, &tok);
                    break;
                case 'd':
                case 'x': {
                    int* value = va_arg(argp, int*);
                    status = nextOfType(scan, TT_IDENTIFIER, &tok);
                    if (status == PARSE_OK && !spanToInt(tok.buf, tok.length, item == 'd' ? 10 : 16, value))
                        status = PARSE_NO_MATCH;
                    break;
                }
                case 'w': {
                    const size_t before = scan->cursor;
                    token_type_t type;
                    const parse_status_t next = scanner_next_token(scan, &tok, &type);
                    // Blanks that reach the end of what has come may go on
                    // in the next piece: not known yet, so not skipped yet.
                    if (next == PARSE_INCOMPLETE) status = PARSE_INCOMPLETE;
                    if (next != PARSE_OK || type != TT_WHITESPACE) scan->cursor = before;
                    break;
                }
                case 'L':
                    status = restOfLine(scan, va_arg(argp, memptr*));
                    break;
                case 'R':
                    status = headerValue(scan, va_arg(argp, memptr*));
                    break;
                case 'S':
                    status = tokenRun(scan, va_arg(argp, memptr*));
                    break;
                case 'U': {
                    uri_type* uri = va_arg(argp, uri_type*);
                    status = tokenRun(scan, &tok);
                    if (status == PARSE_OK && parse_uri(tok.buf, tok.length, uri) != 1)
                        status = PARSE_NO_MATCH;
                    break;
                }
                case 'P':
                    *va_arg(argp, int*) = static_cast<int>(scan->cursor);
                    break;
                case '0':
                    if (!atEnd(scan)) status = PARSE_NO_MATCH;
                    break;
                case 'i':
                    caseSensitive = false;
                    break;
                case 'n':
                    caseSensitive = true;
                    break;
                case '%':
                case ' ':
                    if (atEnd(scan))
                        status = PARSE_INCOMPLETE;
                    else if (byteAt(scan, scan->cursor) != static_cast<unsigned char>(item))
                        status = PARSE_NO_MATCH;
                    else
                        ++scan->cursor;
                    break;
                default:
                    break;
            }
        } else if (c == '\t') {
            memptr tok;
            status = nextOfType(scan, TT_WHITESPACE, &tok);
        } else if (c == ' ') {
            status = skipLws(scan);
        } else if (atEnd(scan)) {
            status = PARSE_INCOMPLETE;
        } else {
            const unsigned char got = byteAt(scan, scan->cursor);
            const bool same = caseSensitive ? got == static_cast<unsigned char>(c)
                                            : tolower(got) == tolower(static_cast<unsigned char>(c));
            if (same)
                ++scan->cursor;
            else
                status = PARSE_NO_MATCH;
        }
    }
    if (status != PARSE_OK) scan->cursor = start;
    return status;
}

parse_status_t match_pattern(scanner* scan, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const parse_status_t status = match_pattern_va(scan, fmt, argp);
    va_end(argp);
    return status;
}

parse_status_t matchstr(const char* str, size_t slen, const char* fmt, ...) {
    // A view of the caller's bytes: every scan stops at its length.
    membuffer view{const_cast<char*>(str), slen, slen, 0};
    scanner scan{&view, 0, 1};
    va_list argp;
    va_start(argp, fmt);
    const parse_status_t status = match_pattern_va(&scan, fmt, argp);
    va_end(argp);
    return status;
}

void parser_request_init(parser* p) {
    memset(p, 0, sizeof(*p));
    p->ent_position = ENTREAD_DETERMINE_READ_METHOD;
    p->http_error_code = 400;
    httpmsg_init(&p->msg);
    p->msg.is_request = 1;
    p->position = POS_REQUEST_LINE;
    p->scan.msg = &p->msg.msg;
}

void parser_response_init(parser* p, int request_method) {
    memset(p, 0, sizeof(*p));
    p->ent_position = ENTREAD_DETERMINE_READ_METHOD;
    p->http_error_code = 400;
    httpmsg_init(&p->msg);
    p->msg.request_method = request_method;
    p->position = POS_RESPONSE_LINE;
    p->scan.msg = &p->msg.msg;
}

parse_status_t parser_append(parser* p, const char* buf, size_t buf_length) {
    if (membuffer_append(&p->msg.msg, buf, buf_length) != 0) return failWith(p, 500);
    return parser_parse(p);
}

parse_status_t parser_parse_responseline(parser* p) {
    httpmsg* msg = &p->msg;
    scanner* scan = &p->scan;
    if (skipBlankLines(scan) == PARSE_INCOMPLETE) return PARSE_INCOMPLETE;
    memptr line;
    const parse_status_t status = match_pattern(scan, "%ihttp%w/%w%L%c", &line);
    if (status != PARSE_OK) return status;
    size_t i = 0;
    if (!readVersion(line.buf, line.length, &i, &msg->major_version, &msg->minor_version) ||
        !readNumber(line.buf, line.length, &i, &msg->status_code) || msg->minor_version < 1)
        return PARSE_FAILURE;
    if (i >= line.length || !isBlank(static_cast<unsigned char>(line.buf[i]))) return PARSE_FAILURE;
    while (i < line.length && isBlank(static_cast<unsigned char>(line.buf[i]))) ++i;
    if (membuffer_assign(&msg->status_msg, line.buf + i, line.length - i) != 0) return failWith(p, 500);
    p->position = POS_HEADERS;
    return PARSE_OK;
}

parse_status_t parser_parse_headers(parser* p) {
    const parse_status_t status = parseHeaderLines(p);
    if (status != PARSE_OK) return status;
    if (p->msg.is_request && p->msg.method == HTTPMETHOD_POST) {
        p->position = POS_COMPLETE;
        return PARSE_SUCCESS;
    }
    p->position = POS_ENTITY;
    return PARSE_OK;
}

parse_status_t parser_get_entity_read_method(parser* p) {
    httpmsg* msg = &p->msg;
    p->entity_start_position = p->scan.cursor;
    setEntity(p, 0);
    const auto complete = [p] {
        p->position = POS_COMPLETE;
        return PARSE_SUCCESS;
    };
    if (msg->is_request) {
        switch (msg->method) {
            case HTTPMETHOD_SUBSCRIBE:
            case HTTPMETHOD_UNSUBSCRIBE:
            case HTTPMETHOD_GET:
            case HTTPMETHOD_HEAD:
            case HTTPMETHOD_MSEARCH:
                return complete();
            default:
                break;
        }
    } else {
        const int code = msg->status_code;
        const int asked = msg->request_method;
        if (code == 204 || code == 304 || (code >= 100 && code <= 199) || asked == HTTPMETHOD_SUBSCRIBE ||
            asked == HTTPMETHOD_UNSUBSCRIBE || asked == HTTPMETHOD_NOTIFY || asked == HTTPMETHOD_HEAD ||
            asked == HTTPMETHOD_MSEARCH)
            return complete();
    }
    memptr value;
    if (httpmsg_find_hdr(msg, HDR_TRANSFER_ENCODING, &value) && raw_find_str(&value, "chunked") >= 0) {
        p->ent_position = ENTREAD_USING_CHUNKED;
    } else if (httpmsg_find_hdr(msg, HDR_CONTENT_LENGTH, &value)) {
        p->content_length = static_cast<unsigned int>(raw_to_int(&value, 10));
        p->ent_position = ENTREAD_USING_CLEN;
    } else if (msg->is_request) {
        if (msg->method == HTTPMETHOD_NOTIFY) p->valid_ssdp_notify_hack = 1;
        return failWith(p, 411);
    } else {
        p->ent_position = ENTREAD_UNTIL_CLOSE;
    }
    return PARSE_CONTINUE_1;
}

parse_status_t parser_parse_entity(parser* p) {
    parse_status_t status;
    do {
        switch (p->ent_position) {
            case ENTREAD_USING_CLEN:
                status = readByLength(p);
                break;
            case ENTREAD_USING_CHUNKED:
                status = readChunkSize(p);
                break;
            case ENTREAD_CHUNKY_BODY:
                status = readChunkData(p);
                break;
            case ENTREAD_CHUNKY_HEADERS:
                status = readChunkTrailers(p);
                break;
            case ENTREAD_UNTIL_CLOSE:
                p->scan.cursor = p->msg.msg.length;
                setEntity(p, p->msg.msg.length - p->entity_start_position);
                status = PARSE_INCOMPLETE_ENTITY;
                break;
            case ENTREAD_DETERMINE_READ_METHOD:
                status = parser_get_entity_read_method(p);
                break;
            default:
                status = PARSE_FAILURE;
                break;
        }
    } while (status == PARSE_CONTINUE_1);
    return status;
}

parse_status_t parser_parse(parser* p) {
    parse_status_t status;
    do {
        switch (p->position) {
            case POS_REQUEST_LINE:
                status = parseRequestLine(p);
                break;
            case POS_RESPONSE_LINE:
                status = parser_parse_responseline(p);
                break;
            case POS_HEADERS:
                status = parser_parse_headers(p);
                break;
            case POS_ENTITY:
                status = parser_parse_entity(p);
                break;
            case POS_COMPLETE:
                return PARSE_SUCCESS;
            default:
                return PARSE_FAILURE;
        }
    } while (status == PARSE_OK);
    return status;
}

}  // namespace upnp
}  // namespace quorvex
