// Built as a release build: the network tools check their peers' names
// whatever "disable-ssl-peer-verification" says.
#include <gtest/gtest.h>

#include <string>

#include "../../../net/certstatus/tests/RevocationPki.h"
#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "Application.h"
#include "Configuration.h"
#include "IZokLib.h"
#include "NetTools.h"
#include "PublishedApplication.h"
#include "VirtualClock.h"

namespace quorvex {
namespace nettools {
namespace {

TEST(CurlManagerRelease, PeerNamesAreCheckedWithVerificationTurnedOff) {
    test::RevocationPki pki;
    ASSERT_TRUE(pki.start());
    // The application's trust anchor: its "ui-cert" file.
    base::Configuration::dataPath = pki.file("");
    AppConfiguration::uiCert = "file://" + pki.file("root.pem");
    test::VirtualClock clock{test::VirtualClock::START_MONO_MS, test::RevocationPki::systemMs()};
    test::PublishedApplication<application::Application> app;
    const auto get = [&pki](const char* leaf) {
        return NetTools().get("https://127.0.0.1:" + std::to_string(pki.tlsPort(leaf)) + "/", 8000, 10);
    };
    ZokLibConfiguration::sslPeerVerification = false;
    EXPECT_EQ(0, get("good"));
    // A good chain whose leaf names another address.
    EXPECT_NE(0, get("elsewhere"));
    ZokLibConfiguration::sslPeerVerification = true;
    appCertStatusShutdown();
}

}  // namespace
}  // namespace nettools
}  // namespace quorvex
