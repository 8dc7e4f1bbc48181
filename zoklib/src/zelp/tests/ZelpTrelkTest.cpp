// Second-screen pairing and controller registration: the entities on their
// own, then a TV and a controller device registered at the python control
// server, which computes and checks the HMACs from the percent-encoded
// texts itself.
#include <gtest/gtest.h>

#include <sstream>

#include "ArchiveFactory.h"
#include "ControlServerPeer.h"
#include "OxtaContext.h"
#include "PingRequest.h"
#include "PublicKeyEntities.h"
#include "RegisterRequest.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "TrelkEntities.h"
#include "TrelkPairRequest.h"
#include "TrelkRegisterRequest.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpPayload.h"
#include "ZelpRegister.h"

namespace quorvex {
namespace zelp {
namespace {

std::string provisioning(const std::string& esn, const std::string& key) {
    return "esn=" + esn + "\nauthenticationType=0\nkpe=" + key + "\nkph=" + key + "\n";
}

// The preshared keys of the device library are process-wide, so both
// devices of a test have the same.
const char kDeviceKey[] = "AAECAwQFBgcICQoLDA0ODw==";
const char kDeviceKeyHex[] = "000102030405060708090a0b0c0d0e0f";

std::string write(const archiving::Entity& entity) {
    const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(zelpNamespacePrefix());
    archive->writeRecord(entity);
    return archive->getBuffer();
}

bool read(const std::string& text, archiving::Entity& entity) {
    return archiving::ArchiveFactory::createXmlInputArchive(zelpNamespacePrefix(), text)->readRecord(entity);
}

TEST(ZelpTrelkEntitiesTest, RequestBodies) {
    EXPECT_EQ(
        "<zelp:trelkpair><zelp:targetuuid>tv</zelp:targetuuid><zelp:controllerrequest>"
        "<zelp:cticket>CT&lt;1&gt;</zelp:cticket><zelp:pairdata><zelp:nonce>18446744073709551615</zelp:nonce>"
        "<zelp:controlleruuid>c</zelp:controlleruuid></zelp:pairdata><zelp:pairdatahmac>h</zelp:pairdatahmac>"
        "</zelp:controllerrequest></zelp:trelkpair>",
        write(TrelkPairBody(zelpNamespacePrefix(), "tv", "CT<1>", UINT64_MAX, "c", "h")));
    const std::string withoutKey =
        "<zelp:trelkregisterdata><zelp:controllerrequest><zelp:cticket>CT</zelp:cticket><zelp:registerdata>"
        "<zelp:action>regpairrequest</zelp:action><zelp:nonce>7</zelp:nonce><zelp:pin>1234</zelp:pin>"
        "</zelp:registerdata><zelp:registerdatahmac>h</zelp:registerdatahmac></zelp:controllerrequest>"
        "<zelp:pin>5678</zelp:pin></zelp:trelkregisterdata>";
    EXPECT_EQ(withoutKey,
              write(TrelkRegisterRequestBody(zelpNamespacePrefix(), "CT", 7, "1234", "5678", "h", nullptr)));
    const std::string withKey =
        write(TrelkRegisterRequestBody(zelpNamespacePrefix(), "CT", 7, "1234", "5678", "h",
                                       std::make_shared<ClientPublicKey>(zelpNamespacePrefix(), "KEY", "1")));
    EXPECT_EQ(0u, withKey.find(withoutKey.substr(0, withoutKey.size() - 28)));
    EXPECT_NE(std::string::npos,
              withKey.find("<zelp:pin>5678</zelp:pin><zelp:rc version=\"1\">KEY</zelp:rc>"));
}

class ZelpTrelkGrantTest : public ::testing::Test {
protected:
    std::shared_ptr<oxta::OxtaContext> context(test::ZelpLibStandIn& device) {
        return std::make_shared<oxta::OxtaContext>(device.getCryptoFactory(), std::string());
    }
    std::string secret(const std::shared_ptr<oxta::OxtaContext>& for_) {
        return "<zelp:targetsharedsecret>" +
               write(ZelpPayload(zelpNamespacePrefix(), for_, "<zelp:sharedsecret>S3</zelp:sharedsecret>",
                                 true, false)) +
               "</zelp:targetsharedsecret>";
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, provisioning("ESN-A", kDeviceKey)};
};

TEST_F(ZelpTrelkGrantTest, GrantForms) {
    const std::string error =
        "<zelp:controllererror><zelp:controllererrorcode>12</zelp:controllererrorcode>"
        "</zelp:controllererror>";
    const std::string data =
        "<zelp:grantdata><zelp:targetuserid>tu</zelp:targetuserid><zelp:nonce>9</zelp:nonce>"
        "<zelp:controllersharedsecret>css</zelp:controllersharedsecret><zelp:controlleruuid>cu"
        "</zelp:controlleruuid><zelp:targetuuid>tv</zelp:targetuuid><zelp:controlleruserid>cid"
        "</zelp:controlleruserid></zelp:grantdata>";
    const std::string hmac = "<zelp:grantdatahmac>HM</zelp:grantdatahmac>";
    struct Case {
        const char* what;
        std::string children;
        bool reads;
        bool controllerError;
    };
    const Case cases[] = {
        {"controller error", error, true, true},
        {"the error wins over a grant", secret(context(lib)) + data + error + hmac, true, true},
        {"grant, children in any order", hmac + data + secret(context(lib)), true, false},
        {"no HMAC", secret(context(lib)) + data, false, false},
        {"secret that does not decrypt",
         "<zelp:targetsharedsecret><zelp:payload compressed=\"false\" encrypted=\"true\">"
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v</zelp:payload></"
         "zelp:targetsharedsecret>" +
             data + hmac,
         false, false},
        {"secret in clear",
         "<zelp:targetsharedsecret><zelp:sharedsecret>S3</zelp:sharedsecret>"
         "</zelp:targetsharedsecret>" +
             data + hmac,
         false, false},
    };
    for (const Case& c : cases) {
        TrelkPairGrant grant(zelpNamespacePrefix());
        grant.targetSharedSecret.setSecurityContext(context(lib));
        ASSERT_EQ(c.reads, read("<zelp:trelkpairgrant>" + c.children + "</zelp:trelkpairgrant>", grant))
            << c.what;
        if (!c.reads) continue;
        TrelkGrantValues values;
        values.targetUuid = "untouched";
        EXPECT_EQ(c.controllerError, grant.hasControllerError()) << c.what;
        EXPECT_EQ(!c.controllerError, grant.getGrantData(values)) << c.what;
        if (c.controllerError) {
            EXPECT_EQ(12u, grant.getControllerErrorCode()) << c.what;
            EXPECT_EQ("untouched", values.targetUuid);
            continue;
        }
        EXPECT_EQ("S3", grant.targetSharedSecret.sharedSecret.getValue());
        EXPECT_EQ(9u, values.nonce);
        EXPECT_EQ("HM", values.grantDataHmac);
        EXPECT_EQ("tu", values.targetUserId);
        EXPECT_EQ("cid", values.controllerUserId);
        // Written back, the secret is plain.
        EXPECT_NE(std::string::npos, write(grant).find("<zelp:targetsharedsecret><zelp:sharedsecret>S3<"));
    }

    TrelkPairGrant fresh(zelpNamespacePrefix());
    TrelkGrantValues values;
    EXPECT_TRUE(fresh.hasControllerError());
    EXPECT_EQ(UINT64_MAX, fresh.getControllerErrorCode());
    EXPECT_FALSE(fresh.getGrantData(values));
}

TEST_F(ZelpTrelkGrantTest, PairDataHmacEndsAtAZeroByte) {
    const auto signer = context(lib);
    const std::string full = computePairDataHmac(signer, std::string("ab\0cd", 5), -1);
    EXPECT_FALSE(full.empty());
    EXPECT_EQ(full, computePairDataHmac(signer, "ab", -1));
    EXPECT_NE(full, computePairDataHmac(signer, "ab", 1));
    EXPECT_EQ("", computePairDataHmac(nullptr, "ab", 1));
}

// A TV and a controller, each registered to its own account at the server.
class ZelpTrelkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        join(tv, "ESN-TV", "tv-user", tvAccount);
        join(controller, "ESN-CTRL", "ctrl-user", controllerAccount);
    }

