#include "SubtitleBuffer.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Base64.h"
#include "Digester.h"
#include "IAsyncHttpRequest.h"
#include "SubtitleLogContext.h"
#include "ZLib.h"
#include "ZVErrorCode.h"

using quorvex::ZVErr;
using quorvex::crypto::DigestAlgo;
using quorvex::crypto::Digester;
using quorvex::mediacontrol::SubtitleBuffer;
using quorvex::net::HttpHeaderList;
using quorvex::net::IAsyncHttpRequest;
using quorvex::net::MicroTime;

namespace {

// A response body handed out in scripted reads, as the client's
// non-blocking reads do: each step is some bytes and whether that read
// ends the body, or a failure code.
struct Step {
    std::string bytes;
    int result;  // 0 more to come, 1 end, negative failure
};

class ScriptedRequest : public IAsyncHttpRequest {
public:
    explicit ScriptedRequest(std::deque<Step> steps) : m_steps(std::move(steps)) {}
    uint32_t getRequestId() override { return 1; }
    int getMethod() override { return GET; }
    int getHttpVersion() override { return 1; }
    int getState() override { return 6; }
    int getProgress() override { return -1; }
    void setUserData(void*) override {}
    void* getUserData() override { return nullptr; }
    void getResponseHttpVersion(uint32_t& major, uint32_t& minor) override { major = minor = 1; }
    int getResponseCode() override { return 200; }
    std::string getResponseHeader(const std::string&) override { return std::string(); }
    HttpHeaderList getResponseHeaders() override { return HttpHeaderList(); }
    bool isChunked() override { return false; }
    int64_t getContentLength() override { return -1; }
    int64_t getBodyLength() override { return -1; }
    int discardResponseBody(uint32_t& total) override {
        total = 0;
        return 1;
    }
    const MicroTime& getRequestStartTime() override { return m_time; }
    const MicroTime& getResponseStartTime() override { return m_time; }

    int readResponseBody(uint8_t* buffer, uint32_t& length) override {
        ++reads;
        if (m_steps.empty()) {
            length = 0;
            return 0;
        }
        Step& step = m_steps.front();
        const uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(step.bytes.size()));
        memcpy(buffer, step.bytes.data(), count);
        length = count;
        step.bytes.erase(0, count);
        if (!step.bytes.empty()) return 0;
        const int result = step.result;
        m_steps.pop_front();
        return result;
    }

    int reads = 0;

private:
    std::deque<Step> m_steps;
    MicroTime m_time;
};

