#include "AseUrl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvex {
namespace net {
namespace {

struct Components {
    const char* text;
    bool valid;
    const char* scheme;
    const char* authority;
    const char* userInfo;
    const char* host;
    const char* portString;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST(AseUrlTest, Components) {
    const Components cases[] = {
        {"X://MyHost:8080/a/b?q=1#f", true, "x", "myhost:8080", "", "myhost", "8080", 8080, "/a/b", "q=1",
         "f"},
        {"https://h/x", true, "https", "h", "", "h", "", 443, "/x", "", ""},
        {"http://h", true, "http", "h", "", "h", "", 80, "", "", ""},
        {"ftp://h/", true, "ftp", "h", "", "h", "", 0, "/", "", ""},
        {"x://u:pw@h:81/p", true, "x", "u:pw@h:81", "u:pw", "h", "81", 81, "/p", "", ""},
        {"x://[FE80::1]:8080/p", true, "x", "[fe80::1]:8080", "", "fe80::1", "8080", 8080, "/p", "", ""},
        {"x://[fe80::1]/p", true, "x", "[fe80::1]", "", "fe80::1", "", 0, "/p", "", ""},
        {"h:8080/path", true, "h", "", "", "", "", 0, "8080/path", "", ""},
        {"/a:b", true, "", "", "", "", "", 0, "/a:b", "", ""},
        {"a#b?c", true, "", "", "", "", "", 0, "a#b", "c", ""},
        {"x://h#f", true, "x", "h#f", "", "h#f", "", 0, "", "", "f"},
        {"x://h?a@b/c", true, "x", "h", "", "h", "", 0, "", "a@b/c", ""},
        {"x://h:/p", true, "x", "h:", "", "h", "", 0, "/p", "", ""},
        {"x://h:65535/", true, "x", "h:65535", "", "h", "65535", 65535, "/", "", ""},
        {"//h/p", true, "", "h", "", "h", "", 0, "/p", "", ""},
        {"mailto:x", true, "mailto", "", "", "", "", 0, "x", "", ""},
        {"", true, "", "", "", "", "", 0, "", "", ""},
        // Not URLs: an unclosed IPv6 bracket, ports that do not fit 16 bits.
        {"x://[fe80::1/p", false, "", "", "", "", "", 0, "", "", ""},
        {"x://[fe80::1/p]", false, "", "", "", "", "", 0, "", "", ""},
        {"x://h:99999/", false, "", "", "", "", "", 0, "", "", ""},
        {"x://h:65536", false, "", "", "", "", "", 0, "", "", ""},
        {"x://h:-1/", false, "", "", "", "", "", 0, "", "", ""},
        {"x://h:99999999999999999999999/", false, "", "", "", "", "", 0, "", "", ""},
    };
    for (const Components& c : cases) {
        const AseUrl url(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.valid, url.isValid());
        EXPECT_EQ(c.scheme, url.getScheme());
        EXPECT_EQ(c.authority, url.getAuthority());
        EXPECT_EQ(c.userInfo, url.getUserInfo());
        EXPECT_EQ(c.host, url.getHost());
        EXPECT_EQ(c.portString, url.getPortString());
        EXPECT_EQ(c.port, url.getPort());
        EXPECT_EQ(c.path, url.getPath());
        EXPECT_EQ(c.query, url.getQuery());
        EXPECT_EQ(c.fragment, url.getFragment());
        if (!c.valid) {
            EXPECT_EQ("", url.str());
        }
    }
}

TEST(AseUrlTest, StoresSchemeAndHostInLowerCase) {
    AseUrl url;
    EXPECT_TRUE(url.isValid());
    EXPECT_TRUE(url.set("HTTPS://User@Example.COM:8443/Path?Q#F"));
    EXPECT_EQ("https://User@example.com:8443/Path?Q#F", url.str());
    EXPECT_TRUE(url.isHttps());
    EXPECT_EQ("//User@example.com:8443/Path", url.getHierPart());
    url = "Http://X/";
    EXPECT_EQ("http://x/", url.str());
    EXPECT_FALSE(url.isHttps());
}

// RFC 3986 section 5.4: one base, normal and abnormal references.
TEST(AseUrlTest, ResolvesTheReferenceExamples) {
    const AseUrl base("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},  // the backward-compatible reading
    };
    for (const auto& c : cases) {
        AseUrl reference(c.first);
        EXPECT_TRUE(reference.resolve(base)) << c.first;
        EXPECT_EQ(c.second, reference.str()) << c.first;
    }
}

TEST(AseUrlTest, ResolvesTheSystemsOwnCases) {
    const struct {
        const char* reference;
        const char* base;
        const char* expected;
    } cases[] = {
        {"../c", "x://a/b/d/e", "x://a/b/c"},
        {"?y", "x://a/b?q", "x://a/b?y"},
        {"", "x://a/b?q#f", "x://a/b?q"},
        {"//o/p", "y://a/", "y://o/p"},
        {"/./m/../n", "x://a/b", "x://a/n"},
        // A full URL keeps its own scheme, whatever the base's.
        {"ftp://h/m", "x://a/", "ftp://h/m"},
        {"https://cdn/x", "http://a/b", "https://cdn/x"},
        {"http://cdn/x", "https://a/b", "http://cdn/x"},
        {"g", "x://a", "x://a/g"},
        {"x://h/a/./b/../c", "x://other/", "x://h/a/c"},
    };
    for (const auto& c : cases) {
        AseUrl reference(c.reference);
        EXPECT_TRUE(reference.resolve(AseUrl(c.base))) << c.reference;
        EXPECT_EQ(c.expected, reference.str()) << c.reference;
    }

    AseUrl reference("g");
    EXPECT_FALSE(reference.resolve(AseUrl("/a/b")));
    EXPECT_FALSE(reference.resolve(AseUrl("x://[bad")));
    EXPECT_EQ("g", reference.str());
}

TEST(AseUrlTest, DotSegmentsAndMerging) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/..", "/"},
        {"/.", "/"},
        {"a/..", "/"},
        {".", ""},
        {"../a", "a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, AseUrl::removeDotSegments(c.first)) << c.first;
    EXPECT_EQ("/g", AseUrl::mergePaths("", "g"));
    EXPECT_EQ("/a/g", AseUrl::mergePaths("/a/b", "g"));
    EXPECT_EQ("g", AseUrl::mergePaths("ab", "g"));
}

TEST(AseUrlTest, EditingKeepsTheOtherComponents) {
    AseUrl url("x://h:1/a/b?q#f");
    EXPECT_TRUE(url.setPath("/longer/path"));
    EXPECT_EQ("x://h:1/longer/path?q#f", url.str());
    EXPECT_EQ("q", url.getQuery());
    EXPECT_EQ("f", url.getFragment());

    EXPECT_TRUE(url.setScheme("https"));
    EXPECT_EQ("https://h:1/longer/path?q#f", url.str());
    EXPECT_EQ("h", url.getHost());
    EXPECT_EQ("1", url.getPortString());
    EXPECT_EQ("/longer/path", url.getPath());
    EXPECT_FALSE(url.setScheme("no way"));
    EXPECT_EQ("https", url.getScheme());

    AseUrl relative("p/q");
    EXPECT_TRUE(relative.setScheme("s"));
    EXPECT_EQ("s:p/q", relative.str());
    EXPECT_EQ("p/q", relative.getPath());

    AseUrl dots("x://h/a/../b/./c");
    EXPECT_TRUE(dots.normalizePath());
    EXPECT_EQ("x://h/b/c", dots.str());

    AseUrl invalid("x://h:70000/");
    EXPECT_FALSE(invalid.setPath("/p"));
    EXPECT_FALSE(invalid.setScheme("y"));
}

TEST(AseUrlTest, Equality) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"x://a/p#1", "x://a/p#2", true},
        {"x://u@a/p", "x://a/p", true},
        {"X://A/p", "x://a/p", true},
        {"http://a/p", "http://a:80/p", true},
        {"x://a/p", "x://a/P", false},
        {"x://a/p?q", "x://a/p", false},
        {"x://a:1/p", "x://a:2/p", false},
        {"x://[a]/p", "x://a/p", true},  // brackets are not compared
        {"mailto:x", "mailto:x", false},
        {"a/b", "a/b", false},
        {"/a/b", "/a/b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, AseUrl(c.a) == AseUrl(c.b)) << c.a << " " << c.b;
        EXPECT_EQ(!c.equal, AseUrl(c.a) != std::string(c.b)) << c.a << " " << c.b;
    }
}

TEST(AseUrlTest, OrderingServesAsMapKey) {
    const char* ascending[] = {"a://h/", "x://a:2/", "x://a:10/", "x://a:10/p", "x://a:10/p?q", "x://b/"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(AseUrl(ascending[i]) < AseUrl(ascending[i + 1])) << ascending[i];
        EXPECT_FALSE(AseUrl(ascending[i + 1]) < AseUrl(ascending[i])) << ascending[i];
    }
    const AseUrl one("x://a/p#1");
    const AseUrl two("x://a/p#2");
    EXPECT_FALSE(one < two);
    EXPECT_FALSE(two < one);
    EXPECT_TRUE(AseUrl("x://a") < AseUrl("x://a/"));  // no path before a path

    std::map<AseUrl, int> map;
    map[AseUrl("x://a/p#1")] = 1;
    map[AseUrl("X://A/p#2")] = 2;
    map[AseUrl("x://a/q")] = 3;
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(2, map[AseUrl("x://a/p")]);
    // An invalid URL never orders before or after anything.
    const AseUrl invalid("x://h:99999/");
    EXPECT_FALSE(invalid < one);
    EXPECT_FALSE(one < invalid);
}

TEST(AseUrlTest, OriginAndHostPort) {
    EXPECT_TRUE(AseUrl("http://h/a").sameOrigin(AseUrl("http://h:80/b")));
    EXPECT_FALSE(AseUrl("http://h/a").sameOrigin(AseUrl("https://h/a")));
    EXPECT_FALSE(AseUrl("http://h/a").sameOrigin(AseUrl("http://h:81/a")));
    EXPECT_FALSE(AseUrl("//h/a").sameOrigin(AseUrl("//h/a")));
    EXPECT_FALSE(AseUrl("mailto:a").sameOrigin(AseUrl("mailto:a")));

    const struct {
        const char* url;
        const char* host;
        int port;
        bool same;
    } cases[] = {
        {"http://Host/a", "HOST", 80, true}, {"http://h:8080/a", "h", 8080, true},
        {"http://h:8080/a", "h", 80, false}, {"https://h/a", "h", 443, true},
        {"https://h/a", "h", 80, false},     {"x://h/a", "h", 80, true},
        {"http://h/a", "g", 80, false},      {"http://[::1]:81/", "::1", 81, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, AseUrl(c.url).sameHostAndPort(c.host, c.port)) << c.url;
}

}  // namespace
}  // namespace net
}  // namespace quorvex