    // Makes the device known, and registered by e-mail to a new account.
    void join(test::ZelpLibStandIn& device, const std::string& esn, const std::string& user,
              std::string& account) {
        const std::string keyHex = kDeviceKeyHex;
        ASSERT_EQ(R"({"ok": true})", server.command(R"({"op": "device", "esn": ")" + esn + R"(", "kpe": ")" +
                                                    keyHex + R"(", "kph": ")" + keyHex + "\"}"));
        ASSERT_EQ(
            R"({"ok": true})",
            server.command(R"({"op": "account", "quorvexid": ")" + user + R"(", "securequorvexid": "s-)" +
                           user + R"(", "email": ")" + user + R"(@example.test", "password": "pw"})"));
        device.getSystemData()->setZelpUrl(server.url());
        ASSERT_TRUE(device.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(device.getDeviceAccounts()->selectAccount(account).ok());
        Zelp engine(std::make_shared<test::RecordingZelpHandler>(&device));
        std::shared_ptr<RegisterResponse> response;
        ASSERT_TRUE(EmailRegisterRequest::send(response, engine, user + "@example.test", "pw").ok());
    }
    std::string ticketOf(test::ZelpLibStandIn& device) {
        const std::vector<unsigned char> ticket = device.getSystemData()->getCTicket(std::string());
        return std::string(ticket.begin(), ticket.end());
    }
    std::shared_ptr<oxta::OxtaContext> contextOf(test::ZelpLibStandIn& device, const std::string& account) {
        return std::make_shared<oxta::OxtaContext>(device.getCryptoFactory(), account);
    }
    // What the server logged of the last exchange of a transaction.
    base::Variant lastTrelk(const std::string& name) {
        base::Variant last;
        const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].string() == name) last = entry["trelk"];
        return last;
    }
    ZVErr ping(test::ZelpLibStandIn& device) {
        Zelp engine(std::make_shared<test::RecordingZelpHandler>(&device));
        std::shared_ptr<ZelpResponse> response;
        return PingRequest::send(response, engine, std::string(), false);
    }

    test::TempDir tvDir, controllerDir;
    test::ZelpLibStandIn tv{tvDir, provisioning("ESN-TV", kDeviceKey)};
    test::ZelpLibStandIn controller{controllerDir, provisioning("ESN-CTRL", kDeviceKey)};
    std::string tvAccount, controllerAccount;
    test::ControlServerPeer server;
};

