// Confidential responses (tickets, keys, shared secrets) reach the
// connection that asked, or without one the trusted connections; never a
// bystander.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EventConnection.h"
#include "IZokLib.h"
#include "Request.h"
#include "ZEQ.h"
#include "ZeqTestSupport.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;
using test::RecordingConnection;

// An object with one public and one confidential property; "reveal" answers
// with a confidential event, "lend" with one whose data it takes back,
// "announce" sends the confidential property without a request.
class Vault : public ZvObject {
public:
    enum Property { Label = 0, Secret = 1 };
    Vault() : ZvObject("vault", kProperties, methods()) {}

    bool invoke(int method, const Request& request) override {
        if (method == 0) {
            sendPropertyUpdate({Secret});
            return true;
        }
        if (method == 1) {
            lent = Variant("s3cret");
            lendConfidentialEvent("revealed", &lent, 1, &request);
            return true;
        }
        if (method == 2) {
            sendConfidentialEvent("revealed", Variant("s3cret"), 1, &request);
            return true;
        }
        return ZvObject::invoke(method, request);
    }
    bool getProperty(int property, Variant* value) override {
        *value = property == Label ? Variant("plain") : Variant("s3cret");
        return true;
    }
    bool isConfidentialProperty(int property) const override { return property == Secret; }

    // The data of the last "lend", as it came back.
    Variant lent;

private:
    static constexpr PropertyInfo kProperties[] = {{"label", ReadOnly}, {"secret", ReadOnly}, {nullptr, 0}};
    static const MethodInfo* methods() {
        static const MethodInfo table[] = {{"announce", {}}, {"lend", {}}, {"reveal", {}}, {nullptr, {}}};
        return table;
    }
};

struct Room {
    Room() {
        EXPECT_TRUE(fixture.hub->init());
        fixture.stripSystemObjects();
        EXPECT_TRUE(fixture.hub->addObject("zoka", vault));
        trusted = std::make_shared<RecordingConnection>("ui", std::set<std::string>{"zoka.vault"});
        trusted->trust();
        fixture.hub->addEventConnection(trusted);
        asker = fixture.connect("asker", {"zoka.vault"});
        bystander = fixture.connect("bystander", {"zoka.vault"});
    }
    // Whether the connection took a message holding the secret.
    static bool sawSecret(const std::shared_ptr<RecordingConnection>& connection) {
        return sawSecretSince(connection, 0);
    }
    static bool sawSecretSince(const std::shared_ptr<RecordingConnection>& connection, size_t first) {
        const std::vector<std::string> lines = connection->lines();
        for (size_t i = first; i < lines.size(); ++i)
            if (lines[i].find("s3cret") != std::string::npos) return true;
        return false;
    }
    void post(const char* method, const std::shared_ptr<EventConnection>& requester) {
        fixture.hub->processRequest(
            Request(map({{"object", "zoka.vault"}, {"method", method}}), 1, requester));
    }

    test::HubFixture fixture;
    std::shared_ptr<Vault> vault = std::make_shared<Vault>();
    std::shared_ptr<RecordingConnection> trusted;
    std::shared_ptr<RecordingConnection> asker;
    std::shared_ptr<RecordingConnection> bystander;
};

TEST(ConfidentialDeliveryTest, TheSyncOfAnUntrustedConnectionLeavesConfidentialPropertiesOut) {
    Room room;
    EXPECT_TRUE(Room::sawSecret(room.trusted));
    EXPECT_FALSE(Room::sawSecret(room.asker));
    EXPECT_FALSE(Room::sawSecret(room.bystander));
    // The untrusted connections still learn the object and its public value.
    EXPECT_NE(std::string::npos, room.asker->lines()[1].find("\"label\":\"plain\""));
}

TEST(ConfidentialDeliveryTest, AnswersGoToTheRequesterAloneAndWithoutOneToTrustedConnections) {
    struct Case {
        const char* method;
        bool fromAsker;
        bool trustedSees, askerSees;
    } const cases[] = {
        {"reveal", true, false, true},   // the requester only, untrusted as it is
        {"reveal", false, true, false},  // no requester: the trusted connections
        {"lend", true, false, true},     // lent data goes where given data goes
        {"lend", false, true, false},
        {"announce", true, true, false},  // sent without the request: trusted only
        {"announce", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.fromAsker ? " from the asker" : " without a requester"));
        Room room;
        const size_t trustedBefore = room.trusted->writeCount();
        const size_t askerBefore = room.asker->writeCount();
        room.post(c.method, c.fromAsker ? room.asker : nullptr);
        EXPECT_EQ(c.trustedSees, Room::sawSecretSince(room.trusted, trustedBefore));
        EXPECT_EQ(c.askerSees, Room::sawSecretSince(room.asker, askerBefore));
        EXPECT_FALSE(Room::sawSecret(room.bystander));
        // Lent data comes back whole once delivered.
        if (std::string(c.method) == "lend") {
            EXPECT_EQ(Variant("s3cret"), room.vault->lent);
        }
    }
}

TEST(ConfidentialDeliveryTest, AnAnswerWhoseRequesterLeftGoesNowhere) {
    Room room;
    const size_t trustedBefore = room.trusted->writeCount();
    std::shared_ptr<RecordingConnection> gone = room.asker;
    Request request(map({{"object", "zoka.vault"}, {"method", "reveal"}}), 1, gone);
    room.fixture.hub->removeEventConnection(gone);
    room.asker.reset();
    gone.reset();
    room.fixture.hub->processRequest(request);
    EXPECT_EQ(trustedBefore, room.trusted->writeCount());
    EXPECT_FALSE(Room::sawSecret(room.bystander));
}

TEST(ConfidentialDeliveryTest, AskingForAConfidentialPropertyAnswersTheAsker) {
    Room room;
    room.fixture.hub->processRequest(
        Request(map({{"object", "zoka.vault"}, {"property", "secret"}}), 1, room.asker));
    EXPECT_EQ("PropertiesUpdate zoka.vault  {\"secret\":\"s3cret\"}", room.asker->lines().back());
    const size_t askerBefore = room.asker->writeCount();
    room.fixture.hub->processRequest(
        Request(map({{"object", "zoka.vault"}, {"method", "sync"}}), 1, room.bystander));
    // The bystander asked for the whole tree: its own answer holds it, but
    // nobody else's.
    EXPECT_TRUE(Room::sawSecret(room.bystander));
    EXPECT_FALSE(Room::sawSecretSince(room.asker, askerBefore));
}

// The consoles are untrusted like any other peer unless the operator says
// otherwise: what they read of a confidential property is masked.
TEST(ConfidentialDeliveryTest, TheConsoleShowsConfidentialValuesOnlyWhenTrusted) {
    Room room;
    struct Case {
        bool trusted;
        const char* line;
        const char* reply;
    } const cases[] = {
        {false, "/zeq zoka.vault secret", "zeq: zoka.vault.secret = <hidden>"},
        {false, "/zeq zoka.vault label", "zeq: zoka.vault.label = plain"},
        {true, "/zeq zoka.vault secret", "zeq: zoka.vault.secret = s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ZokConfiguration::consoleTrusted = c.trusted;
        std::string reply;
        EXPECT_TRUE(base::Log::ConsoleSink::handleCommand(c.line, reply));
        EXPECT_EQ(c.reply, reply);
    }
    ZokConfiguration::consoleTrusted = false;
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
