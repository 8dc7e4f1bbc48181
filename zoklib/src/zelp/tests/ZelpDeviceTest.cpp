// The device transactions against the control server of tests/peers
// (written from the wire format) over verified TLS: the device's identity
// pair, the trust store, NAS verification, provisioning by identity type and
// the credential check, each checked in the server's log.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppTrustStoreRequest.h"
#include "ArchiveFactory.h"
#include "Base64.h"
#include "CheckerZelpHandler.h"
#include "ControlServerPeer.h"
#include "DHPubKey.h"
#include "DeviceQuorvexIDRequest.h"
#include "KeyExchange.h"
#include "NASVerifyRequest.h"
#include "PingRequest.h"
#include "ProcessRunner.h"
#include "ProvisionRequest.h"
#include "Provisioning.h"
#include "ReadWriteLock.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpRegister.h"

namespace quorvex {
namespace zelp {
namespace {

using test::stackNames;
const auto json = test::parseJson;
typedef config::SystemData::TextPair TextPair;

const char kDeviceEsn[] = "ESN-DEVICE-0001";
const char kDeviceKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kPsk[] = "authenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The request's body: what follows its header.
std::string body(const base::Variant& entry) {
    const std::string document = entry["document"].stringValue();
    const size_t at = document.find("</zelp:header>");
    return at == std::string::npos ? std::string() : document.substr(at + 14);
}

class RecordingDeactivations : public IRegister::DeactivateListener {
public:
    void deactivated(const std::string& account) override { accounts.push_back(account); }
    std::vector<std::string> accounts;
};

class ZelpDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_EQ(R"({"ok": true})", peer(std::string(R"({"op": "device", "esn": ")") + kDeviceEsn +
                                          R"(", "kpe": ")" + kDeviceKeyHex + R"(", "kph": ")" + kDeviceKeyHex + R"("})"));
        for (const char* n : {"1", "2"}) {
            ASSERT_EQ(R"({"ok": true})",
                      peer(std::string(R"({"op": "account", "quorvexid": "QID-)") + n +
                           R"(", "securequorvexid": "SQID-)" + n + R"(", "email": "viewer)" + n +
                           R"(@b.test", "password": "pw"})"));
        }
    }

    // A new device of the identity ("name=value" lines) in a folder of its
    // own, pointed at the server.
    void device(const std::string& identity) {
        registration.reset();
        lib.reset();
        folder = std::make_unique<test::TempDir>();
        lib = std::make_unique<test::ZelpLibStandIn>(*folder, std::string("esn=") + kDeviceEsn + "\n" + identity);
        registration = std::make_shared<ZelpRegister>(lib.get());
        lib->setRegister(registration);
        data().setZelpUrl(server.url());
    }
    // A key and a certificate of it for the common name, made now, as
    // <folder>/<name>.key and .pem: the path without the extension.
    std::string makeCertificate(const std::string& name, const std::string& commonName) {
        const std::string path = certificates.path() + "/" + name;
        EXPECT_EQ(0, test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       path + ".key", "-out", path + ".pem", "-subj", "/CN=" + commonName,
                                       "-days", "2"})
                         .exitCode);
        return path;
    }
    // A certificate identity for the ESN or another name.
    std::string certificateIdentity(const std::string& commonName = kDeviceEsn) {
        const std::string path = makeCertificate(commonName, commonName);
        return "authenticationType=2\nx509Certificate=" + path + ".pem\nx509PrivateKey=" + path + ".key\n";
    }
    // An NP-ticket identity: the test tickets are the DER of a certificate
    // of the ticket's key for the ESN, which the server checks.
    std::string npTicketIdentity() {
        const std::string path = makeCertificate("np", kDeviceEsn);
        EXPECT_EQ(0, test::runCommand(
                         {"openssl", "x509", "-in", path + ".pem", "-outform", "DER", "-out", path + ".der"})
                         .exitCode);
        std::string ticket;
        EXPECT_TRUE(platform::readWholeFile(path + ".der", ticket));
        return "authenticationType=4\nnpTicket=" + base::Base64::encode(ticket) +
               "\nnpTicketPrivateKey=" + path + ".key\n";
    }
    // A new account, selected.
    std::string addAccount() {
        std::string key;
        EXPECT_TRUE(lib->getDeviceAccounts()->createAccount(key).ok());
        EXPECT_TRUE(lib->getDeviceAccounts()->selectAccount(key).ok());
        return key;
    }
    std::shared_ptr<test::RecordingZelpHandler> handler() {
        return std::make_shared<test::RecordingZelpHandler>(lib.get());
    }
    ZVErr emailActivate(const std::string& email = "viewer1@b.test") {
        Zelp engine(handler());
        return registration->emailActivate(email, "pw", engine);
    }
    ZVErr ping() {
        Zelp engine(handler());
        std::shared_ptr<ZelpResponse> response;
        return PingRequest::send(response, engine, std::string(), false);
    }

    std::string peer(const std::string& command) { return server.command(command); }
    std::vector<base::Variant> exchanges() { return json(peer(R"({"op": "log"})"))["log"].array(); }
    base::Variant lastExchange() {
        const std::vector<base::Variant> log = exchanges();
        return log.empty() ? base::Variant() : log.back();
    }
    // The transaction names of the exchanges from the index on.
    std::string names(size_t from = 0) {
        std::string all;
        const std::vector<base::Variant> log = exchanges();
        for (size_t i = from; i < log.size(); ++i)
            all += (all.empty() ? "" : " ") + log[i]["name"].stringValue();
        return all;
    }
    void inject(const std::string& name, const std::string& fault) {
        ASSERT_TRUE(json(peer(R"({"op": "inject", "name": ")" + name + R"(", "fault": )" + fault + "}"))["ok"]
                        .boolValue())
            << fault;
    }
    void waitStalled(int count) {
        ASSERT_EQ(
            count,
            json(peer(R"({"op": "wait", "stalled": )" + std::to_string(count) + "}"))["stalled"].integer());
    }
    config::SystemData& data() { return *lib->getSystemData(); }

    test::ControlServerPeer server;
    test::TempDir certificates;
    std::unique_ptr<test::TempDir> folder;
    std::unique_ptr<test::ZelpLibStandIn> lib;
    std::shared_ptr<ZelpRegister> registration;
};