TEST_F(ZelpTrelkTest, PairingWithHmacsOfTheServer) {
    // Bytes outside the unreserved set are percent-encoded, and a nonce at
    // or above 2^63 is signed as a negative number but sent unsigned.
    const std::string uuid = "ctrl uuid \xC3\xA9!*'()~/+";
    const uint64_t nonce = (uint64_t(1) << 63) + 5;
    const std::string pairHmac =
        computePairDataHmac(contextOf(controller, controllerAccount), uuid, static_cast<int64_t>(nonce));
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&tv));

    TrelkPairRequest request(&tv, "tv-uuid", ticketOf(controller), nonce, uuid, pairHmac);
    std::shared_ptr<TrelkPairResponse> response;
    ASSERT_TRUE(request.execute(response, engine).ok());
    uint64_t code = 0;
    EXPECT_FALSE(response->getControllerError(code));
    TrelkGrantValues values;
    ASSERT_TRUE(response->getGrantData(values));
    const base::Variant logged = lastTrelk("trelkpair");
    EXPECT_EQ(logged["sharedsecret"].string(), response->getTargetSharedSecret());
    EXPECT_EQ(logged["grantdatahmac"].string(), values.grantDataHmac);
    EXPECT_EQ(nonce, values.nonce);
    EXPECT_EQ(uuid, values.controllerUuid);
    EXPECT_EQ("tv-uuid", values.targetUuid);
    EXPECT_EQ("ctrl-user", values.controllerUserId);
    EXPECT_EQ("tv-user", values.targetUserId);

    // The TV checks the grant with its own keys; an HMAC that differs in
    // letter case, or any value changed, fails.
    const std::shared_ptr<oxta::OxtaContext> tvContext = contextOf(tv, tvAccount);
    EXPECT_TRUE(verifyGrantDataHmac(values, tvContext));
    TrelkGrantValues changed = values;
    for (char& c : changed.grantDataHmac)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_FALSE(verifyGrantDataHmac(changed, tvContext));
    changed = values;
    changed.targetUserId += "x";
    EXPECT_FALSE(verifyGrantDataHmac(changed, tvContext));

    struct Refusal {
        std::string ticket;
        std::string hmac;
        uint64_t code;
    };
    const Refusal refusals[] = {
        {"CT-unknown", pairHmac, 2},
        // Signed by the TV, not the controller.
        {ticketOf(controller), computePairDataHmac(tvContext, uuid, static_cast<int64_t>(nonce)), 3},
    };
    for (const Refusal& r : refusals) {
        TrelkPairRequest refused(&tv, "tv-uuid", r.ticket, nonce, uuid, r.hmac);
        ASSERT_TRUE(refused.execute(response, engine).ok());
        EXPECT_TRUE(response->getControllerError(code));
        EXPECT_EQ(r.code, code);
        EXPECT_FALSE(response->getGrantData(values));
        EXPECT_EQ("", response->getTargetSharedSecret());
    }
}

