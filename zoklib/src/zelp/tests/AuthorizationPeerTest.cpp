// The authorisation against the control server of tests/peers over verified
// TLS: the answer with its movie ticket nested in a payload of its own, and
// no way down to plain HTTP.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "AuthorizationRequest.h"
#include "AuthorizationResponse.h"
#include "BuildKind.h"
#include "ControlServerPeer.h"
#include "HeapUse.h"
#include "LogRecorder.h"
#include "PlainPing.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpRegister.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {
namespace {

const char kEsn[] = "ESN-AUTH-0001";
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";

class AuthorizationPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.serveCatalogue(kEsn, kKeyHex));
        lib.getSystemData()->setZelpUrl(server.url());
        std::string account;
        ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
        Zelp engine(handler());
        ASSERT_TRUE(registration->tokenActivate("QID-1", "SQID-1", engine).ok());
    }
    void TearDown() override { Zelp::setPlainHttpOption(false); }

    std::shared_ptr<test::RecordingZelpHandler> handler() {
        return std::make_shared<test::RecordingZelpHandler>(&lib);
    }
    ZVErr authorize(uint32_t movie, std::shared_ptr<AuthorizationResponse>& response) {
        Zelp engine(handler());
        AuthorizationRequest request(&lib, movie, {7, 8}, {0x6006}, {0xC002});
        return request.execute(response, engine);
    }
    std::vector<base::Variant> exchanges(const std::string& name) {
        std::vector<base::Variant> out;
        const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].stringValue() == name) out.push_back(entry);
        return out;
    }

    test::ControlServerPeer server;
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, std::string("esn=") + kEsn + "\nauthenticationType=0\nkpe=" + kKeyBase64 +
                                      "\nkph=" + kKeyBase64 + "\n"};
    const std::shared_ptr<ZelpRegister> registration = std::make_shared<ZelpRegister>(&lib);
};

TEST_F(AuthorizationPeerTest, NestedMovieTicketIsDecryptedWithTheAttemptsContext) {
    std::shared_ptr<AuthorizationResponse> response;
    ASSERT_TRUE(authorize(80002, response).ok());
    EXPECT_EQ(response->getMTicket()->getText(), "MT-nested");
    EXPECT_EQ(response->getMovieId(), 80002u);
    std::shared_ptr<ase::Manifest> manifest;
    EXPECT_TRUE(AuthorizationResponse::createManifest(*response, response->getMovieId(),
                                                      AuthorizationResponse::StreamLimits(), manifest)
                    .ok());
}

TEST_F(AuthorizationPeerTest, UnregisteredAccountSendsNothing) {
    std::string other;
    ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(other).ok());
    ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(other).ok());
    std::shared_ptr<AuthorizationResponse> response, kept = response;
    EXPECT_EQ(authorize(80001, response).code(), ZVErr_ZELP_RegistrationRequired);
    EXPECT_EQ(response, kept);
    EXPECT_TRUE(exchanges("authorization").empty());
}

// The control URL names the plain listener with "https": an engine that
// downgraded would reach it. With the plain-HTTP option on and no
// "disableUnsecureZelpUrl", the authorisation still speaks only TLS.
TEST_F(AuthorizationPeerTest, NeverOverPlainHttp) {
    const int64_t plainPort =
        test::parseJson(server.command(R"({"op": "listen", "tls": false})"))["port"].integer();
    ASSERT_GT(plainPort, 0);
    EXPECT_TRUE(lib.getSystemData()->getSystemFileGroup("streaming").count("disableUnsecureZelpUrl") == 0);
    Zelp::setPlainHttpOption(true);
    lib.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(plainPort));
    std::shared_ptr<AuthorizationResponse> response;
    EXPECT_FALSE(authorize(80001, response).ok());
    const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
    for (const base::Variant& entry : log["log"].array())
        EXPECT_NE(entry["port"].integer(), plainPort) << entry["name"].stringValue();
    // The same set-up lets a request that asks for plain HTTP through, in a
    // build that allows plain HTTP at all.
    if (base::kReleaseBuild) return;
    Zelp engine(handler());
    PlainPing ping(&lib);
    EmptyResponse answer(zelpNamespacePrefix(), &lib);
    engine.execute(ping, answer, 0);
    const std::vector<base::Variant> pings = exchanges("ping");
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings.back()["port"].integer(), plainPort);
    EXPECT_EQ(pings.back()["scheme"].stringValue(), "http");
}

// An answer whose payload holds 15 MiB of empty elements, inside the 16 MiB
// a payload may inflate to, is refused while it is read, before a tree of
// it is built (at some 190 bytes an element, that took 766 MB), and the
// engine's next authorisation is served as usual.
TEST_F(AuthorizationPeerTest, APayloadOfManyEmptyElementsIsRefusedWhileItIsRead) {
    ASSERT_EQ(R"({"ok": true})", server.command(R"({"op": "filler", "id": 80001, "count": 4000000})"));
    test::ScopedRecordingSink log;
    std::shared_ptr<AuthorizationResponse> response;
    ZVErr result;
    const test::HeapUse use = test::heapUseDuring([&] { result = authorize(80001, response); });
    EXPECT_FALSE(result.ok());
    EXPECT_NE(std::string::npos, log->joined(TRACE_ZELP).find("refused")) << log->joined(TRACE_ZELP);
    std::cout << "peak heap while authorising: " << use.peak / (1 << 20) << " MiB" << std::endl;
    // The answer's own copies: its 20 MiB of Base64 text, the payload's
    // bytes and its decrypted text.
    if (test::heapUseCounted()) {
        EXPECT_LT(use.peak, 200 << 20);
    }
    ASSERT_EQ(R"({"ok": true})", server.command(R"({"op": "filler", "id": 80001, "count": 0})"));
    ASSERT_TRUE(authorize(80001, response).ok());
    EXPECT_EQ(80001u, response->getMovieId());
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