// The device's own pair: asked with the device's keys while a registered
// account is selected, and kept as the ID cookie; a refused answer leaves
// the cookie as it was.
TEST_F(ZelpDeviceTest, DeviceIdentityPair) {
    device(kPsk);
    addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate()));
    const TextPair account = data().getQuorvexIdCookie();
    Zelp engine(handler());
    ASSERT_EQ("OK", stackNames(registration->getDeviceTokens(engine)));
    const base::Variant entry = lastExchange();
    EXPECT_EQ("devicequorvexid", entry["name"].stringValue());
    EXPECT_TRUE(entry["verified"].boolean());
    EXPECT_EQ("PSK", entry["auth"].stringValue());
    EXPECT_TRUE(entry["ticket"].isNull());
    EXPECT_EQ("<zelp:devicequorvexid/></zelp:request>", body(entry));
    const TextPair pair(entry["deviceid"][size_t(0)].stringValue(),
                        entry["deviceid"][size_t(1)].stringValue());
    EXPECT_EQ(0u, pair.first.find("DQ-"));
    EXPECT_EQ(pair, data().getQuorvexIdCookie());
    EXPECT_NE(account, pair);
    // The account's own identity is not the device's.
    EXPECT_EQ(TextPair("QID-1", "SQID-1"), data().getQuorvexId());

    data().setQuorvexIdCookie(account);
    inject("devicequorvexid", R"({"kind": "servererror", "actionid": 1})");
    EXPECT_EQ("ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed",
              stackNames(registration->getDeviceTokens(engine)));
    EXPECT_EQ(account, data().getQuorvexIdCookie());
}

