// The registration service and the periodic renewal over the real stores,
// where no exchange with the service is needed: refusals, deactivation,
// factory reset, and when the renewal falls due.
#include "ZelpRegister.h"

#include <gtest/gtest.h>

#include <atomic>

#include "PeriodicAuthRenew.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "ZVError.h"
#include "ZVErrorCode.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace zelp {
namespace {

std::atomic<uint64_t> g_clockMs{1700000000000};

base::Time testClock() {
    return base::Time(g_clockMs.load());
}

std::string provisioning(int authenticationType) {
    return "esn=ESN-REGISTER\nauthenticationType=" + std::to_string(authenticationType) +
           "\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";
}

class ZelpRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clockMs = 1700000000000;
        base::Time::setCurrentTimeCallback(testClock);
        // Nothing here may reach a server.
        data().setZelpUrl("https://127.0.0.1:1");
        ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
    }
    void TearDown() override { base::Time::setCurrentTimeCallback(nullptr); }

    config::SystemData& data() { return *lib.getSystemData(); }
    // The current account holds a ticket that expires in the seconds given.
    void registerFor(int64_t seconds) {
        ASSERT_TRUE(data()
                        .setCTicket({'T'}, {"id", "sid"}, static_cast<int64_t>(g_clockMs / 1000) + seconds,
                                    std::string())
                        .ok());
        ASSERT_TRUE(data().setQuorvexId({"id", "sid"}).ok());
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, provisioning(0)};
    std::string account;
};

TEST_F(ZelpRegisterTest, OperationsThatRefuseWithoutSending) {
    ZelpRegister registration(&lib);
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&lib));
    EXPECT_EQ(ZVErr_ZELP_RegistrationRequired, registration.esnMigration(engine).code());
    // The one account has neither a ticket nor an identity: nothing to check.
    EXPECT_EQ(ZVErr_OK, registration.checkCredentials(nullptr).code());
    EXPECT_FALSE(registration.isRegistered());
}

// The service's key of a provisioning rests on the connection alone: over a
// control URL that is not https nothing is sent and nothing is cleared.
TEST_F(ZelpRegisterTest, ProvisioningOnlyOverHttps) {
    for (int type : {2, 3, 4}) {
        test::TempDir folder;
        test::ZelpLibStandIn device(folder, provisioning(type));
        device.getSystemData()->setZelpUrl("http://127.0.0.1:1");
        std::string key;
        ASSERT_TRUE(device.getDeviceAccounts()->createAccount(key).ok());
        ASSERT_TRUE(device.getDeviceAccounts()->selectAccount(key).ok());
        ASSERT_TRUE(device.getSystemData()->setCTicket({'T'}, {"a", "b"}, 2000000000, std::string()).ok());
        ZelpRegister registration(&device);
        const auto handler = std::make_shared<test::RecordingZelpHandler>(&device);
        Zelp engine(handler);
        EXPECT_EQ(ZVErr_NotAllowed, registration.tokenActivate("a", "b", engine).code()) << type;
        EXPECT_EQ(ZVErr_NotAllowed, registration.emailActivate("e", "p", engine).code()) << type;
        EXPECT_TRUE(handler->startedNames().empty()) << type;
        EXPECT_TRUE(device.getSystemData()->isRegistered()) << type;
    }
}

TEST_F(ZelpRegisterTest, DeactivateKeepsTheAccount) {
    registerFor(3600);
    data().setMTicket({'M'}, 5);
    ASSERT_TRUE(data().isRegistered());
    ZelpRegister(&lib).deactivate();
    EXPECT_FALSE(data().isRegistered());
    EXPECT_TRUE(data().getMTicket().empty());
    EXPECT_EQ(account, data().getCurrentDeviceAccount());
    EXPECT_EQ(config::SystemData::TextPair(), data().getQuorvexIdCookie());
}

TEST_F(ZelpRegisterTest, FactoryResetWipesEveryAccount) {
    registerFor(3600);
    ZelpRegister(&lib).factoryReset();
    EXPECT_FALSE(data().isRegistered());
    EXPECT_EQ("", data().getCurrentDeviceAccount());
    EXPECT_TRUE(lib.getDeviceAccounts()->getAccounts().empty());
    lib.restart();
    EXPECT_FALSE(lib.getSystemData()->hasCTicket(account));
    EXPECT_TRUE(lib.getDeviceAccounts()->getAccounts().empty());
}

// When the renewal falls due: 10 s before the ticket expires; inside those
// 10 s while the ticket still holds, whatever failed before; an expired
// ticket is renewed soon, backing off while renewals fail.
TEST_F(ZelpRegisterTest, RenewalIntervalTable) {
    struct Case {
        const char* what;
        int64_t expiresInMs;  // INT64_MIN: not registered
        uint32_t failures;
        uint64_t interval;
    };
    const Case cases[] = {
        {"not registered", INT64_MIN, 0, 86400},
        {"an hour left", 3600000, 0, 3590},
        {"11 s left", 11000, 0, 1},
        {"10.9 s left", 10900, 0, 5},
        {"10.9 s left, two renewals failed", 10900, 2, 5},
        {"3 s left", 3000, 0, 1},
        {"1 s left", 1000, 0, 1},
        {"0.5 s left", 500, 0, 60},
        {"expired", -5000, 0, 60},
        {"expired, two renewals failed", -5000, 2, 240},
        {"expired, many renewals failed", -5000, 30, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        test::ZelpLibStandIn device(folder, provisioning(0));
        config::SystemData& d = *device.getSystemData();
        d.setZelpUrl("https://127.0.0.1:1");
        if (c.expiresInMs != INT64_MIN) {
            std::string key;
            ASSERT_TRUE(device.getDeviceAccounts()->createAccount(key).ok());
            ASSERT_TRUE(device.getDeviceAccounts()->selectAccount(key).ok());
            // Expirations are whole seconds: the clock moves instead.
            const int64_t expiry = 1700000100;
            g_clockMs = static_cast<uint64_t>(expiry * 1000 - c.expiresInMs);
            ASSERT_TRUE(d.setCTicket({'T'}, {"", ""}, expiry, std::string()).ok());
        }
        PeriodicAuthRenew renewal(&device);
        // A failed renewal (the account has no stored id) counts as one.
        auto engine = std::make_shared<Zelp>(std::make_shared<test::RecordingZelpHandler>(&device));
        for (uint32_t i = 0; i < c.failures; ++i) renewal.execute(engine);
        EXPECT_EQ(c.interval, renewal.nextInterval());
        EXPECT_EQ(c.interval, renewal.interval());
        g_clockMs = 1700000000000;
    }
}

// A new expiry of the current account reschedules at once.
TEST_F(ZelpRegisterTest, NewTicketReschedules) {
    auto renewal = std::make_shared<PeriodicAuthRenew>(&lib);
    data().addListener(renewal);
    EXPECT_EQ(86400u, renewal->interval());
    registerFor(7200);
    EXPECT_EQ(7190u, renewal->interval());
    data().removeListener(renewal);
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
