// The device-authentication object over the real core library, crypto
// factory and stores, with the control peer as the server side of the
// script's own key exchange: it agrees the keys, opens what the object
// encrypts and signs what the object verifies.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Base64.h"
#include "ControlServerPeer.h"
#include "CoreHubTest.h"
#include "DeviceAccounts.h"
#include "HexText.h"
#include "OxtaBridge.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using quorvex::test::parseJson;

const char kEsn[] = "SDK-DEVICE-0001";

class OxtaBridgeTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        test::CoreHubTest::SetUp();
        asker = std::make_shared<test::RecordingConnection>("asker", std::set<std::string>{"zoka.oxta"});
        bystander =
            std::make_shared<test::RecordingConnection>("bystander", std::set<std::string>{"zoka.oxta"});
        hub->addEventConnection(asker);
        hub->addEventConnection(bystander);
    }

    void post(const std::string& method, Variant::StringMap args, const std::string& idx) {
        args["object"] = "zoka.oxta";
        args["method"] = method;
        if (!idx.empty()) args["idx"] = idx;
        hub->postRequest(Request(Variant(args), 1, asker));
    }
    // The "returnValue" answer of a call; null when none came.
    Variant call(const std::string& method, const Variant::StringMap& args = {}) {
        const std::string idx = std::to_string(++m_idx);
        post(method, args, idx);
        const Response answer = asker->waitFor([&](const Response& response) {
            return response.type == MessageType::Event && response.name == "returnValue" &&
                   response.data["idx"].stringValue() == idx;
        });
        return answer.data;
    }
    // The argument a call reports missing (its Method reply), "" when none;
    // "answered" when a "returnValue" came too.
    std::string missing(const std::string& method, const Variant::StringMap& args) {
        const size_t before = asker->writeCount();
        const std::string idx = std::to_string(++m_idx);
        post(method, args, idx);
        const Response reply = asker->waitFor(
            [&](const Response& response) {
                return response.type == MessageType::Method && response.name == method;
            },
            30000, before);
        for (const Response& response : asker->written())
            if (response.name == "returnValue" && response.data["idx"].stringValue() == idx)
                return "answered";
        return reply.data.stringValue();
    }
    // Both connections' lines with any of the texts.
    static bool holds(const std::shared_ptr<test::RecordingConnection>& connection, const std::string& text) {
        for (const std::string& line : connection->lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // start false leaves the new hub without its core library.
    void restartHub(bool start = true) {
        hub->removeEventConnection(asker);
        hub->shutdown();
        hub.reset();
        hub.reset(new ZEQ);
        ASSERT_TRUE(hub->init());
        if (start) hub->start();
        asker = std::make_shared<test::RecordingConnection>("asker", std::set<std::string>{"zoka.oxta"});
        hub->addEventConnection(asker);
    }

    std::shared_ptr<test::RecordingConnection> asker;
    std::shared_ptr<test::RecordingConnection> bystander;

private:
    int m_idx = 0;
};

TEST_F(OxtaBridgeTest, TransactionNumbersBeginEndTrimAndRefuseInvalidHandles) {
    const auto handle = [](const std::string& name, long long transaction) {
        return Variant(Variant::StringMap{{"context", name}, {"transaction", transaction}});
    };
    EXPECT_EQ(handle("a", 1), call("beginTransaction", {{"context", "a"}})["data"]);
    EXPECT_EQ(handle("a", 2), call("beginTransaction", {{"context", "a"}})["data"]);
    // An ended number is not reused while later ones exist.
    EXPECT_TRUE(call("endTransaction", {{"context", handle("a", 1)}}).type() == Variant::Type::StringMap);
    EXPECT_EQ(handle("a", 3), call("beginTransaction", {{"context", "a"}})["data"]);
    // Ending the last ones trims the list back to the base transaction.
    EXPECT_TRUE(call("endTransaction", {{"context", handle("a", 3)}}).type() == Variant::Type::StringMap);
    EXPECT_TRUE(call("endTransaction", {{"context", handle("a", 2)}}).type() == Variant::Type::StringMap);
    EXPECT_EQ(handle("a", 1), call("beginTransaction", {{"context", "a"}})["data"]);
    // A number as context names the context by its text.
    EXPECT_EQ(handle("42", 1), call("beginTransaction", {{"context", 42}})["data"]);

    struct Case {
        const char* method;
        Variant context;
        const char* missingArgument;
    } const cases[] = {
        {"beginTransaction", Variant(), "context"},
        {"endTransaction", Variant("a"), "context"},
        {"endTransaction", handle("a", 0), "context"},
        {"endTransaction", handle("a", 2), "context"},
        {"endTransaction", handle("a", -1), "context"},
        // A method on an unknown or ended transaction fails like a missing
        // argument, without "returnValue".
        {"encrypt", handle("a", 2), "context"},
        {"hmac", handle("a", 7), "context"},
        {"sign", handle("a", 2), "context"},
        {"verify", handle("a", 2), "context"},
        {"decrypt", handle("a", 5), "context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.context.toString());
        EXPECT_EQ(c.missingArgument, missing(c.method, {{"context", c.context}, {"data", "x"}}));
    }
    // The tickets' property never reached the bystander.
    EXPECT_FALSE(holds(bystander, "contexts"));
}

TEST_F(OxtaBridgeTest, DigestsAndArgumentChecks) {
    struct Case {
        const char* algo;
        const char* base64;
    } const digests[] = {
        {"sha1", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {"sha224", "Iwl9IjQF2CKGQqR3vaJVsyqtvOS9oLP342ydpw=="},
        {"sha256", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"sha384", "ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn"},
        {"sha512",
         "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
    };
    for (const Case& c : digests)
        EXPECT_EQ(c.base64, call("hash", {{"algo", c.algo}, {"data", "abc"}})["data"].stringValue());
    EXPECT_EQ("algo", missing("hash", {{"algo", "SHA1"}, {"data", "abc"}}));
    EXPECT_EQ("data", missing("hash", {{"algo", "sha1"}, {"data", ""}}));
    EXPECT_EQ("cticket", missing("createCticket", {{"context", "7"}}));
    EXPECT_EQ("expiration",
              missing("createCticket", {{"context", "7"}, {"cticket", "t"}, {"serverkey", "k"}}));
    // Exchanges complete on the base transaction of a name the stores take.
    for (const Variant& context : {Variant(Variant::StringMap{{"context", "7"}, {"transaction", 2}}),
                                   Variant("s"), Variant("a/b"), Variant()})
        EXPECT_EQ("context",
                  missing("createCticket",
                          {{"context", context}, {"cticket", "t"}, {"serverkey", "k"}, {"expiration", 1}}));
    // Without "idx" the work is done but nothing answers. Handled on this
    // thread: two posted requests may run on two pool threads in any order.
    const size_t before = asker->writeCount();
    hub->processRequest(Request(
        test::map({{"object", "zoka.oxta"}, {"method", "beginTransaction"}, {"context", "b"}}), 1, asker));
    EXPECT_EQ(Variant(Variant::StringMap{{"context", "b"}, {"transaction", 2}}),
              call("beginTransaction", {{"context", "b"}})["data"]);
    EXPECT_EQ(before + 1, asker->writeCount());
    // An "idx" given as a number comes back as text.
    post("hash", {{"algo", "sha1"}, {"data", "abc"}, {"idx", 7}}, "");
    EXPECT_EQ(MessageType::Event,
              asker->waitFor([](const Response& r) { return r.data["idx"] == Variant("7"); }).type);
}

TEST_F(OxtaBridgeTest, EachAnswerHoldsItsOwnPayloadWhateverCameBefore) {
    // The pool threads keep their payload buffers from call to call: large
    // then small payloads, and a compressed one, must each come back as
    // themselves, and answers already delivered must stay as they were.
    struct Case {
        std::string plain;
        bool compressed;
    } const cases[] = {
        {std::string(300 * 1024, 'a'), false},  {"short", false},
        {std::string(5000, 'b') + "end", true}, {"x", false},
        {std::string(70 * 1024, 'c'), true},    {std::string(200 * 1024, 'd'), false},
    };
    std::vector<std::string> sealed;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.plain.size()) + (c.compressed ? " compressed" : ""));
        const Variant answer =
            call("encrypt", {{"context", "p"}, {"data", c.plain}, {"compressed", c.compressed}})["data"];
        ASSERT_EQ(Variant(true), answer["encrypted"]);
        sealed.push_back(answer["data"].stringValue());
        EXPECT_EQ(
            c.plain,
            call("decrypt", {{"context", "p"}, {"data", sealed.back()}, {"compressed", c.compressed}})["data"]
                .stringValue());
    }
    std::vector<std::string> delivered;
    for (const Response& response : asker->written())
        if (response.name == "returnValue" && response.data["data"]["encrypted"] == Variant(true))
            delivered.push_back(response.data["data"]["data"].stringValue());
    EXPECT_EQ(sealed, delivered);
    for (size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(cases[i].plain, call("decrypt", {{"context", "p"},
                                                   {"data", delivered[i]},
                                                   {"compressed", cases[i].compressed}})["data"]
                                      .stringValue());
}

TEST_F(OxtaBridgeTest, AFailedKeyExchangeAnswersFalseAndLeavesNoAccount) {
    const std::string rc = call("getDHPublicKey", {{"context", "9"}})["data"]["rc"].stringValue();
    ASSERT_FALSE(rc.empty());
    auto accounts = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib())->getDeviceAccounts();
    for (const char* serverKey : {"not base64 !", "AAAA", ""}) {
        SCOPED_TRACE(serverKey);
        EXPECT_EQ(Variant(false), call("createCticket", {{"context", "9"},
                                                         {"cticket", "CT-x"},
                                                         {"serverkey", serverKey},
                                                         {"expiration", 2e9}})["data"]);
        EXPECT_FALSE(accounts->hasAccount("9"));
        EXPECT_FALSE(system()->isRegistered());
        // The pending key stays for another try.
        EXPECT_EQ(rc, call("getDHPublicKey", {{"context", "9"}})["data"]["rc"].stringValue());
    }
    // Without a pending key nothing happens either.
    EXPECT_EQ(Variant(false),
              call("createCticket",
                   {{"context", "8"}, {"cticket", "CT-x"}, {"serverkey", rc}, {"expiration", 2e9}})["data"]);
    EXPECT_FALSE(accounts->hasAccount("8"));
    EXPECT_EQ(Variant(false), call("provision", {{"context", "9"}, {"serverkey", "AAAA"}})["data"]);
    EXPECT_EQ(rc, call("getDHPublicKey", {{"context", "9"}})["data"]["rc"].stringValue());
}

TEST_F(OxtaBridgeTest, KeyExchangeEncryptionAndSignaturesAgreeWithTheServer) {
    base::Log::setMessageSenderLevel(base::Log::Trace);
    const std::string logPath = settings.data.path() + "/run.log";
    ASSERT_TRUE(hub->openLogFile(logPath));
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/control_server.py")));
    const Variant key = call("getDHPublicKey", {{"context", "7"}})["data"];
    EXPECT_EQ("1", key["version"].stringValue());
    const std::string rc = key["rc"].stringValue();
    EXPECT_EQ(rc, call("getDHPublicKey", {{"context", "7"}})["data"]["rc"].stringValue());
    const Variant server = parseJson(
        peer.command(std::string(R"({"op": "exchange", "esn": ")") + kEsn + R"(", "rc": ")" + rc + "\"}"));
    const std::string ticket = server["ticket"].stringValue();
    const std::string kce = server["kce"].stringValue();
    const std::string kch = server["kch"].stringValue();
    ASSERT_FALSE(ticket.empty()) << server.toString();

    EXPECT_EQ(Variant(true), call("createCticket", {{"context", "7"},
                                                    {"cticket", ticket},
                                                    {"serverkey", server["serverkey"]},
                                                    {"expiration", server["expiration"]}})["data"]);
    EXPECT_TRUE(system()->isRegistered());
    const Response contexts = asker->waitFor([](const Response& r) {
        return r.type == MessageType::PropertiesUpdate &&
               r.data["contexts"]["7"].type() == Variant::Type::StringMap;
    });
    EXPECT_EQ(ticket, contexts.data["contexts"]["7"]["cticket"].stringValue());
    EXPECT_EQ(server["expiration"].integer(), contexts.data["contexts"]["7"]["expiration"].integer());
    EXPECT_EQ(Variant(false), call("createCticket", {{"context", "7"},
                                                     {"cticket", ticket},
                                                     {"serverkey", server["serverkey"]},
                                                     {"expiration", server["expiration"]}})["data"]);
    EXPECT_NE(rc, call("getDHPublicKey", {{"context", "7"}})["data"]["rc"].stringValue());

    const auto opened = [&](const std::string& envelope, bool gzip) {
        return parseJson(peer.command(R"({"op": "open", "kce": ")" + kce + R"(", "envelope": ")" + envelope +
                                      R"(", "gzip": )" + (gzip ? "true" : "false") + "}"))["data"]
            .stringValue();
    };
    const std::string text = "{\"movie\": 80012345, \"text\": \"" + std::string(3000, 'z') + "\"}";
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const Variant sealed =
            call("encrypt", {{"context", "7"}, {"data", text}, {"compressed", compressed}})["data"];
        EXPECT_EQ(Variant(true), sealed["encrypted"]);
        EXPECT_EQ(text, opened(sealed["data"].stringValue(), compressed));
        EXPECT_EQ(text, call("decrypt",
                             {{"context", "7"}, {"data", sealed["data"]}, {"compressed", compressed}})["data"]
                            .stringValue());
    }

    const std::string body = "{\"answer\": 42}";
    const std::string mac = parseJson(peer.command(R"({"op": "signature", "kch": ")" + kch +
                                                   R"(", "body": "{\"answer\": 42}"})"))["hmac"]
                                .stringValue();
    EXPECT_EQ(mac, call("hmac", {{"context", "7"}, {"data", body}})["data"].stringValue());
    const Variant headers = call("sign", {{"context", "7"}, {"data", body}})["data"];
    EXPECT_EQ("X-HMAC: " + mac, headers.array().back().stringValue());

    struct Case {
        const char* what;
        std::string body, headers;
        bool verified;
    } const responses[] = {
        {"signed", body, "Content-Type: text/plain\r\nX-HMAC: " + mac + "\r\n", true},
        {"body changed by one byte", "{\"answer\": 43}", "X-HMAC: " + mac + "\r\n", false},
        {"header changed by one byte", body,
         "X-HMAC: " + mac.substr(0, 5) + (mac[5] == 'A' ? "B" : "A") + mac.substr(6), false},
        {"no signature", body, "", false},
        {"name in other case", body, "x-hmac: " + mac, false},
    };
    for (const Case& c : responses) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Variant(c.verified),
                  call("verify", {{"context", "7"}, {"data", c.body}, {"headers", c.headers}})["data"]);
    }
    // Nothing of the exchange reached the bystander.
    for (const std::string& secret : {ticket, mac, std::string("cticket"), std::string("returnValue")})
        EXPECT_FALSE(holds(bystander, secret)) << secret;

    // The stored ticket and keys still serve after a restart.
    restartHub();
    const Variant sealed = call("encrypt", {{"context", "7"}, {"data", "again"}})["data"];
    EXPECT_EQ("again", opened(sealed["data"].stringValue(), false));
    EXPECT_EQ(mac, call("hmac", {{"context", "7"}, {"data", body}})["data"].stringValue());

    // No secret of the exchange reached the log.
    hub->shutdown();
    hub.reset();
    base::Log::setMessageSenderLevel(base::Log::Info);
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(log.empty());
    const auto base64 = [](const std::string& hex) {
        const std::vector<unsigned char> bytes = quorvex::test::fromHex(hex);
        return base::Base64::encode(std::string(bytes.begin(), bytes.end()));
    };
    for (const std::string& secret : {ticket, server["serverkey"].stringValue(), kce, kch, base64(kce),
                                      base64(kch), mac, sealed["data"].stringValue()})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