// The first request has no "currenthash" and stores the store that comes
// back; the next names it, gets an empty store and keeps its own, also
// after a restart.
TEST_F(ZelpDeviceTest, TrustStoreRoundTrip) {
    device(kPsk);
    const std::string account = addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate()));
    std::string hash;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            lib->restart();
            data().setZelpUrl(server.url());
            ASSERT_TRUE(lib->getDeviceAccounts()->selectAccount(account).ok());
        }
        Zelp engine(handler());
        std::shared_ptr<AppTrustStoreResponse> response;
        ASSERT_EQ("OK", stackNames(AppTrustStoreRequest::send(response, engine, std::string())));
        const base::Variant entry = lastExchange();
        EXPECT_EQ("apptruststore", entry["name"].stringValue());
        EXPECT_EQ("CTicket", entry["auth"].stringValue());
        const base::Variant& logged = entry["apptruststore"];
        if (round == 0) {
            EXPECT_TRUE(logged["currenthash"].isNull());
            EXPECT_EQ(0u, body(entry).find("<zelp:apptruststore><zelp:appid>"));
            EXPECT_NE(std::string::npos, body(entry).find("</zelp:sessionid></zelp:apptruststore>"));
            EXPECT_EQ(logged["sent"].stringValue(), data().readAppTrustStore());
            EXPECT_EQ(logged["sent"].stringValue(), response->getTrustStore());
            hash = data().getAppTrustStore();
            EXPECT_FALSE(hash.empty());
        } else {
            EXPECT_EQ(hash, logged["currenthash"].stringValue());
            EXPECT_EQ("", logged["sent"].stringValue());
            EXPECT_EQ(hash, data().getAppTrustStore());
            EXPECT_FALSE(data().readAppTrustStore().empty());
        }
    }
}

