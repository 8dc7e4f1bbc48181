// Received session messages: the peer (tests/peers/session_crypto.py) seals
// a plaintext and signs the message; the core checks the HMAC in constant
// time and opens the payload only when it matches.
#include "SessionMessage.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base64.h"
#include "CryptContext.h"
#include "EncryptionType.h"
#include "HexText.h"
#include "ProcessRunner.h"
#include "QuietListener.h"
#include "SessionPeer.h"
#include "TestPaths.h"
#include "TrelkError.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

using test_peer::Sealed;
using test_peer::secret;

// Counts the error events: a forged message must not raise any.
class ErrorCounter : public QuietListener {
public:
    void error(int32_t) override { ++errors; }
    int errors = 0;
};

class SessionMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxta::EncryptionType::resetAllowed();
        oxta::EncryptionType::initAllowed();
        context = CryptContext::create(std::vector<unsigned char>(secret().begin(), secret().end()));
        ASSERT_NE(nullptr, context);
        core.addListener(&errors);
    }

    // Never initialised: processing needs no running core.
    TrelkInternal core;
    ErrorCounter errors;
    std::shared_ptr<CryptContext> context;
};

TEST_F(SessionMessageTest, AMessageWithItsHmacOpens) {
    const std::string plaintext = "{\"action\":\"launch\",\"arg\":\"a+b/c=d\"}";
    const Sealed sealed = test_peer::seal(plaintext);
    std::string hmac = "stale", opened = "stale";
    EXPECT_EQ(TrelkError_OK,
              core.ProcessSessionMessage(context, sealed.message, sealed.hmac, sealed.payload, hmac, opened));
    EXPECT_EQ(sealed.hmac, hmac);
    EXPECT_EQ(plaintext, opened);
}

// Any change of the HMAC is a failure with the computed HMAC and nothing
// decrypted; a matching HMAC over a payload that does not decrypt is not.
TEST_F(SessionMessageTest, AnythingButTheHmacLeavesThePayloadClosed) {
    const Sealed sealed = test_peer::seal("secret plan");
    const std::string damaged = "QUJD" + sealed.payload.substr(4);
    std::string changed = sealed.hmac;
    changed[10] = changed[10] == 'A' ? 'B' : 'A';
    const struct {
        std::string hmac;
        int result;
    } cases[] = {
        {changed, TrelkError_HmacFailed},
        {sealed.hmac.substr(0, 43), TrelkError_HmacFailed},
        {sealed.hmac + "=", TrelkError_HmacFailed},
        {"", TrelkError_HmacFailed},
        {sealed.hmac, TrelkError_OK},
    };
    for (const auto& c : cases) {
        std::string hmac, opened = "stale";
        EXPECT_EQ(c.result,
                  core.ProcessSessionMessage(context, sealed.message, c.hmac, damaged, hmac, opened))
            << c.hmac;
        EXPECT_EQ(sealed.hmac, hmac);
        // The damaged payload never opens, matching HMAC or not.
        EXPECT_EQ("", opened) << c.hmac;
    }
    std::string hmac, opened;
    EXPECT_EQ(TrelkError_HmacFailed,
              core.ProcessSessionMessage(context, sealed.message, changed, sealed.payload, hmac, opened));
    EXPECT_EQ("", opened);
    EXPECT_EQ(0, errors.errors);
}

// The body template around its first placeholder, the HMAC line over the
// message template's own form, and the payload as the peer opens it.
TEST_F(SessionMessageTest, AnOutgoingMessageIsWhatThePeerVerifiesAndOpens) {
    const struct {
        const char* name;
        std::string body, message;
        std::string before, after;                // around the payload in the body
        std::string messageBefore, messageAfter;  // around the encoded payload
    } cases[] = {
        {"prefix and suffix", "type=msg&ciphertext=ciphertext&end=1", "ciphertext=ciphertext", "type=msg&",
         "&end=1", "", ""},
        {"second placeholder stays", "ciphertext=ciphertext&ciphertext=ciphertext",
         "m=1&ciphertext=ciphertext&ciphertext=ciphertext", "", "&ciphertext=ciphertext", "m=1&",
         "&ciphertext=ciphertext"},
        {"placeholder alone", "ciphertext=ciphertext", "ciphertext=ciphertext", "", "", "", ""},
    };
    // Long enough that the Base64 payload holds "+", "/" and "=" in some run;
    // the long one's payload is URL-encoded for its HMAC in several pieces.
    const std::string shortText =
        std::string("{\"key\":\"\xff\xfe\xfd\x00zero\"}", 18) + std::string(40, '?');
    std::string longText(5000, '\0');
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>(i * 131 + i / 7);
    bool sawEscapes = false;
    for (const std::string& plaintext : {shortText, longText})
        for (const auto& c : cases) {
            std::string outgoing;
            ASSERT_EQ(TrelkError_OK, buildSessionMessage(*context, c.body, c.message, plaintext, &outgoing))
                << c.name;
            const size_t hmacAt = outgoing.rfind("hmac=");
            ASSERT_NE(std::string::npos, hmacAt) << c.name;
            ASSERT_EQ("\r\n", outgoing.substr(outgoing.size() - 2)) << c.name;
            const std::string hmac = outgoing.substr(hmacAt + 5, outgoing.size() - hmacAt - 7);
            const std::string sent = outgoing.substr(0, hmacAt);
            ASSERT_EQ(0u, sent.find(c.before + "ciphertext=")) << c.name;
            ASSERT_EQ(c.after, sent.substr(sent.size() - c.after.size())) << c.name;
            const std::string payload =
                sent.substr(c.before.size() + 11, sent.size() - c.before.size() - 11 - c.after.size());
            EXPECT_EQ(test::hex(plaintext), test_peer::open(payload)) << c.name;
            const std::string encoded = test_peer::urlEncodedPayload(payload);
            sawEscapes = sawEscapes || encoded != payload;
            EXPECT_EQ(test_peer::hmacOf(c.messageBefore + "ciphertext=" + encoded + c.messageAfter), hmac)
                << c.name;
        }
    EXPECT_TRUE(sawEscapes) << "no payload held a character that needs escaping";
}

TEST_F(SessionMessageTest, ATemplateWithoutThePlaceholderSendsNothing) {
    const struct {
        std::string body, message;
    } cases[] = {
        {"ciphertext=cipher", "ciphertext=ciphertext"},
        {"ciphertext=ciphertext", "CIPHERTEXT=ciphertext"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string outgoing = "untouched";
        EXPECT_EQ(TrelkError_CiphertextInsertPos,
                  buildSessionMessage(*context, c.body, c.message, "plain", &outgoing))
            << c.body << " / " << c.message;
        EXPECT_EQ("untouched", outgoing);
    }
}

TEST_F(SessionMessageTest, NoContextIsABadCall) {
    std::string hmac = "x", opened = "y";
    EXPECT_EQ(TrelkError_BadCall, core.ProcessSessionMessage(nullptr, "m", "h", "c", hmac, opened));
    EXPECT_EQ("", hmac);
    EXPECT_EQ("", opened);
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
