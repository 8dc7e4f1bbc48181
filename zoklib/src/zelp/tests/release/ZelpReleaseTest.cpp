// Built as a release build: the engine speaks only TLS to the control
// server, whatever the plain-HTTP option and the system file say, and the
// server's parameters never name a test driver.
#include <gtest/gtest.h>

#include <string>

#include "../PlainPing.h"
#include "ControlServerPeer.h"
#include "JsonText.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpParameters.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {
namespace {

const char kProvisioning[] =
    "esn=ESN-RELEASE-0001\nauthenticationType=0\n"
    "kpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

class ZelpRelease : public ::testing::Test {
protected:
    void TearDown() override { Zelp::setPlainHttpOption(false); }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kProvisioning};
};

// Every setting that lets a debug build use plain HTTP, and a ping that
// asks for it against a plain listener named with "https": nothing reaches
// that listener as plain HTTP.
TEST_F(ZelpRelease, PlainHttpIsRefused) {
    Zelp::setPlainHttpOption(true);
    for (const char* value : {static_cast<const char*>(nullptr), "0", "false", "yes"}) {
        config::SystemData::Group streaming;
        if (value) streaming["disableUnsecureZelpUrl"] = value;
        lib.getSystemData()->setSystemFileGroup("streaming", streaming);
        EXPECT_FALSE(Zelp::isPlainHttpAllowed(*lib.getSystemData())) << (value ? value : "none");
    }

    test::ControlServerPeer server;
    ASSERT_TRUE(server.start());
    const int64_t plainPort =
        test::parseJson(server.command(R"({"op": "listen", "tls": false})"))["port"].integer();
    ASSERT_GT(plainPort, 0);
    lib.getSystemData()->setSystemFileGroup("streaming", config::SystemData::Group());
    std::string account;
    ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
    ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
    lib.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(plainPort));
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&lib));
    PlainPing ping(&lib);
    EmptyResponse answer(zelpNamespacePrefix(), &lib);
    engine.execute(ping, answer, 0);
    const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
    for (const base::Variant& entry : log["log"].array())
        EXPECT_NE(entry["scheme"].stringValue(), "http") << entry["name"].stringValue();
}

TEST_F(ZelpRelease, TheServersTestDriverAddressIsNotTaken) {
    ZelpParameters parameters(zelpNamespacePrefix());
    parameters.testDriverIpAddress.setValue("10.0.0.9");
    parameters.applyTo(lib);
    EXPECT_EQ("", lib.getSystemData()->getTestDriverIpAddress());
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