// The token goes out byte for byte, on a device without any account; a
// token that XML cannot carry unchanged is not sent at all.
TEST_F(ZelpDeviceTest, NasVerificationTable) {
    device(kPsk);
    struct Case {
        const char* what;
        std::string token;
        const char* result;
        bool sent;
    };
    const Case cases[] = {
        {"accepted", "NAS-OK-1", "OK", true},
        {"markup and non-ASCII text", "NAS-OK <&>\"' \xc3\xa9\xe2\x82\xac\t\n", "OK", true},
        {"refused", "NAS-BAD", "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed", true},
        {"empty", "", "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed", true},
        {"carriage return", "NAS-OK\r\n", "ZVErr_BadParameter ZVErr_ZELP_RequestFailed", false},
        {"control byte", std::string("NAS-OK\x01", 7), "ZVErr_BadParameter ZVErr_ZELP_RequestFailed", false},
        {"NUL byte", std::string("NAS-OK\0x", 8), "ZVErr_BadParameter ZVErr_ZELP_RequestFailed", false},
        {"not UTF-8", "NAS-OK\xff", "ZVErr_BadParameter ZVErr_ZELP_RequestFailed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data().setNasVerifyData(std::vector<unsigned char>(c.token.begin(), c.token.end()));
        const size_t before = exchanges().size();
        Zelp engine(handler());
        std::shared_ptr<EmptyResponse> response;
        EXPECT_EQ(c.result, stackNames(NASVerifyRequest::send(response, engine)));
        const std::vector<base::Variant> log = exchanges();
        ASSERT_EQ(before + (c.sent ? 1 : 0), log.size());
        if (!c.sent) continue;
        EXPECT_EQ("nasverify", log.back()["name"].stringValue());
        EXPECT_EQ("PSK", log.back()["auth"].stringValue());
        EXPECT_EQ(c.token, log.back()["nastoken"].stringValue());
    }
}

// Each identity type provisions in its own form before it registers; the
// registration then goes out under the provisioned keys, and its own keys
// are what the next ping is signed with.
TEST_F(ZelpDeviceTest, ProvisioningByIdentityType) {
    struct Case {
        const char* what;
        std::string identity;
        const char* names;      // of the registration's exchanges
        const char* auth;       // of the provisioning
        const char* provision;  // its body, up to the key
    };
    const Case cases[] = {
        {"pre-shared keys", kPsk, "register", "", ""},
        {"certificate", certificateIdentity(), "x509provision register", "X509",
         "<zelp:x509provision><zelp:provisiondata><zelp:rc version=\"1\">"},
        {"ECC link", "authenticationType=3\n", "ecclinkprovision register", "ECCLink",
         "<zelp:ecclinkprovision><zelp:ecclinkprovisiondata><zelp:rc version=\"1\">"},
        {"NP ticket", npTicketIdentity(), "npticketprovision register", "NPTicket",
         "<zelp:npticketprovision><zelp:provisiondata><zelp:rc version=\"1\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device(c.identity);
        addAccount();
        const size_t before = exchanges().size();
        ASSERT_EQ("OK", stackNames(emailActivate()));
        EXPECT_EQ(c.names, names(before));
        const std::vector<base::Variant> log = exchanges();
        for (size_t i = before; i < log.size(); ++i) {
            EXPECT_TRUE(log[i]["verified"].boolean()) << i;
            EXPECT_TRUE(log[i]["error"].isNull()) << log[i]["error"].stringValue();
            EXPECT_EQ("https", log[i]["scheme"].stringValue());
        }
        if (*c.auth) {
            const base::Variant& provisioning = log[before];
            EXPECT_EQ(c.auth, provisioning["auth"].stringValue());
            EXPECT_EQ(0u, body(provisioning).find(c.provision)) << body(provisioning);
            // The keys come from the service's answer: the registration is
            // signed and encrypted with them.
            EXPECT_EQ("PSK", log.back()["auth"].stringValue());
            EXPECT_NE(std::string::npos, log.back()["payload"].stringValue().find("viewer1@b.test"));
        }
        EXPECT_TRUE(data().isRegistered());
        ASSERT_EQ("OK", stackNames(ping()));
        EXPECT_EQ("CTicket", lastExchange()["auth"].stringValue());
    }

    // An NP-ticket device without a ticket cannot sign: nothing is sent.
    device("authenticationType=4\n");
    addAccount();
    const size_t before = exchanges().size();
    EXPECT_NE("OK", stackNames(emailActivate()));
    EXPECT_EQ(before, exchanges().size());
}

// A provisioning that fails in any way leaves the account its ticket and
// keys: the next ping still goes out with them. A certificate of another
// name is refused by the service; an http control URL is refused before
// anything is sent.
TEST_F(ZelpDeviceTest, FailedProvisioningKeepsTheCredentials) {
    device(certificateIdentity());
    addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate()));
    const std::vector<unsigned char> ticket = data().getCTicket(std::string());
    struct Case {
        const char* what;
        const char* fault;  // on the provisioning, or "" for none
        const char* first;  // the bottom code of the result
    };
    const Case cases[] = {
        {"refused", R"({"kind": "servererror", "actionid": 1})", "ZVErr_ZELP_RequestFailed"},
        {"reset", R"({"kind": "reset"})", "ZVErr_CurlError"},
        {"status 404", R"({"kind": "status", "status": 404})", "ZVErr_HTTPErrorCode"},
        {"not well-formed", R"({"kind": "malformed"})", "ZVErr_ZELP_RequestFailed"},
        {"plain http", "", "ZVErr_NotAllowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.fault) inject("x509provision", c.fault);
        if (!*c.fault) data().setZelpUrl("http" + server.url().substr(5));
        const size_t before = exchanges().size();
        const std::string result = stackNames(emailActivate());
        EXPECT_EQ(0u, result.find(c.first)) << result;
        EXPECT_EQ(*c.fault ? "x509provision" : "", names(before));
        data().setZelpUrl(server.url());
        EXPECT_EQ(ticket, data().getCTicket(std::string()));
        ASSERT_EQ("OK", stackNames(ping()));
        EXPECT_EQ(text(ticket), lastExchange()["ticket"].stringValue());
    }

    // A certificate that is not the device's.
    device(certificateIdentity("ESN-SOMEONE-ELSE"));
    addAccount();
    EXPECT_EQ("ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed", stackNames(emailActivate()));
    EXPECT_EQ("certificate of ['ESN-SOMEONE-ELSE']", lastExchange()["error"].stringValue());
    EXPECT_FALSE(data().isRegistered());
}

// Two provisioning runs on two threads: the second reaches the service only
// once the first has ended.
TEST_F(ZelpDeviceTest, ProvisioningRunsDoNotOverlap) {
    device(certificateIdentity());
    addAccount();
    inject("x509provision", R"({"kind": "stall"})");
    auto provision = [this] {
        Zelp engine(handler());
        std::shared_ptr<ProvisionResponse> response;
        return stackNames(X509ProvisionRequest::send(response, engine));
    };
    std::future<std::string> first = std::async(std::launch::async, provision);
    waitStalled(1);
    std::future<std::string> second = std::async(std::launch::async, provision);
    EXPECT_EQ(1, json(peer(R"({"op": "wait", "stalled": 2, "timeout": 1})"))["stalled"].integer());
    EXPECT_EQ(0u, exchanges().size());
    EXPECT_EQ(1, json(peer(R"({"op": "release"})"))["released"].integer());
    EXPECT_EQ("OK", first.get());
    EXPECT_EQ("OK", second.get());
    EXPECT_EQ("x509provision x509provision", names());
}

// Every account is checked on its own engine: the registered one is
// renewed, the one without a ticket registered again by its identity, the
// one with neither skipped. The service's request to delete the first
// account's credentials reaches the listener, and nothing is deleted.
TEST_F(ZelpDeviceTest, CredentialCheck) {
    device(kPsk);
    const std::string withdrawn = addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate()));
    const std::vector<unsigned char> ticket = data().getCTicket(withdrawn);
    const std::string lapsed = addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate("viewer2@b.test")));
    registration->deactivate();
    ASSERT_FALSE(data().hasCTicket(lapsed));
    addAccount();  // neither ticket nor identity
    ASSERT_TRUE(lib->getDeviceAccounts()->selectAccount(withdrawn).ok());

    inject("authenticationrenewal", R"({"kind": "servererror", "actionid": 8, "code": 2002})");
    const size_t before = exchanges().size();
    RecordingDeactivations listener;
    EXPECT_EQ(ZVErr_OK, registration->checkCredentials(&listener).code());
    EXPECT_EQ(std::vector<std::string>{withdrawn}, listener.accounts);
    EXPECT_EQ("authenticationrenewal register", names(before));
    const std::vector<base::Variant> log = exchanges();
    EXPECT_EQ(text(ticket), log[before]["ticket"].stringValue());
    EXPECT_NE(std::string::npos, log[before + 1]["payload"].stringValue().find("QID-2"));
    EXPECT_EQ(ticket, data().getCTicket(withdrawn));
    EXPECT_TRUE(data().isRegistered());
    EXPECT_TRUE(data().hasCTicket(lapsed));
    EXPECT_EQ("OK", stackNames(ping()));
}

