// The script object keeps pairing secrets and session plaintexts out of
// every log line that quotes a request or an answer.
#include "TrelkBridge.h"

#include <gtest/gtest.h>

#include "SecretMembers.h"

namespace quorvex {
namespace zeq {
namespace {

TEST(TrelkBridgeTest, SecretsAndPlaintextsAreMaskedInLogs) {
    TrelkBridge bridge;
    base::Variant::StringMap request{
        {"sharedSecret", base::Variant("c2VjcmV0")},
        {"args", base::Variant(base::Variant::StringMap{{"plaintext", base::Variant("launch the thing")}})},
        {"xid", base::Variant(7)}};
    const std::string logged = SecretMembers::maskedJson(base::Variant(request));
    EXPECT_EQ(std::string::npos, logged.find("c2VjcmV0")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("launch the thing")) << logged;
    EXPECT_NE(std::string::npos, logged.find("\"xid\":7")) << logged;
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
