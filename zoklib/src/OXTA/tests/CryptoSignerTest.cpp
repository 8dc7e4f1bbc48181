// The request signers against independent references: python's hmac for
// "X-HMAC", the openssl command line for "X-PKSignature".
#include "CryptoSigner.h"

#include <gtest/gtest.h>

#include "Base64.h"
#include "FixedResponseStream.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestCredentials.h"

namespace quorvex {
namespace crypto {
namespace {

using oxta::testing::fromHex;
using oxta::testing::hex;
using Headers = test::FixedResponseStream::Headers;

const std::vector<unsigned char> kHmacKey =
    fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const HeaderList kHeaders = {{"X-ESN", "ESN-0001"}, {"X-AuthenticationType", "PSK"}};

// Base64 of HMAC-SHA256, computed by python.
std::string pythonHmac(const std::vector<unsigned char>& key, const std::string& data) {
    const test::CommandResult result = test::runCommand(
        {ZV_PYTHON3, "-c",
         "import sys, hmac, hashlib, base64; "
         "sys.stdout.write(base64.b64encode(hmac.new(bytes.fromhex(sys.argv[1]), sys.stdin.buffer.read(), "
         "hashlib.sha256).digest()).decode())",
         hex(key)},
        data);
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

std::vector<std::string> signedLines(ICryptoSigner& signer, const std::string& body, int expected = 0) {
    net::IHttpStream::Request request;
    request.headers.push_back("Content-Type: text/xml");
    EXPECT_EQ(signer.signRequest(body, request), expected);
    return request.headers;
}

TEST(CryptoSignerTest, HmacSignerWritesTheHeadersInOrderThenThePythonHmac) {
    CryptoSignerHmac signer(kHeaders, kHmacKey);
    for (const std::string& body : {std::string(), std::string("<request/>"), std::string(70000, 'x')}) {
        const std::vector<std::string> lines = signedLines(signer, body);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Content-Type: text/xml");
        EXPECT_EQ(lines[1], "X-ESN: ESN-0001");
        EXPECT_EQ(lines[2], "X-AuthenticationType: PSK");
        EXPECT_EQ(lines[3], "X-HMAC: " + pythonHmac(kHmacKey, body));
        EXPECT_EQ(lines[3].size(), 8u + 44u);
    }
    std::string output = "old";
    EXPECT_EQ(signer.sign(output, "data"), 0);
    EXPECT_EQ(output, pythonHmac(kHmacKey, "data"));
}

TEST(CryptoSignerTest, HmacResponseCheckTable) {
    const std::string body = "<response>ok</response>";
    const std::string good = pythonHmac(kHmacKey, body);
    std::string oneByteOff = good;
    oneByteOff[5] = oneByteOff[5] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        Headers headers;
        int expected;
    };
    const Case cases[] = {
        {"no header", {{"Content-Type", "text/xml"}}, 1},
        {"valid", {{"X-HMAC", good}}, 0},
        {"any letter case of the name", {{"x-hmac", good}}, 0},
        {"one byte differs", {{"X-HMAC", oneByteOff}}, 2},
        {"one byte more", {{"X-HMAC", good + "="}}, 2},
        {"one byte less", {{"X-HMAC", good.substr(0, good.size() - 1)}}, 2},
        {"empty value", {{"X-HMAC", ""}}, 2},
        {"only the first value counts", {{"X-HMAC", oneByteOff}, {"X-HMAC", good}}, 2},
        {"a wrong second value is never read", {{"X-HMAC", good}, {"X-HMAC", oneByteOff}}, 0},
    };
    CryptoSignerHmac signer(kHeaders, kHmacKey);
    for (const Case& c : cases) {
        test::FixedResponseStream stream(c.headers, body);
        EXPECT_EQ(signer.verifyResponse(body, stream), c.expected) << c.what;
    }
    test::FixedResponseStream stream({{"X-HMAC", good}});
    EXPECT_EQ(signer.verifyResponse(body + " ", stream), 2) << "tampered body";
}

TEST(CryptoSignerTest, PublicKeySignatureIsByteIdenticalToOpensslDgst) {
    const oxta::testing::KeyPair& key = oxta::testing::rsaKey(2048);
    test::TempDir dir;
    const std::string keyPath = dir.write("key.pem", key.privatePem);
    CryptoSignerPK signer({{"X-ESN", "ESN-0002"}, {"X-AuthenticationType", "X509"}}, key.privatePem);
    for (const std::string& body :
         {std::string(), std::string("<request>signed</request>"), std::string(5000, 'q')}) {
        const std::vector<std::string> lines = signedLines(signer, body);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "X-ESN: ESN-0002");
        EXPECT_EQ(lines[2], "X-AuthenticationType: X509");
        const std::string prefix = "X-PKSignature: ";
        ASSERT_EQ(lines[3].compare(0, prefix.size(), prefix), 0) << lines[3];
        const std::string record = base::Base64::decode(lines[3].substr(prefix.size()));
        // The record: version 1, the 256-byte signature's length determinant
        // (0x81 0x00), the signature.
        ASSERT_EQ(record.size(), 3u + 256u);
        EXPECT_EQ(hex(record.substr(0, 3)), "018100");
        const test::CommandResult openssl =
            test::runCommand({"openssl", "dgst", "-sha1", "-sign", keyPath}, body);
        ASSERT_EQ(openssl.exitCode, 0);
        EXPECT_EQ(hex(record.substr(3)), hex(openssl.output));
    }
    std::string output = "untouched";
    EXPECT_EQ(signer.sign(output, "data"), 0);
    EXPECT_EQ(output, "untouched");
    test::FixedResponseStream unsignedResponse;
    EXPECT_EQ(signer.verifyResponse("anything", unsignedResponse), 0);
}

TEST(CryptoSignerTest, PublicKeySignerWithoutAUsableKeyAnswers3AfterTheHeaderLines) {
    for (const std::string& pem :
         {std::string(), std::string("not a key"), oxta::testing::ecKey().privatePem}) {
        CryptoSignerPK signer(kHeaders, pem);
        const std::vector<std::string> lines = signedLines(signer, "body", 3);
        EXPECT_EQ(lines, (std::vector<std::string>{"Content-Type: text/xml", "X-ESN: ESN-0001",
                                                   "X-AuthenticationType: PSK"}));
    }
}

TEST(CryptoSignerTest, EccLinkSignerAddsTheTwoPlaceholderLines) {
    CryptoSignerECCLink bare(HeaderList{});
    EXPECT_EQ(signedLines(bare, "body"),
              (std::vector<std::string>{"Content-Type: text/xml", "X-ECCLinkSignature: dummy-signature",
                                        "X-ECCLinkCertificate: dummy-certificate"}));
    CryptoSignerECCLink signer({{"X-ESN", "E"}, {"X-AuthenticationType", "ECCLink"}});
    EXPECT_EQ(signedLines(signer, "body").size(), 5u);
    std::string output = "untouched";
    EXPECT_EQ(signer.sign(output, "data"), 0);
    EXPECT_EQ(output, "untouched");
    test::FixedResponseStream response;
    EXPECT_EQ(signer.verifyResponse("anything", response), 0);
}

// A ticket or an ESN with a line break would smuggle header lines into the
// request: the whole list is refused and nothing is written.
TEST(CryptoSignerTest, HeaderValuesWithLineBreaksOrNulAreRefused) {
    const std::string values[] = {"T\r\nX-Admin: yes", "T\nX", "T\rX", std::string("T\0X", 3)};
    for (const std::string& value : values) {
        const HeaderList headers = {{"X-ESN", "E"}, {"X-CTicket", value}};
        CryptoSignerHmac hmac(headers, kHmacKey);
        CryptoSignerPK pk(headers, oxta::testing::rsaKey(1024).privatePem);
        CryptoSignerECCLink ecc(headers);
        for (ICryptoSigner* signer : {static_cast<ICryptoSigner*>(&hmac), static_cast<ICryptoSigner*>(&pk),
                                      static_cast<ICryptoSigner*>(&ecc)})
            EXPECT_EQ(signedLines(*signer, "body", 3), std::vector<std::string>{"Content-Type: text/xml"});
    }
    CryptoSignerHmac badName({{"X-A\r\nB", "v"}}, kHmacKey);
    EXPECT_EQ(signedLines(badName, "body", 3).size(), 1u);
}

}  // namespace
}  // namespace crypto
}  // namespace quorvex
