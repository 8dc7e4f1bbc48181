// Built with NDEBUG: the option code as a release build runs it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Configuration.h"
#include "LogRecorder.h"
#include "TempDir.h"
#include "ZokLib.h"

namespace quorvex {
namespace {

// The option is still accepted, so configurations that carry it stay
// valid, but verification stays on and the refusal is logged.
TEST(ZokLibReleaseOptions, PeerVerificationStaysOnAndWarns) {
    test::TempDir data;
    base::Configuration::dataPath = data.path();
    test::ScopedRecordingSink log;
    const char* argv[] = {"zok", "--disable-ssl-peer-verification"};
    ZokLibConfiguration::sslPeerVerification = true;
    EXPECT_TRUE(ZokLib::checkConfiguration(2, argv, ZokLib::getOptions()));
    EXPECT_TRUE(ZokLibConfiguration::sslPeerVerification);
    EXPECT_NE(log->joined(TRACE_SSL).find("disable-ssl-peer-verification is ignored in release builds"),
              std::string::npos);
}

}  // namespace
}  // namespace quorvex