// The device holds at most 77 accounts, however an account comes about: a
// completed exchange on a 78th name is refused and keeps its pending key.
TEST_F(OxtaBridgeTest, AKeyExchangeForASeventyEighthAccountIsRefused) {
    auto accounts = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib())->getDeviceAccounts();
    for (int i = 0; i < 77; ++i) {
        std::string key;
        ASSERT_TRUE(accounts->createAccount(key).ok()) << i;
    }
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/control_server.py")));
    const std::string rc = call("getDHPublicKey", {{"context", "k78"}})["data"]["rc"].stringValue();
    const Variant server = parseJson(
        peer.command(std::string(R"({"op": "exchange", "esn": ")") + kEsn + R"(", "rc": ")" + rc + "\"}"));
    ASSERT_FALSE(server["ticket"].stringValue().empty()) << server.toString();
    EXPECT_EQ(Variant(false), call("createCticket", {{"context", "k78"},
                                                     {"cticket", server["ticket"]},
                                                     {"serverkey", server["serverkey"]},
                                                     {"expiration", server["expiration"]}})["data"]);
    EXPECT_FALSE(accounts->hasAccount("k78"));
    EXPECT_EQ(77u, accounts->getAccounts().size());
    EXPECT_TRUE(data->getCTicket("k78").empty());
    EXPECT_EQ(rc, call("getDHPublicKey", {{"context", "k78"}})["data"]["rc"].stringValue());
}