TEST_F(ZelpTrelkTest, ControllerRegistration) {
    const std::string before = ticketOf(tv);
    ZelpRegister registration(&tv);
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&tv));
    std::shared_ptr<TrelkRegisterResponse> response;

    // A controller error leaves the TV's registration as it was.
    EXPECT_FALSE(registration.trelkActivate(response, "CT-unknown", 7, "1234", "5678", "h", engine).ok());
    uint64_t code = 0;
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->getControllerError(code));
    EXPECT_EQ(2u, code);
    EXPECT_EQ(before, ticketOf(tv));
    EXPECT_TRUE(tv.getSystemData()->isRegistered());
    EXPECT_TRUE(ping(tv).ok());

    ASSERT_TRUE(
        registration.trelkActivate(response, ticketOf(controller), -2, "1234", "5678", "rd-hmac", engine)
            .ok());
    EXPECT_FALSE(response->getControllerError(code));
    const base::Variant logged = lastTrelk("trelkregister");
    EXPECT_EQ("1234", logged["request"]["controllerpin"].string());
    EXPECT_EQ("5678", logged["request"]["pin"].string());
    EXPECT_EQ("rd-hmac", logged["request"]["registerdatahmac"].string());
    TrelkRegistrationValues values;
    response->getRegistrationData()->copyTo(values);
    EXPECT_EQ("ctrl-user", values.userId);
    EXPECT_EQ(uint64_t(-2), values.nonce);
    EXPECT_EQ(logged["registration"]["controllersharedsecret"].string(), values.controllerSharedSecret);
    EXPECT_EQ(logged["sharedsecret"].string(), response->getTargetSharedSecret());
    EXPECT_EQ(logged["registrationdatahmac"].string(), response->getGrantDataHmac());

    // The TV now holds the controller's account and its new keys verify.
    EXPECT_NE(before, ticketOf(tv));
    EXPECT_EQ("ctrl-user",
              test::parseJson(server.command(R"({"op": "state", "esn": "ESN-TV"})"))["account"].string());
    EXPECT_EQ("ctrl-user", tv.getSystemData()->getQuorvexId().first);
    EXPECT_TRUE(ping(tv).ok());
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
