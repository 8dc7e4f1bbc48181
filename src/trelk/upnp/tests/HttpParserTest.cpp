// The incremental HTTP parser: request and status lines, the header table
// with merging and folding, the entity by length, chunks or close, and the
// pattern matcher the SSDP side uses on its own.

#include <gtest/gtest.h>

#include <string>

#include "HttpParser.h"

namespace quorvex {
namespace upnp {
namespace {

std::string text(const memptr& m) {
    return m.buf ? std::string(m.buf, m.length) : std::string();
}

// One parser over one message, fed whole or piece by piece.
struct Parsed {
    explicit Parsed(bool request, int requestMethod = HTTPMETHOD_MSEARCH) {
        if (request)
            parser_request_init(&p);
        else
            parser_response_init(&p, requestMethod);
    }
    ~Parsed() { httpmsg_destroy(&p.msg); }
    parse_status_t feed(const std::string& bytes) { return parser_append(&p, bytes.data(), bytes.size()); }
    std::string header(int id) {
        memptr value;
        return httpmsg_find_hdr(&p.msg, id, &value) ? std::string(value.buf, value.length) : "<none>";
    }
    std::string entity() const { return text(p.msg.entity); }
    parser p;
};

const std::string kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: "
    "ssdp:all\r\n\r\n";

TEST(HttpParser, RequestsAndTheirErrorStatus) {
    const struct {
        const char* what;
        std::string bytes;
        parse_status_t status;
        int errorOrMethod;  // the method on success, the error status on failure
    } cases[] = {
        {"search", kSearch, PARSE_SUCCESS, HTTPMETHOD_MSEARCH},
        {"blank lines first", "\r\n\r\n" + kSearch, PARSE_SUCCESS, HTTPMETHOD_MSEARCH},
        {"protocol in lower case", "NOTIFY * http/1.1\r\nCONTENT-LENGTH: 0\r\n\r\n", PARSE_SUCCESS,
         HTTPMETHOD_NOTIFY},
        {"method in lower case", "m-search * HTTP/1.1\r\n\r\n", PARSE_FAILURE, 501},
        {"unknown method", "BREW / HTTP/1.1\r\n\r\n", PARSE_FAILURE, 501},
        {"version 1.0 in a request", "GET / HTTP/1.0\r\n\r\n", PARSE_SUCCESS, HTTPMETHOD_GET},
        {"no minor version", "GET / HTTP/1\r\n\r\n", PARSE_FAILURE, 400},
        {"negative version", "GET / HTTP/-1.1\r\n\r\n", PARSE_FAILURE, 400},
        {"simple request", "GET /x\r\n", PARSE_SUCCESS, HTTPMETHOD_SIMPLEGET},
        {"simple request of another method", "HEAD /x\r\n", PARSE_FAILURE, 400},
        {"notify without length", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n", PARSE_FAILURE, 411},
        {"search with a length", "M-SEARCH * HTTP/1.1\r\nCONTENT-LENGTH: 50\r\n\r\n", PARSE_SUCCESS,
         HTTPMETHOD_MSEARCH},
        {"soap action", "M-POST /c HTTP/1.1\r\nSOAPACTION: x\r\nCONTENT-LENGTH: 0\r\n\r\n", PARSE_SUCCESS,
         SOAPMETHOD_POST},
        {"byte 128 in a name", "M-SEARCH * HTTP/1.1\r\nX-\xc3\xbc: 1\r\n\r\n", PARSE_FAILURE, 400},
        {"header line without a colon", "M-SEARCH * HTTP/1.1\r\nHOST\r\n\r\n", PARSE_NO_MATCH, 0},
        {"header line of a separator", "M-SEARCH * HTTP/1.1\r\n: x\r\n\r\n", PARSE_FAILURE, 400},
        {"headers cut off", "M-SEARCH * HTTP/1.1\r\nHOST: a\r\n", PARSE_INCOMPLETE, 0},
        {"request line cut off", "M-SEARCH * HTTP/1.", PARSE_INCOMPLETE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed(true);
        EXPECT_EQ(c.status, parsed.feed(c.bytes));
        if (c.status == PARSE_SUCCESS) {
            EXPECT_EQ(c.errorOrMethod, parsed.p.msg.method);
        } else if (c.status == PARSE_FAILURE) {
            EXPECT_EQ(c.errorOrMethod, parsed.p.http_error_code);
        }
    }
    Parsed notify(true);
    notify.feed("NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n");
    EXPECT_EQ(1, notify.p.valid_ssdp_notify_hack);
}

TEST(HttpParser, StatusLines) {
    const struct {
        std::string line;
        parse_status_t status;
        int code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", PARSE_SUCCESS, 200, "OK"},
        {"http/1.1 200 Fine  Thanks", PARSE_SUCCESS, 200, "Fine  Thanks"},
        {"HTTP/1.1 200 ", PARSE_SUCCESS, 200, ""},
        {"HTTP/1.0 200 OK", PARSE_FAILURE, 0, ""},
        {"HTTP/2.0 200 OK", PARSE_FAILURE, 0, ""},
        {"HTTP/1.1 200", PARSE_FAILURE, 0, ""},
        {"HTTP/1.1 OK", PARSE_FAILURE, 0, ""},
        {"HTTPS/1.1 200 OK", PARSE_NO_MATCH, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed parsed(false);
        EXPECT_EQ(c.status, parsed.feed(c.line + "\r\nST: x\r\n\r\n"));
        if (c.status != PARSE_SUCCESS) continue;
        EXPECT_EQ(c.code, parsed.p.msg.status_code);
        EXPECT_EQ(c.reason, std::string(parsed.p.msg.status_msg.buf ? parsed.p.msg.status_msg.buf : ""));
    }
}

TEST(HttpParser, HeadersMergeFoldAndKeepTheirBytes) {
    Parsed parsed(false);
    ASSERT_EQ(PARSE_SUCCESS, parsed.feed("HTTP/1.1 200 OK\r\n"
                                         "CACHE-CONTROL: a\r\n"
                                         "cache-control: b\r\n"
                                         "EXT:\r\n"
                                         "X-Thing: one\r\n"
                                         "x-thing: two\r\n"
                                         "SERVER: first\r\n\tsecond  \r\n"
                                         "X-FRIENDLY-NAME: Kl\xc3\xbc\x62 \x80\r\n"
                                         "USN:   uuid:1  \r\n"
                                         "CONTENT-LENGTH: 10\r\n"
                                         "\r\n"));
    EXPECT_EQ("a, b", parsed.header(HDR_CACHE_CONTROL));
    EXPECT_EQ(std::string(1, '\0'), parsed.header(HDR_EXT));
    EXPECT_EQ("first\r\n\tsecond", parsed.header(HDR_SERVER));
    // Bytes of 128 and more pass in values: UTF-8 names are the rule.
    EXPECT_EQ("Kl\xc3\xbc\x62 \x80", parsed.header(HDR_X_FRIENDLY_NAME));
    EXPECT_EQ("uuid:1", parsed.header(HDR_USN));
    httpheader* other = httpmsg_find_hdr_str(&parsed.p.msg, "X-THING");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(-1, other->name_id);
    EXPECT_EQ("one, two", std::string(other->value.buf, other->value.length));
    EXPECT_EQ(nullptr, httpmsg_find_hdr(&parsed.p.msg, HDR_LOCATION, nullptr));
    // The answer to a search ends with its headers whatever the length says.
    EXPECT_EQ("", parsed.entity());
}

TEST(HttpParser, TooManyDistinctHeadersAreMalformed) {
    std::string message = "NOTIFY * HTTP/1.1\r\n";
    for (int i = 0; i <= HTTP_MAX_HEADERS; ++i) message += "X-" + std::to_string(i) + ": v\r\n";
    Parsed parsed(true);
    EXPECT_EQ(PARSE_FAILURE, parsed.feed(message + "CONTENT-LENGTH: 0\r\n\r\n"));
    // Repeats of one name merge and do not count.
    std::string repeated = "NOTIFY * HTTP/1.1\r\n";
    for (int i = 0; i <= HTTP_MAX_HEADERS; ++i) repeated += "X-A: v\r\n";
    Parsed merged(true);
    EXPECT_EQ(PARSE_SUCCESS, merged.feed(repeated + "CONTENT-LENGTH: 0\r\n\r\n"));
}

TEST(HttpParser, Entities) {
    const struct {
        const char* what;
        std::string headers;
        std::string body;
        parse_status_t status;
        std::string entity;
    } cases[] = {
        {"by length, extra bytes cut", "CONTENT-LENGTH: 3\r\n", "abcde", PARSE_SUCCESS, "abc"},
        {"by length, short", "CONTENT-LENGTH: 3\r\n", "ab", PARSE_INCOMPLETE, ""},
        {"invalid length never completes", "CONTENT-LENGTH: x\r\n", "abc", PARSE_INCOMPLETE, ""},
        {"chunked", "TRANSFER-ENCODING: Chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", PARSE_SUCCESS, "hello"},
        {"two chunks and a trailer", "TRANSFER-ENCODING: gzip, chunked\r\n",
         "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", PARSE_SUCCESS, "abcde"},
        {"chunk without its line end", "TRANSFER-ENCODING: chunked\r\n", "5\r\nhelloX\r\n", PARSE_NO_MATCH,
         ""},
        {"until close", "", "everything", PARSE_INCOMPLETE_ENTITY, "everything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed(false, HTTPMETHOD_GET);
        EXPECT_EQ(c.status, parsed.feed("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n" + c.body));
        if (c.status == PARSE_SUCCESS || c.status == PARSE_INCOMPLETE_ENTITY) {
            EXPECT_EQ(c.entity, parsed.entity());
            EXPECT_EQ(0, parsed.p.msg.entity.buf[parsed.p.msg.entity.length]);
        }
    }
    // The chunk framing left the buffer: the body follows the headers.
    Parsed chunked(false, HTTPMETHOD_GET);
    const std::string head = "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\n\r\n";
    ASSERT_EQ(PARSE_SUCCESS, chunked.feed(head + "5\r\nhello\r\n0\r\n\r\n"));
    EXPECT_EQ(head + "hello", std::string(chunked.p.msg.msg.buf, chunked.p.msg.msg.length));
    Parsed trailer(false, HTTPMETHOD_GET);
    ASSERT_EQ(PARSE_SUCCESS, trailer.feed(head + "1\r\na\r\n0\r\nX-T: 1\r\n\r\n"));
    EXPECT_EQ("1", std::string(httpmsg_find_hdr_str(&trailer.p.msg, "x-t")->value.buf));
}

// Whatever the pieces, the outcome is that of the whole message.
TEST(HttpParser, EverySplitGivesTheSameMessage) {
    const std::string message =
        "\t\t\r\nHTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nSERVER: a\r\n b\r\n"
        "TRANSFER-ENCODING: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n";
    for (size_t split = 1; split < message.size(); ++split) {
        Parsed parsed(false, HTTPMETHOD_GET);
        const parse_status_t first = parsed.feed(message.substr(0, split));
        ASSERT_TRUE(first == PARSE_INCOMPLETE) << split << " gave " << first;
        ASSERT_EQ(PARSE_SUCCESS, parsed.feed(message.substr(split))) << split;
        EXPECT_EQ("abcdefg", parsed.entity()) << split;
        EXPECT_EQ("a\r\n b", parsed.header(HDR_SERVER)) << split;
    }
    // A request, blanks and all, split anywhere.
    const std::string request =
        "\r\n \t\r\nM-SEARCH * HTTP /1.1\r\nHOST: 239.255.255.250:1900\r\nMAN:  \"ssdp:discover\"\r\n"
        "MX: 1\r\nST: ssdp:all\r\n\r\n";
    for (size_t split = 1; split < request.size(); ++split) {
        Parsed parsed(true);
        ASSERT_EQ(PARSE_INCOMPLETE, parsed.feed(request.substr(0, split))) << split;
        ASSERT_EQ(PARSE_SUCCESS, parsed.feed(request.substr(split))) << split;
        EXPECT_EQ("\"ssdp:discover\"", parsed.header(HDR_MAN)) << split;
    }
    // Byte by byte.
    Parsed parsed(false, HTTPMETHOD_GET);
    parse_status_t status = PARSE_INCOMPLETE;
    for (char c : message) status = parsed.feed(std::string(1, c));
    EXPECT_EQ(PARSE_SUCCESS, status);
    EXPECT_EQ("abcdefg", parsed.entity());
}

TEST(HttpParser, PatternsOverAWholeSpan) {
    const struct {
        const char* text;
        parse_status_t status;
        int value;
    } cases[] = {
        {"max-age = 1800", PARSE_OK, 1800},     {"MAX-AGE=1800", PARSE_OK, 1800},
        {"max-age = 1800x", PARSE_NO_MATCH, 0}, {"max-age = 99999999999", PARSE_NO_MATCH, 0},
        {"max-age", PARSE_INCOMPLETE, 0},       {"min-age = 5", PARSE_NO_MATCH, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(c.status, matchstr(c.text, strlen(c.text), "%imax-age = %d%0", &value)) << c.text;
        if (c.status == PARSE_OK) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    memptr quoted;
    const char man[] = "\"ssdp:discover\"";
    EXPECT_EQ(PARSE_OK, matchstr(man, strlen(man), "%q%0", &quoted));
    EXPECT_EQ(man, text(quoted));
}

TEST(HttpParser, TablesAndConversions) {
    // Every known name is found through the bisection, in any case.
    const struct {
        const char* name;
        int id;
    } names[] = {{"accept", HDR_ACCEPT},
                 {"Cache-Control", HDR_CACHE_CONTROL},
                 {"NT", HDR_NT},
                 {"nts", HDR_NTS},
                 {"USER-AGENT", HDR_USER_AGENT},
                 {"usn", HDR_USN},
                 {"x-friendly-name", HDR_X_FRIENDLY_NAME},
                 {"TE", HDR_TE}};
    for (const auto& n : names) {
        Parsed parsed(true);
        ASSERT_EQ(PARSE_SUCCESS, parsed.feed(std::string("GET / HTTP/1.1\r\n") + n.name + ": v\r\n\r\n"));
        EXPECT_EQ("v", parsed.header(n.id)) << n.name;
    }
    EXPECT_STREQ("M-SEARCH", method_to_str(HTTPMETHOD_MSEARCH));
    EXPECT_STREQ("POST", method_to_str(SOAPMETHOD_POST));
    EXPECT_EQ(nullptr, method_to_str(HTTPMETHOD_SIMPLEGET));
    char digits[] = "1800x";
    const struct {
        size_t length;
        int base;
        int value;
    } numbers[] = {{4, 10, 1800}, {5, 10, -1}, {0, 10, -1}, {4, 16, 0x1800}};
    for (const auto& n : numbers) {
        const memptr view{digits, n.length};
        EXPECT_EQ(n.value, raw_to_int(&view, n.base)) << n.length;
    }
    char encoding[] = "gzip, CHUNKED";
    memptr value{encoding, strlen(encoding)};
    EXPECT_EQ(6, raw_find_str(&value, "chunked"));
    EXPECT_STREQ("gzip, chunked", encoding);
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