// A request that comes before the core library leaves nothing behind: the
// same context serves once the library is there.
TEST_F(OxtaBridgeTest, AContextAskedForBeforeTheLibraryServesOnceItIsThere) {
    restartHub(false);
    EXPECT_EQ("context", missing("hmac", {{"context", "c"}, {"data", "x"}}));
    hub->start();
    EXPECT_FALSE(call("hmac", {{"context", "c"}, {"data", "x"}})["data"].stringValue().empty());
}

// A script that uses ever new context names, or opens transactions without
// end, leaves the object bounded; contexts in use keep what they hold.
TEST_F(OxtaBridgeTest, NamesAndTransactionsWithoutEndStayBounded) {
    const auto oxta = std::dynamic_pointer_cast<OxtaBridge>(hub->findObject("zoka.oxta"));
    ASSERT_NE(nullptr, oxta);
    const std::string rc = call("getDHPublicKey", {{"context", "busy"}})["data"]["rc"].stringValue();
    ASSERT_FALSE(rc.empty());
    const Variant open = call("beginTransaction", {{"context", "open"}})["data"];
    // Handled on this thread, without "idx": nothing is sent for them.
    const auto hmac = [&](const std::string& name) {
        hub->processRequest(Request(
            test::map({{"object", "zoka.oxta"}, {"method", "hmac"}, {"context", name}, {"data", "x"}}), 1,
            asker));
    };
    for (int i = 0; i < 100000; ++i) hmac("n" + std::to_string(i));
    EXPECT_LE(oxta->recordCount(), OxtaBridge::kMaxRecords);
    EXPECT_EQ(rc, call("getDHPublicKey", {{"context", "busy"}})["data"]["rc"].stringValue());
    EXPECT_TRUE(call("endTransaction", {{"context", open}}).type() == Variant::Type::StringMap);
    EXPECT_FALSE(call("hmac", {{"context", "n0"}, {"data", "x"}})["data"].stringValue().empty());

    size_t begun = 0;
    const auto begin = [&] {
        return hub->processRequest(Request(
                   test::map({{"object", "zoka.oxta"}, {"method", "beginTransaction"}, {"context", "t"}}), 1,
                   asker)) == Variant(true);
    };
    while (begun < 100000 && begin()) ++begun;
    EXPECT_EQ(OxtaBridge::kMaxOpenTransactions, begun);
    // An ended transaction makes room for another.
    const Variant last =
        Variant(Variant::StringMap{{"context", "t"}, {"transaction", static_cast<long long>(begun)}});
    EXPECT_TRUE(call("endTransaction", {{"context", last}}).type() == Variant::Type::StringMap);
    EXPECT_EQ(Variant(Variant::StringMap{{"context", "t"}, {"transaction", static_cast<long long>(begun)}}),
              call("beginTransaction", {{"context", "t"}})["data"]);
    // Clearing the context gives its transactions back.
    call("clearCticket", {{"context", "t"}});
    EXPECT_EQ(Variant(Variant::StringMap{{"context", "u"}, {"transaction", 1}}),
              call("beginTransaction", {{"context", "u"}})["data"]);
}

