// The cookie jar: Set-Cookie parsing, matching and serializing, the stored
// form, and the coalesced writes on a real UI loop; against the scripted
// HTTP peer, cookies set before the device knows the time.
#include "CookieManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "NetworkTestHost.h"
#include "NetworkTestRequest.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "Time.h"
#include "WaitFor.h"
#include "ZLib.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using Cookies = NetworkManager::CookieManager;

class CookieManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::setWallClock();
        NetworkHost::set(host);
    }
    void TearDown() override {
        host->stopLoop();
        NetworkHost::set(nullptr);
    }

    // The one cookie of the jar (a null value when there is not exactly one).
    base::Variant only() {
        base::Variant jar = cookies->jar();
        return jar.size() == 1 ? jar[size_t(0)] : base::Variant();
    }

    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<Cookies> cookies = std::make_shared<Cookies>();
};

TEST_F(CookieManagerTest, ParsesSetCookieHeaders) {
    struct Case {
        const char* url;
        std::string header;
        bool changed;
        const char* value;
        const char* domain;
        const char* path;
        bool secure;
        bool http;
    };
    const std::string big(Cookies::kMaxCookieBytes, 'v');
    const Case cases[] = {
        // Everything after the first "=" is the value (Base64 padding, tokens).
        {"http://www.example.com/a", "a=b=c; Path=/", true, "b=c", "www.example.com", "/", false, false},
        {"http://www.example.com/a", "t=YWJj==; Path=/x", true, "YWJj==", "www.example.com", "/x", false,
         false},
        {"http://www.example.com/a", "s=1; SECURE", true, "1", "www.example.com", "/", true, false},
        {"http://www.example.com/a", "s=1; secureness", true, "1", "www.example.com", "/", true, false},
        {"http://www.example.com/a", "s=1;  httponly ", true, "1", "www.example.com", "/", false, true},
        {"http://www.example.com/a", "p=1; Pathological", true, "1", "www.example.com", "/", false, false},
        {"http://www.example.com/a", "d=1; Domain=.example.com", true, "1", ".example.com", "/", false,
         false},
        {"http://a.b.example.com/", "d=1; Domain=b.example.com", true, "1", "b.example.com", "/", false,
         false},
        // Deletions of cookies that do not exist change nothing.
        {"http://www.example.com/a", "a; Path=/", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", "a=; Path=/", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", "=v", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", ";;", false, nullptr, nullptr, nullptr, false, false},
        // Domains with too few dots, of other sites, or public suffixes.
        {"http://www.example.com/a", "d=1; Domain=example.com", false, nullptr, nullptr, nullptr, false,
         false},
        {"http://www.example.com/a", "d=1; Domain=com", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", "d=1; Domain=.other.com", false, nullptr, nullptr, nullptr, false,
         false},
        {"http://www.example.co.uk/", "d=1; Domain=.co.uk", false, nullptr, nullptr, nullptr, false, false},
        {"http://me.github.io/", "d=1; Domain=.github.io", false, nullptr, nullptr, nullptr, false, false},
        // Over the size floor of RFC 6265.
        {"http://www.example.com/a", "big=" + big, false, nullptr, nullptr, nullptr, false, false},
        // An address is no domain: only the address itself may be named.
        {"http://127.0.0.1/", "d=1; Domain=0.0.1", false, nullptr, nullptr, nullptr, false, false},
        {"http://192.168.1.20/", "d=1; Domain=168.1.20", false, nullptr, nullptr, nullptr, false, false},
        {"http://192.168.1.20/", "d=1; Domain=192.168.1.20", true, "1", "192.168.1.20", "/", false, false},
        // Line breaks and other control characters would split the header
        // the cookie goes out in.
        {"http://www.example.com/a", "a=b\r\nX-Injected: 1", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", "a=b; Path=/\n", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", std::string("a=b\0c", 5), false, nullptr, nullptr, nullptr, false,
         false},
        {"http://www.example.com/a", "a=b\x7f", false, nullptr, nullptr, nullptr, false, false},
        {"http://www.example.com/a", "a=b;\tPath=/", true, "b", "www.example.com", "/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        cookies->restore("");
        EXPECT_EQ(c.changed, cookies->parseSetCookie(c.url, c.header));
        if (!c.changed) {
            EXPECT_EQ(0u, cookies->jar().size());
            continue;
        }
        const base::Variant cookie = only();
        EXPECT_EQ(c.value, cookie["value"].string());
        EXPECT_EQ(c.domain, cookie["domain"].string());
        EXPECT_EQ(c.path, cookie["path"].string());
        EXPECT_EQ(c.secure, cookie["secure"].boolean());
        EXPECT_EQ(c.http, cookie["http"].boolean());
        EXPECT_TRUE(cookie["expires"].isNull());
    }
}

TEST_F(CookieManagerTest, ExpiryFromMaxAgeWinsOverExpiresAndPastDatesDelete) {
    const std::string url = "http://www.example.com/";
    const long long now = static_cast<long long>(base::Time::now().ms() / 1000);
    for (const char* header : {"m=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
                               "m=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=60"}) {
        SCOPED_TRACE(header);
        cookies->restore("");
        ASSERT_TRUE(cookies->parseSetCookie(url, header));
        EXPECT_NEAR(now + 60, only()["expires"].integer(), 2);
    }
    // An expiry in the past removes the stored cookie of the same identity.
    EXPECT_TRUE(cookies->parseSetCookie(url, "m=2; Expires=Thu, 01 Jan 1970 00:00:01 GMT"));
    EXPECT_EQ(0u, cookies->jar().size());
    // Zero and negative ages end the cookie too (a negative one is no
    // endless cookie).
    for (const char* header : {"z=1; Max-Age=0", "z=1; Max-Age=-1"}) {
        ASSERT_TRUE(cookies->parseSetCookie(url, "z=1"));
        EXPECT_TRUE(cookies->parseSetCookie(url, header)) << header;
        EXPECT_EQ(0u, cookies->jar().size()) << header;
    }
    // An unreadable date leaves a session cookie rather than a deletion.
    EXPECT_TRUE(cookies->parseSetCookie(url, "u=1; Expires=someday"));
    EXPECT_TRUE(only()["expires"].isNull());
}

TEST_F(CookieManagerTest, ResettingReplacesValueFlagsAndExpiry) {
    const std::string url = "https://www.example.com/";
    const long long now = static_cast<long long>(base::Time::now().ms() / 1000);
    ASSERT_TRUE(cookies->parseSetCookie(url, "a=1; Secure; Max-Age=60"));
    EXPECT_EQ(1, host->cookieWrites.load());  // a new cookie is written at once
    // The same cookie again (same value, flags and expiry): no change.
    const std::string expires =
        base::Time(static_cast<uint64_t>(only()["expires"].integer()) * 1000).rfc1123();
    EXPECT_FALSE(cookies->parseSetCookie(url, "a=1; Secure; Expires=" + expires));
    EXPECT_FALSE(cookies->writePending());
    // A new value and a new lifetime: the server renews the cookie.
    ASSERT_TRUE(cookies->parseSetCookie(url, "a=2; Max-Age=7200; Secure"));
    EXPECT_EQ("2", only()["value"].string());
    EXPECT_NEAR(now + 7200, only()["expires"].integer(), 2);
    // Changes wait for the write timer.
    EXPECT_EQ(1, host->cookieWrites.load());
    EXPECT_TRUE(cookies->writePending());
}

TEST_F(CookieManagerTest, SerializesMatchingCookiesInJarOrder) {
    const struct {
        const char* url;
        const char* header;
    } jar[] = {
        {"http://www.example.com/", "root=r"},
        {"http://www.example.com/a", "dir=d; Path=/a"},
        {"http://www.example.com/", "slash=s; Path=/a/"},
        {"https://www.example.com/", "sec=x; Secure"},
        {"http://www.example.com/", "script=h; HttpOnly"},
        {"http://www.example.com/", "wide=w; Domain=.example.com"},
        {"http://www.example.com/", "gone=g; Max-Age=1"},
    };
    host->localBackend = "www.example.com:9080";
    for (const auto& entry : jar)
        ASSERT_TRUE(cookies->parseSetCookie(entry.url, entry.header)) << entry.header;

    const struct {
        const char* url;
        bool forHttp;
        const char* expected;
    } cases[] = {
        {"http://www.example.com/", true, "root=r; script=h; wide=w; gone=g"},
        // Paths match on "/" boundaries: /a covers /a and /a/x, not /ab.
        {"http://www.example.com/a", true, "root=r; dir=d; script=h; wide=w; gone=g"},
        {"http://www.example.com/a/x", true, "root=r; dir=d; slash=s; script=h; wide=w; gone=g"},
        {"http://www.example.com/ab", true, "root=r; script=h; wide=w; gone=g"},
        {"https://www.example.com/", true, "root=r; sec=x; script=h; wide=w; gone=g"},
        {"https://www.example.com/", false, "root=r; sec=x; wide=w; gone=g"},
        {"http://www.example.com:9080/", true, "root=r; sec=x; script=h; wide=w; gone=g"},
        {"http://example.com/", true, "wide=w"},
        {"http://sub.example.com/", true, "wide=w"},
        // A cookie set without a domain goes to its own host alone.
        {"http://evil.www.example.com/", true, "wide=w"},
        {"http://badexample.com/", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, cookies->serialize(c.url, c.forHttp)) << c.url;

    // Expired cookies leave the jar when they are next serialized.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ("root=r; script=h; wide=w", cookies->serialize("http://www.example.com/", true));
    EXPECT_EQ(6u, cookies->jar().size());
}

TEST_F(CookieManagerTest, StoredFormSurvivesARestartWithoutSessionCookies) {
    const std::string url = "http://www.example.com/";
    ASSERT_TRUE(cookies->parseSetCookie(url, "session=s"));
    ASSERT_TRUE(cookies->parseSetCookie(url, "keep=k; Max-Age=3600"));
    cookies->writeCookies();
    const std::string stored = host->storedCookies();
    ASSERT_EQ("CKS", stored.substr(0, 3));
    // The stored form is the zlib stream of the jar's JSON text.
    std::string json;
    ASSERT_TRUE(base::ZLib::uncompress(json, stored.substr(3)).ok());
    EXPECT_NE(std::string::npos, json.find("\"session\""));

    auto restarted = std::make_shared<Cookies>();
    const int announcements = host->cookieAnnouncements.load();
    restarted->restore(stored);
    EXPECT_EQ("keep=k", restarted->serialize(url, true));
    EXPECT_EQ(announcements + 1, host->cookieAnnouncements.load());

    // Stored texts that are not ours, or that do not inflate to a list,
    // leave the jar as it is.
    for (const std::string& bad :
         {std::string("xyz"), std::string("CK"), std::string("CKSnot zlib"), "CKS" + [] {
              std::string out;
              base::ZLib::compress(out, "{\"a\":1}");
              return out;
          }()}) {
        restarted->restore(bad);
        EXPECT_EQ("keep=k", restarted->serialize(url, true));
    }
    restarted->restore("");
    EXPECT_EQ("", restarted->serialize(url, true));
}

TEST_F(CookieManagerTest, HostOnlyCookiesAndAddressesMatchTheirHostAloneAcrossARestart) {
    const struct {
        const char* url;
        const char* header;
    } jar[] = {
        {"http://www.example.com/", "host=h; Max-Age=3600"},
        {"http://www.example.com/", "named=n; Domain=www.example.com; Max-Age=3600"},
        {"http://127.0.0.1/", "ip=i; Max-Age=3600"},
        {"http://127.0.0.1/", "ipd=d; Domain=127.0.0.1; Max-Age=3600"},
        {"http://[::1]/", "six=6; Max-Age=3600"},
    };
    for (const auto& entry : jar)
        ASSERT_TRUE(cookies->parseSetCookie(entry.url, entry.header)) << entry.header;
    // The stored form says which cookies were set without a domain.
    std::vector<std::string> hostOnly;
    const base::Variant stored = cookies->jar();
    for (const base::Variant& cookie : stored.array())
        if (cookie["hostOnly"].boolean()) hostOnly.push_back(cookie["name"].string());
    EXPECT_EQ((std::vector<std::string>{"host", "ip", "six"}), hostOnly);
    cookies->writeCookies();
    auto restarted = std::make_shared<Cookies>();
    restarted->restore(host->storedCookies());

    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://www.example.com/", "host=h; named=n"},
        {"http://evil.www.example.com/", "named=n"},
        {"http://127.0.0.1/", "ip=i; ipd=d"},
        {"http://10.0.0.1/", ""},
        {"http://1.127.0.0.1/", ""},
        {"http://[::1]/", "six=6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, cookies->serialize(c.url, true)) << c.url;
        EXPECT_EQ(c.expected, restarted->serialize(c.url, true)) << c.url << " after the restart";
    }
}

TEST_F(CookieManagerTest, JarsStoredBeforeTheHostOnlyFlagStillLoad) {
    // Such a jar knows no "hostOnly": its cookies match by domain as they
    // did. A domain that names part of an address matches no address.
    const long long later = static_cast<long long>(base::Time::now().ms() / 1000) + 3600;
    base::Variant::Array old;
    for (const char* domain : {"www.example.com", "0.0.1"}) {
        base::Variant cookie;
        cookie["name"] = base::Variant(std::string("c") + domain);
        cookie["value"] = base::Variant("v");
        cookie["domain"] = base::Variant(domain);
        cookie["path"] = base::Variant("/");
        cookie["expires"] = base::Variant(later);
        old.push_back(cookie);
    }
    std::string compressed;
    ASSERT_TRUE(base::ZLib::compress(compressed, base::Variant(old).toString()).ok());
    cookies->restore("CKS" + compressed);
    EXPECT_EQ(2u, cookies->jar().size());
    EXPECT_EQ("cwww.example.com=v", cookies->serialize("http://www.example.com/", true));
    EXPECT_EQ("cwww.example.com=v", cookies->serialize("http://sub.www.example.com/", true));
    EXPECT_EQ("", cookies->serialize("http://127.0.0.1/", true));
    EXPECT_EQ("", cookies->serialize("http://10.0.0.1/", true));
}

TEST_F(CookieManagerTest, JarStaysWithinItsBounds) {
    for (size_t i = 0; i < Cookies::kMaxCookiesPerDomain + 5; ++i) {
        ASSERT_TRUE(cookies->parseSetCookie("http://www.example.com/", "c" + std::to_string(i) + "=1"));
    }
    EXPECT_EQ(Cookies::kMaxCookiesPerDomain, cookies->jar().size());
    // The oldest made room.
    EXPECT_EQ("c5", cookies->jar()[size_t(0)]["name"].string());
}

TEST_F(CookieManagerTest, ChangesAreWrittenOnceByTheTimerWhenAnimationsRest) {
    const std::string url = "http://www.example.com/";
    ASSERT_TRUE(cookies->parseSetCookie(url, "a=1"));
    ASSERT_EQ(1, host->cookieWrites.load());
    host->animationIdle = false;
    for (int i = 2; i < 12; ++i) ASSERT_TRUE(cookies->parseSetCookie(url, "a=" + std::to_string(i)));
    // The first firing finds animations running and writes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(Cookies::kWriteDelayMs + 400));
    EXPECT_EQ(1, host->cookieWrites.load());
    EXPECT_TRUE(cookies->writePending());
    host->animationIdle = true;
    // The next firing writes; a loaded machine may run it late.
    EXPECT_TRUE(
        quorvex::test::waitFor([&] { return host->cookieWrites.load() == 2 && !cookies->writePending(); }));
    EXPECT_EQ(2, host->cookieWrites.load());
    EXPECT_FALSE(cookies->writePending());
    auto restarted = std::make_shared<Cookies>();
    restarted->restore(host->storedCookies());
    // A session cookie does not survive; what was written is the latest jar.
    EXPECT_EQ("", restarted->serialize(url, true));
    EXPECT_EQ("a=11", cookies->serialize(url, true));
}

// A device boots with its clock at its earliest date and learns the time
// from the service later. At the start the hub's "serverTime" (its own
// clock, at that date) comes back and sets the clock, which then runs on
// from there. A cookie whose lifetime came as Max-Age before the service's
// time keeps the age it has left when the clock steps: a year's cookie set
// at first boot still goes out once the time is known, and is stored to
// expire a year from then.
class CookieClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Time::resetServerTimeOffset();
        base::Time::setCurrentTime(base::Time::EARLIEST);
        NetworkHost::set(host);
        NetworkManager::setInstance(manager);
        ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"), {}));
        origin = "http://127.0.0.1:" + std::to_string(peer.port());
    }
    void TearDown() override {
        manager->shutdown();
        host->stopLoop();
        NetworkManager::setInstance(nullptr);
        NetworkHost::set(nullptr);
        test::setWallClock();
    }
    // The status of a fetch of the URL.
    int32_t load(const std::string& url) {
        auto request = std::make_shared<test::RecordingRequest>(url);
        host->runOnUi([&] { manager->fetch(request); });
        EXPECT_TRUE(request->waitFinished()) << url;
        return request->last().status;
    }

    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager = std::make_shared<NetworkManager>();
    quorvex::test::PeerProcess peer;
    std::string origin;
};

TEST_F(CookieClockTest, AMaxAgeCookieSetBeforeTheTimeIsKnownKeepsItsAge) {
    // The clock runs on from the earliest date.
    ASSERT_TRUE(quorvex::test::waitFor([] { return base::Time::now() > base::Time::EARLIEST; }));
    ASSERT_EQ(200, load(origin + "/headers?Set-Cookie=year%3D1%3B%20Max-Age%3D31536000"));
    // The service's time arrives.
    test::setWallClock();
    const uint64_t known = base::Time::now().ms() / 1000;
    ASSERT_EQ(200, load(origin + "/headers"));
    std::istringstream log(peer.command("{\"op\": \"log\"}"));
    const base::Variant requests = base::Variant::fromJSON(log)["log"];
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("year=1", requests[size_t(1)]["headers"]["Cookie"].string());
    const base::Variant jar = manager->cookieManager()->jar();
    ASSERT_EQ(1u, jar.size());
    const uint64_t expires = static_cast<uint64_t>(jar[size_t(0)]["expires"].integer());
    EXPECT_LE(known + 31536000 - 60, expires);
    EXPECT_GE(known + 31536000, expires);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
