#include "HTTPZEQ.h"

#include <gtest/gtest.h>

#include <ctime>

#include "ProcessRunner.h"
#include "SeededOpenSSL.h"

namespace quorvex {
namespace application {
namespace http {
namespace {

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL);

const std::string kSecret = "0123456789abcdefghijklmnopqrstuv";

// Python's own HMAC, Base64 and quote with the same unreserved set.
std::string pythonSignature(const std::string& text, const std::string& secret) {
    const test::CommandResult result = test::runPython(
        "import base64, hashlib, hmac, sys, urllib.parse\n"
        "secret, text = sys.argv[1].encode(), sys.stdin.buffer.read()\n"
        "digest = hmac.new(secret, text, hashlib.sha1).digest()\n"
        "sys.stdout.write(urllib.parse.quote(base64.b64encode(digest).decode(), safe=\"!'()*-._~\"))\n",
        text, {secret});
    EXPECT_EQ(0, result.exitCode);
    return result.output;
}

TEST(HTTPZEQTest, SignatureEqualsPythonsHmacBase64AndQuote) {
    for (const std::string text : {"/p?ZEQ_Time=1", "/ipc?object=zoka&ZEQ_Time=1797000000", "", "\x01\xff"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(pythonSignature(text, kSecret), HTTPZEQ::signature(text, kSecret));
    }
}

TEST(HTTPZEQTest, SignedUrlsCarryTimeAndSignatureLast) {
    const struct {
        const char* url;
        const char* prefix;
    } cases[] = {{"/p", "/p?ZEQ_Time="}, {"/p?", "/p?ZEQ_Time="}, {"/p?a=1", "/p?a=1&ZEQ_Time="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string signedUrl = HTTPZEQ::signUrl(c.url, kSecret);
        ASSERT_EQ(0u, signedUrl.find(c.prefix));
        const size_t at = signedUrl.find("&ZEQ_Signature=");
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(pythonSignature(signedUrl.substr(0, at), kSecret), signedUrl.substr(at + 15));
        EXPECT_EQ(HTTPZEQ::Valid, HTTPZEQ::verifySignature(signedUrl, kSecret));
    }
    EXPECT_EQ("/p", HTTPZEQ::signUrl("/p", ""));
}

TEST(HTTPZEQTest, VerificationRefusals) {
    const long long now = 1800000000;
    const std::string good = "/ipc?ZEQ_Time=1800000000";
    const std::string signedGood = good + "&ZEQ_Signature=" + HTTPZEQ::signature(good, kSecret);
    const struct {
        std::string text;
        std::string secret;
        long long adjusted, system;
        int result;
    } cases[] = {
        {signedGood, kSecret, now, now, HTTPZEQ::Valid},
        {signedGood, kSecret, now + 5, now - 5, HTTPZEQ::Valid},
        {signedGood, kSecret, now + 6, now + 6, HTTPZEQ::OutsideWindow},
        {signedGood, kSecret, now + 100, now + 3, HTTPZEQ::Valid},
        {signedGood, "short", now, now, HTTPZEQ::SecretTooShort},
        {"/ipc?x=1", kSecret, now, now, HTTPZEQ::NoTime},
        {"/ipc?ZEQ_Time=1", kSecret, now, now, HTTPZEQ::NoTime},
        {good + "&x=1", kSecret, now, now, HTTPZEQ::NoSignature},
        {signedGood + "&x=1", kSecret, now, now, HTTPZEQ::NoSignature},
        {signedGood.substr(0, signedGood.size() - 1) + "A", kSecret, now, now, HTTPZEQ::BadSignature},
        {signedGood, kSecret + "x", now, now, HTTPZEQ::BadSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.result, HTTPZEQ::verifySignatureAt(c.text, c.secret, c.adjusted, c.system));
    }
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