class OxtaBridgeWithoutCipherTest : public OxtaBridgeTest {
protected:
    void SetUp() override {
        authenticationType = "3";
        OxtaBridgeTest::SetUp();
    }
};

TEST_F(OxtaBridgeWithoutCipherTest, EncryptSaysSoAndDecryptFailsWithoutData) {
    const Variant sealed = call("encrypt", {{"context", "x"}, {"data", "hello"}})["data"];
    EXPECT_EQ(Variant(false), sealed["encrypted"]);
    EXPECT_EQ("aGVsbG8=", sealed["data"].stringValue());
    const Variant opened = call("decrypt", {{"context", "x"}, {"data", "aGVsbG8="}});
    EXPECT_TRUE(opened.type() == Variant::Type::StringMap);
    EXPECT_FALSE(opened.map().count("data")) << opened.toString();
    const size_t before = asker->writeCount();
    hub->processRequest(
        Request(test::map({{"object", "zoka.oxta"}, {"property", "provisionType"}}), 1, asker));
    // Written here, or by the pool thread still writing the last answer.
    const Response update = asker->waitFor(
        [](const Response& response) { return response.type == MessageType::PropertiesUpdate; }, 30000, before);
    EXPECT_EQ("PropertiesUpdate zoka.oxta  {\"provisionType\":\"ecclink\"}", test::describeResponse(update));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
