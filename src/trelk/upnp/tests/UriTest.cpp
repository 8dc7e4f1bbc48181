// URI splitting, host and port records, escapes, dot segments and the
// resolution of references against a base.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "UpnpErrors.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {
namespace {

std::string text(const token& t) {
    return t.buff ? std::string(t.buff, t.size) : std::string();
}

int port(const hostport_type& hp) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(hp.IPaddress).sin_port);
}

TEST(Uri, SplitsSchemeAuthorityPathQueryAndFragment) {
    const std::string url = "http://192.168.1.5:8080/desc.xml?x=1#top";
    uri_type out;
    ASSERT_EQ(1, parse_uri(url.data(), url.size(), &out));
    EXPECT_EQ(ABSOLUTE, out.type);
    EXPECT_EQ(ABS_PATH, out.path_type);
    EXPECT_EQ("http", text(out.scheme));
    EXPECT_EQ("192.168.1.5:8080", text(out.hostport.text));
    EXPECT_EQ("/desc.xml?x=1", text(out.pathquery));
    EXPECT_EQ("top", text(out.fragment));
    const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(out.hostport.IPaddress);
    EXPECT_EQ(AF_INET, v4.sin_family);
    EXPECT_EQ(8080, port(out.hostport));
    char address[INET_ADDRSTRLEN];
    EXPECT_STREQ("192.168.1.5", inet_ntop(AF_INET, &v4.sin_addr, address, sizeof(address)));
}

TEST(Uri, KindsOfReference) {
    const struct {
        const char* in;
        int type;
        int pathType;
        const char* pathquery;
    } cases[] = {
        {"mailto:x", ABSOLUTE, OPAQUE_PART, "x"}, {"/a/b", RELATIVE, ABS_PATH, "/a/b"},
        {"a/b", RELATIVE, REL_PATH, "a/b"},       {"a", RELATIVE, REL_PATH, "a"},
        {"1a:b", RELATIVE, REL_PATH, "1a:b"},     {"/a b", RELATIVE, ABS_PATH, "/a"},
        {"/a%2", RELATIVE, ABS_PATH, "/a"},       {"/a%20", RELATIVE, ABS_PATH, "/a%20"},
    };
    for (const auto& c : cases) {
        uri_type out;
        ASSERT_EQ(1, parse_uri(c.in, strlen(c.in), &out)) << c.in;
        EXPECT_EQ(c.type, out.type) << c.in;
        EXPECT_EQ(c.pathType, out.path_type) << c.in;
        EXPECT_EQ(c.pathquery, text(out.pathquery)) << c.in;
    }
}

TEST(Uri, HostAndPortForms) {
    const struct {
        const char* authority;
        int result;  // characters taken, or the error
        int port;
        int family;
    } cases[] = {
        {"10.0.0.1/x", 8, 80, AF_INET},
        {"10.0.0.1:0/x", UPNP_E_INVALID_URL, 0, 0},
        {"10.0.0.1:65536", UPNP_E_INVALID_URL, 0, 0},
        {"10.0.0.1:65537", 14, 1, AF_INET},
        {"[::1]:9000/", 10, 9000, 0},
        {"[::1/", UPNP_E_INVALID_URL, 0, 0},
        {"300.1.1.1", UPNP_E_INVALID_URL, 0, 0},
        // A name is not looked up here: the one who connects resolves it.
        {"1.2.3.example:81", 16, 81, 0},
        {"no-such-host.invalid/", 20, 80, 0},
    };
    for (const auto& c : cases) {
        hostport_type hp;
        EXPECT_EQ(c.result, parse_hostport(c.authority, strlen(c.authority), &hp)) << c.authority;
        if (c.result < 0) continue;
        EXPECT_EQ(c.port, port(hp)) << c.authority;
        EXPECT_EQ(c.family, hp.IPaddress.ss_family) << c.authority;
    }
    // The scan never leaves the caller's span.
    hostport_type hp;
    EXPECT_EQ(5, parse_hostport("ab.cd:99", 5, &hp));
    EXPECT_EQ(80, port(hp));
}

