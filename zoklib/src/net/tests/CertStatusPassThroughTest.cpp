// The certificate-status check as the library builds it until the
// revocation checker exists (the certificate-status folder's own tests put
// another check in its place).
#include <gtest/gtest.h>

#include "CertStatus.h"

namespace {

TEST(CertStatusPassThroughTest, ReturnsTheChainCheckOwnResult) {
    CertStatusCheckParams params;
    params.checkRevocation = 1;
    EXPECT_EQ(1, verifyCertificateStatus(1, nullptr, &params));
    EXPECT_EQ(0, params.status);
    EXPECT_EQ(0, verifyCertificateStatus(0, nullptr, &params));
    EXPECT_EQ(1, params.status);
}

}  // namespace