std::string sha256Base64(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return quorvex::base::Base64::encode(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

// Bytes that deflate hardly shrinks, so the compressed copy spans many
// 1024-byte windows.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

struct FillCase {
    const char* name;
    std::deque<Step> steps;
    std::string body;  // what the steps deliver in all
};

// Every way the end of a body can arrive yields a complete zlib stream of
// exactly the body, with the digest taken over the bytes as received.
TEST(SubtitleBufferTest, EveryEndingYieldsACompleteStreamOfTheBody) {
    const std::string text = "<tt><body><p begin=\"1s\" end=\"2s\">one</p></body></tt>";
    const std::string big = noise(5000, 7);
    const std::vector<FillCase> cases = {
        {"end with the last bytes", {{text.substr(0, 10), 0}, {text.substr(10), 1}}, text},
        {"end on an empty read", {{text, 0}, {"", 1}}, text},
        {"empty reads between pieces", {{"ab", 0}, {"", 0}, {"", 0}, {"cd", 1}}, "abcd"},
        {"empty body", {{"", 1}}, ""},
        {"body larger than a read", {{big, 1}}, big},
        {"incompressible body ending empty", {{big, 0}, {"", 1}}, big},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<ScriptedRequest>(c.steps);
        SubtitleBuffer buffer(std::make_shared<quorvex::zoklog::SubtitleLogContext>());
        buffer.digester = std::make_shared<Digester>(DigestAlgo::sha256());
        buffer.digester->init();
        buffer.expectedHash = sha256Base64(c.body);
        int waits = 0;
        ASSERT_TRUE(buffer
                        .fill(request,
                              [&] {
                                  ++waits;
                                  return true;
                              })
                        .ok());
        std::string inflated;
        ASSERT_TRUE(quorvex::base::ZLib::uncompress(inflated, buffer.compressed).ok());
        EXPECT_EQ(inflated, c.body);
        EXPECT_FALSE(buffer.logContext) << "the final report releases the log context";
        // Every empty read that does not end the body waits on the client.
        int emptyReads = 0;
        for (const Step& step : c.steps)
            if (step.bytes.empty() && step.result == 0) ++emptyReads;
        EXPECT_EQ(waits, emptyReads);
    }
}

// A body that compresses to exact multiples of the 1024-byte window: no
// window's output is lost at the boundary.
TEST(SubtitleBufferTest, WindowBoundariesLoseNothing) {
    for (size_t size : {1000u, 1024u, 2048u, 3072u, 20000u}) {
        SCOPED_TRACE(size);
        const std::string body = noise(size, static_cast<uint32_t>(size));
        std::deque<Step> steps;
        for (size_t at = 0; at < body.size(); at += 1024) steps.push_back({body.substr(at, 1024), 0});
        steps.push_back({"", 1});
        auto request = std::make_shared<ScriptedRequest>(steps);
        SubtitleBuffer buffer(nullptr);
        ASSERT_TRUE(buffer.fill(request, nullptr).ok());
        std::string inflated;
        ASSERT_TRUE(quorvex::base::ZLib::uncompress(inflated, buffer.compressed).ok());
        EXPECT_EQ(inflated, body);
    }
}

// The expected hash must be the exact Base64 of the digest: letter case,
// extra text and a shortened text all fail; blanks after it do not.
TEST(SubtitleBufferTest, HashCheckComparesTheDecodedDigestExactly) {
    const std::string body = "<tt><body><p>x</p></body></tt>";
    const std::string good = sha256Base64(body);
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string flipped = good;
    flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
    struct HashCase {
        const char* name;
        std::string expected;
        bool accepted;
    } cases[] = {
        {"exact", good, true},
        {"trailing blanks", good + " \t\r\n", true},
        {"upper-cased", upper, false},
        {"extended after the padding", good + "AAAA", false},
        {"extended with junk", good + "!", false},
        {"shortened", good.substr(0, good.size() - 4), false},
        {"one character changed", flipped, false},
        {"leading blank", " " + good, false},
        {"empty", "", false},
        {"sha-1 length", sha256Base64(body).substr(0, 28), false},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<ScriptedRequest>(std::deque<Step>{{body, 1}});
        SubtitleBuffer buffer(std::make_shared<quorvex::zoklog::SubtitleLogContext>());
        buffer.digester = std::make_shared<Digester>(DigestAlgo::sha256());
        buffer.digester->init();
        buffer.expectedHash = c.expected;
        const ZVErr result = buffer.fill(request, nullptr);
        if (c.accepted) {
            EXPECT_TRUE(result.ok()) << result.toString();
        } else {
            EXPECT_TRUE(result.contains(quorvex::ZVErr_MalformedData)) << result.toString();
            EXPECT_FALSE(buffer.logContext) << "a hash failure is the final report";
        }
    }
}

TEST(SubtitleBufferTest, FailuresAndAbortEndTheFill) {
    {
        SCOPED_TRACE("read failure carries the client's code");
        auto request = std::make_shared<ScriptedRequest>(std::deque<Step>{{"abc", 0}, {"", -60}});
        SubtitleBuffer buffer(std::make_shared<quorvex::zoklog::SubtitleLogContext>());
        const ZVErr result = buffer.fill(request, nullptr);
        EXPECT_TRUE(result.contains(quorvex::ZVErr_ASError)) << result.toString();
        EXPECT_FALSE(buffer.logContext);
    }
    {
        SCOPED_TRACE("abort while waiting for data");
        auto request = std::make_shared<ScriptedRequest>(std::deque<Step>{{"abc", 0}});
        SubtitleBuffer buffer(std::make_shared<quorvex::zoklog::SubtitleLogContext>());
        // The server sends nothing more; the abort comes during a wait.
        const ZVErr result = buffer.fill(request, [&] {
            buffer.aborted = true;
            return false;
        });
        EXPECT_TRUE(result.contains(quorvex::ZVErr_Aborted)) << result.toString();
        EXPECT_LE(request->reads, 2);
        EXPECT_TRUE(buffer.logContext) << "an abort makes no final report";
    }
    {
        SCOPED_TRACE("abort raised before the fill");
        auto request = std::make_shared<ScriptedRequest>(std::deque<Step>{{noise(10000, 3), 1}});
        SubtitleBuffer buffer(nullptr);
        buffer.aborted = true;
        EXPECT_TRUE(buffer.fill(request, nullptr).contains(quorvex::ZVErr_Aborted));
        EXPECT_EQ(request->reads, 1);
    }
    {
        SCOPED_TRACE("time up while waiting for data");
        auto request = std::make_shared<ScriptedRequest>(std::deque<Step>{{"abc", 0}});
        SubtitleBuffer buffer(std::make_shared<quorvex::zoklog::SubtitleLogContext>());
        const ZVErr result = buffer.fill(request, [] { return false; });
        EXPECT_TRUE(result.contains(quorvex::ZVErr_TimedOut)) << result.toString();
        EXPECT_FALSE(buffer.logContext);
    }
}

}  // namespace