// While a checked account's renewal waits on the service, readers of
// tickets and keys on other threads go on (the engine itself holds the lock
// for reading through each attempt).
TEST_F(ZelpDeviceTest, CredentialCheckHoldsNoLockAcrossAnExchange) {
    device(kPsk);
    addAccount();
    ASSERT_EQ("OK", stackNames(emailActivate()));
    inject("authenticationrenewal", R"({"kind": "stall"})");
    std::future<ZVErr> check =
        std::async(std::launch::async, [this] { return registration->checkCredentials(nullptr); });
    waitStalled(1);
    std::future<bool> reader = std::async(std::launch::async, [this] {
        base::ScopedReadWriteLock lock(data().getAuthLock(), base::ReadWriteLock::Read);
        return data().isRegistered();
    });
    EXPECT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(5)));
    peer(R"({"op": "release"})");
    EXPECT_TRUE(reader.get());
    EXPECT_TRUE(check.get().ok());
    EXPECT_EQ("authenticationrenewal", lastExchange()["name"].stringValue());
    EXPECT_TRUE(lastExchange()["error"].isNull());
}

// The typed results read their data only when the status reports success,
// and then need them.
TEST(DeviceResultTest, ReadingTable) {
    const std::string ok = "<zelp:status><zelp:success>true</zelp:success></zelp:status>";
    const std::string refused =
        "<zelp:status><zelp:success>false</zelp:success><zelp:error><zelp:code>1</zelp:code>"
        "<zelp:description>no</zelp:description><zelp:actionid>1</zelp:actionid></zelp:error></zelp:status>";
    const std::string store = "<zelp:apptruststore>TS &amp; more</zelp:apptruststore>";
    const std::string key =
        "<zelp:provisionresponsedata><zelp:rs>S0VZ</zelp:rs></zelp:provisionresponsedata>";
    struct Case {
        const char* what;
        std::string content;  // of "result"
        int kind;             // 0 trust store, 1 provisioning, 2 device identity (no context)
        bool read;
        const char* value;  // what was read into the result
    };
    const Case cases[] = {
        {"trust store", ok + store, 0, true, "TS & more"},
        {"empty trust store", ok + "<zelp:apptruststore/>", 0, true, ""},
        {"success without a trust store", ok, 0, false, ""},
        {"refusal that carries a trust store", refused + store, 0, true, ""},
        {"server key", ok + key, 1, true, "S0VZ"},
        {"success without a server key", ok, 1, false, ""},
        {"refusal that carries a server key", refused + key, 1, true, ""},
        {"device pair without a context",
         ok + "<zelp:devicequorvexid><zelp:payload>eA==</zelp:payload>"
              "</zelp:devicequorvexid>",
         2, false, ""},
        {"refused device pair", refused, 2, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "<zelp:result>" + c.content + "</zelp:result>";
        AppTrustStoreResult trustStore(zelpNamespacePrefix());
        ProvisionResult provisioning(zelpNamespacePrefix());
        DeviceQuorvexIDResult identity(zelpNamespacePrefix());
        archiving::Entity* const results[] = {&trustStore, &provisioning, &identity};
        EXPECT_EQ(c.read, archiving::ArchiveFactory::createXmlInputArchive(zelpNamespacePrefix(), text)
                              ->readRecord(*results[c.kind]));
        const std::string read =
            c.kind == 0 ? trustStore.trustStore.getValue() : provisioning.data.serverKey->getValue();
        EXPECT_EQ(c.value, read);
    }
}

// A successful answer whose server key does not decode, or gives no keys,
// installs nothing and leaves the account its credentials.
TEST(ProvisionResponseTest, BadServerKeysKeepTheCredentials) {
    test::TempDir folder;
    test::ZelpLibStandIn device(folder, std::string("esn=") + kDeviceEsn + "\nauthenticationType=3\n");
    std::string account;
    ASSERT_TRUE(device.getDeviceAccounts()->createAccount(account).ok());
    ASSERT_TRUE(device.getDeviceAccounts()->selectAccount(account).ok());
    config::SystemData& data = *device.getSystemData();
    ASSERT_TRUE(data.setCTicket({'T'}, {"a", "b"}, 2000000000, std::string()).ok());
    // A record of the value 1: it decodes, but agrees no secret.
    // (version 3, then the octets' length 129 in two bytes).
    std::vector<unsigned char> one(135, 0);
    one[3] = 3;
    one[4] = 0x80;
    one[5] = 0x81;
    one.back() = 1;
    const std::string oneText = base::Base64::encode(std::string(one.begin(), one.end()));
    struct Case {
        const char* what;
        std::string rs;
        ZVErrorCode result;
    };
    const Case cases[] = {
        {"empty", "", ZVErr_Crypto_DHBadKey},
        {"not a key record", "S0VZ", ZVErr_Crypto_DHBadKey},
        {"no secret", oneText, ZVErr_Bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProvisionResponse response(zelpNamespacePrefix(), &device);
        std::shared_ptr<oxta::DiffieHellmanWrapper> dh;
        std::shared_ptr<ClientPublicKey> key;
        ASSERT_TRUE(KeyExchange::buildRequestKey(device, dh, key, zelpNamespacePrefix()).ok());
        response.setKeyExchange(dh);
        const std::string text =
            "<zelp:result><zelp:status><zelp:success>true</zelp:success></zelp:status>"
            "<zelp:provisionresponsedata><zelp:rs>" +
            c.rs + "</zelp:rs></zelp:provisionresponsedata></zelp:result>";
        ASSERT_TRUE(archiving::ArchiveFactory::createXmlInputArchive(zelpNamespacePrefix(), text)
                        ->readRecord(*response.getResult()));
        response.setValid();
        EXPECT_EQ(c.result, response.complete().code());
        EXPECT_EQ(std::vector<unsigned char>{'T'}, data.getCTicket(std::string()));
        EXPECT_EQ(TextPair("a", "b"), data.getQuorvexIdCookie());
    }
}

// Which server actions a checked account's engine may carry out.
TEST(CheckerZelpHandlerTest, ActionTable) {
    struct Case {
        int32_t actionId;
        uint32_t retryLimit;
        uint32_t attempts;
        bool allowed;
        bool told;
    };
    const Case cases[] = {
        {2, 3, 2, true, false},  {2, 3, 3, false, false}, {7, 3, 0, true, false}, {7, 0, 0, false, false},
        {4, 3, 0, false, false}, {5, 9, 0, false, false}, {8, 3, 0, false, true}, {13, 3, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actionId);
        RecordingDeactivations listener;
        CheckerZelpHandler checker(nullptr, &listener, "7");
        Zelp engine(std::make_shared<CheckerZelpHandler>(nullptr, nullptr, "7"));
        EXPECT_EQ(c.allowed,
                  checker.handleActionId(engine, c.actionId, 0, 0, "", "", c.retryLimit, c.attempts));
        EXPECT_EQ(c.told ? std::vector<std::string>{"7"} : std::vector<std::string>(), listener.accounts);
    }
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