TEST(Uri, EscapesAreDecodedInOnePass) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a%2520b", "a%20b"}, {"%41%42", "AB"}, {"a%4", "a%4"}, {"a%zz", "a%zz"}, {"", ""}};
    for (const auto& c : cases) {
        std::string buffer = c.in;
        size_t size = buffer.size();
        EXPECT_EQ(0, remove_escaped_chars(&buffer[0], &size));
        EXPECT_EQ(c.out, buffer.substr(0, size)) << c.in;
    }
    std::string url = "/a%20b#c%21";
    uri_type out;
    ASSERT_EQ(1, parse_uri_and_unescape(&url[0], url.size(), &out));
    EXPECT_EQ("/a b", text(out.pathquery));
    EXPECT_EQ("c!", text(out.fragment));
}

TEST(Uri, DotSegments) {
    const struct {
        const char* in;
        int result;
        const char* out;
    } cases[] = {
        {"/a/b/../c", 0, "/a/c"},          {"/a/./b/.", 0, "/a/b/"},        {"/a/b/../../c", 0, "/c"},
        {"/../c", UPNP_E_INVALID_URL, ""}, {"/a/.hidden", 0, "/a/.hidden"}, {"/a/?x=/../", 0, "/a/?x=/../"},
    };
    for (const auto& c : cases) {
        std::string buffer = c.in;
        EXPECT_EQ(c.result, remove_dots(&buffer[0], buffer.size())) << c.in;
        if (c.result == 0) {
            EXPECT_STREQ(c.out, buffer.c_str()) << c.in;
        }
    }
}

TEST(Uri, ReferencesResolveAgainstTheBase) {
    const struct {
        const char* base;
        const char* rel;
        const char* out;  // null: no result
    } cases[] = {
        {"http://10.0.0.1/a/b/d", "../c", "http://10.0.0.1/a/c"},
        {"http://10.0.0.1/a/b/d", "//10.0.0.2/x", "http://10.0.0.2/x"},
        {"http://10.0.0.1/a/b/d", "/x?y", "http://10.0.0.1/x?y"},
        {"http://10.0.0.1/a/b/d?q", "e", "http://10.0.0.1/a/b/e"},
        {"http://10.0.0.1", "e", "http://10.0.0.1/e"},
        {"http://10.0.0.1/a/b/d", "", "http://10.0.0.1/a/b/d"},
        {"http://10.0.0.1/a/b/d", "ftp://h/x", "ftp://h/x"},
        {"http://10.0.0.1/a", "../c", nullptr},
        {"/relative/base", "c", nullptr},
        {nullptr, "c", "c"},
    };
    for (const auto& c : cases) {
        char* resolved = resolve_rel_url(c.base, c.rel);
        if (c.out)
            EXPECT_STREQ(c.out, resolved) << c.rel;
        else
            EXPECT_EQ(nullptr, resolved) << c.rel;
        free(resolved);
    }
    EXPECT_EQ(nullptr, resolve_rel_url("http://h/", nullptr));
}

TEST(Uri, FixUrlAcceptsOnlyHttpWithAHost) {
    uri_type fixed;
    const std::string plain = "HTTP://10.0.0.1:9080";
    ASSERT_EQ(0, http_FixStrUrl(plain.data(), plain.size(), &fixed));
    EXPECT_EQ("/", text(fixed.pathquery));
    for (const char* bad : {"https://10.0.0.1/", "http:///x", "http:x", "/x"})
        EXPECT_EQ(UPNP_E_INVALID_URL, http_FixStrUrl(bad, strlen(bad), &fixed)) << bad;
}

TEST(Uri, TokenComparisons) {
    const token a{"Host", 4};
    const token b{"Hostx", 4};
    EXPECT_EQ(0, token_string_casecmp(&a, "HOST"));
    EXPECT_NE(0, token_string_cmp(&a, "HOST"));
    EXPECT_EQ(1, token_string_cmp(&a, "Hos"));
    EXPECT_EQ(0, token_cmp(&a, &b));
    const token shorter{"Hos", 3};
    EXPECT_EQ(1, token_cmp(&a, &shorter));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
