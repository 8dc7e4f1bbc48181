// Received session messages: the peer (tests/peers/session_crypto.py) seals
// a plaintext and signs the message; the core checks the HMAC in constant
// time and opens the payload only when it matches.
#include "SessionMessage.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base64.h"
#include "CryptContext.h"
#include "EncryptionType.h"
#include "ProcessRunner.h"
#include "QuietListener.h"
#include "TestPaths.h"
#include "TrelkError.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

struct Sealed {
    std::string payload, message, hmac;
};

const std::string& secret() {
    static const std::string text =
        base::Base64::encode(std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP", 52));
    return text;
}

Sealed sealByPeer(const std::string& plaintext) {
    const test::CommandResult result = test::runCommand(
        {ZV_PYTHON3, test::sourcePath("tests/peers/session_crypto.py"), "seal", secret()}, plaintext);
    EXPECT_EQ(0, result.exitCode);
    Sealed sealed;
    std::vector<std::string*> fields{&sealed.payload, &sealed.message, &sealed.hmac};
    size_t start = 0;
    for (std::string* field : fields) {
        const size_t end = result.output.find('\n', start);
        *field = result.output.substr(start, end - start);
        start = end + 1;
    }
    return sealed;
}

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
    const Sealed sealed = sealByPeer(plaintext);
    std::string hmac = "stale", opened = "stale";
    EXPECT_EQ(TrelkError_OK,
              core.ProcessSessionMessage(context, sealed.message, sealed.hmac, sealed.payload, hmac, opened));
    EXPECT_EQ(sealed.hmac, hmac);
    EXPECT_EQ(plaintext, opened);
}

// Any change of the HMAC is a failure with the computed HMAC and nothing
// decrypted; a matching HMAC over a payload that does not decrypt is not.
TEST_F(SessionMessageTest, AnythingButTheHmacLeavesThePayloadClosed) {
    const Sealed sealed = sealByPeer("secret plan");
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

TEST_F(SessionMessageTest, NoContextIsABadCall) {
    std::string hmac = "x", opened = "y";
    EXPECT_EQ(TrelkError_BadCall, core.ProcessSessionMessage(nullptr, "m", "h", "c", hmac, opened));
    EXPECT_EQ("", hmac);
    EXPECT_EQ("", opened);
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
