// Media control end to end: mc-auth (facade, engine, manifest cache,
// control-protocol engine, play-data persistor, a playback reporter per
// open) against the python control server with its authorisation
// catalogue. Two titles are prefetched, a third is opened with its first
// authorisation cut by a connection reset, played and closed, then a
// prefetched one is opened from the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControlServerTest.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

const uint32_t kA = 80001;
const uint32_t kB = 80002;
const uint32_t kC = 10;

bool has(const base::Variant& line, const std::string& key) {
    return line.map().count(key) != 0;
}

class McAuthTest : public test::ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        provision("authenticationType=0\nkpe=" + base64OfHex(kKpe) + "\nkph=" + base64OfHex(kKph) +
                  "\nvideoProfiles=2,3,4,5,6,7,8,10,11\naudioProfiles=0x6001,0x6002\n");
        ASSERT_EQ(peer(R"({"op": "device", "esn": ")" + std::string(kEsn) + R"(", "kpe": ")" + kKpe +
                       R"(", "kph": ")" + kKph + R"("})"),
                  R"({"ok": true})");
        ASSERT_EQ(peer(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1"})"),
                  R"({"ok": true})");
        ASSERT_TRUE(json(peer(R"({"op": "catalogue", "path": ")" +
                              quorvex::test::testDataPath("authorize_catalogue.json") +
                              R"(", "media": "http://media"})"))["ok"]
                        .boolValue());
        ASSERT_TRUE(device.start({quorvex::test::programPath("mc-auth"), provisioning, caPath, url}));
    }

    // Runs one command; the lines it printed, its reply last.
    std::vector<base::Variant> send(const std::string& command, int timeoutMs = 30000) {
        std::vector<base::Variant> out;
        for (std::string line = device.command(command, timeoutMs); !line.empty();
             line = device.readLine(timeoutMs)) {
            out.push_back(json(line));
            all.push_back(out.back());
            if (has(out.back(), "reply")) break;
        }
        return out;
    }
    std::string result(const std::vector<base::Variant>& lines) {
        return lines.empty() ? "none" : lines.back()["result"].stringValue();
    }
    size_t authorizations(uint32_t movie) {
        size_t n = 0;
        for (const base::Variant& entry : exchanges())
            if (entry["name"].stringValue() == "authorization" &&
                static_cast<uint32_t>(entry["authorization"]["movieid"].integerValue()) == movie)
                ++n;
        return n;
    }
    // Authorisations the server reset before reading them.
    size_t resetAuthorizations() {
        size_t n = 0;
        for (const base::Variant& entry : exchanges())
            n += entry["name"].stringValue() == "authorization" && entry["fault"].stringValue() == "reset"
                     ? 1
                     : 0;
        return n;
    }
    size_t exchangesNamed(const std::string& name) {
        size_t n = 0;
        for (const base::Variant& entry : exchanges()) n += entry["name"].stringValue() == name ? 1 : 0;
        return n;
    }
    // The exchanges as "name error" lines, for failure messages.
    std::string exchangeSummary() {
        std::string text;
        for (const base::Variant& entry : exchanges())
            text += entry["name"].stringValue() + " " + entry["error"].toString() + "\n";
        return text;
    }
    std::vector<base::Variant> records(const std::string& type) {
        std::vector<base::Variant> found;
        for (const base::Variant& line : all)
            if (has(line, "record") && line["record"].stringValue() == type) found.push_back(line["tags"]);
        return found;
    }

    test::PeerProcess device;
    std::vector<base::Variant> all;
};

TEST_F(McAuthTest, PrefetchRetryPlayAndCacheHit) {
    EXPECT_EQ("0x00000001", result(send("cache-type 1")));
    EXPECT_EQ("0x00000001", result(send("schedule " + std::to_string(kB) + " " + std::to_string(kC))));
    ASSERT_EQ("0x00000001", result(send("wait-cached 2", 40000))) << exchangeSummary();

    ASSERT_EQ(peer(R"({"op": "inject", "name": "authorization", "fault": {"kind": "reset"}, "times": 1})"),
              R"({"ok": true, "pending": 1})");
    const std::vector<base::Variant> opened = send("open " + std::to_string(kA) + " 1");
    ASSERT_EQ("0x00000001", result(opened));
    EXPECT_GE(opened.back()["ms"].integerValue(), 1000);
    EXPECT_EQ("0x00000001", result(send("play 0")));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // some played time
    for (const char* command : {"pause", "unpause", "skip 20000", "stop"})
        EXPECT_EQ("0x00000001", result(send(command))) << command;
    send("close");
    ASSERT_EQ("0x00000001", result(send("open " + std::to_string(kB) + " 2")));
    EXPECT_EQ("0x00000001", result(send("play 0")));
    send("stop");
    send("close");

    // The reset of the first attempt reaches no listener.
    for (const base::Variant& line : all) {
        if (has(line, "event")) {
            EXPECT_NE(0u, line["event"].stringValue().find("error")) << line.toString();
        }
    }

    // A's first attempt was reset before the server read which title it named.
    EXPECT_EQ(1u, resetAuthorizations());
    EXPECT_EQ(1u, authorizations(kA));
    EXPECT_EQ(1u, authorizations(kB));
    EXPECT_EQ(1u, authorizations(kC));
    EXPECT_GE(exchangesNamed("playdata"), 1u);

    const std::vector<base::Variant> starts = records("startplay");
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ(std::to_string(kA), starts[0]["mid"].stringValue());
    EXPECT_TRUE(has(starts[0], "zelpat"));
    EXPECT_EQ("false", starts[0]["cachehit"].stringValue());
    EXPECT_EQ(std::to_string(kB), starts[1]["mid"].stringValue());
    EXPECT_TRUE(has(starts[1], "zelpactualat"));
    EXPECT_TRUE(has(starts[1], "manifestage"));
    EXPECT_EQ("true", starts[1]["cachehit"].stringValue());
    const std::vector<base::Variant> ends = records("endplay");
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ("stopped", ends[0]["endreason"].stringValue());
}

}  // namespace
}  // namespace quorvex
