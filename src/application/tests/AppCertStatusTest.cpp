// The application's certificate-status caches and settings, without an
// application object (nothing is persisted then).
#include "AppCertStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AppConfiguration.h"
#include "CertCache.h"
#include "RevocationFetch.h"

namespace quorvex {
namespace {

class AppCertStatusTest : public ::testing::Test {
protected:
    void TearDown() override {
        appCertStatusShutdown();
        appCertStatusSetEnabled(true);
        appCertStatusSetMaxAgeShort(604800);
        appCertStatusSetMaxAgeLong(2592000);
        AppConfiguration::crlOcsp = true;
    }
    // A check without a store context: refused, but the caches are made.
    static int check() {
        int status = -1;
        const int result = appCertStatusVerify(1, nullptr, &status);
        EXPECT_EQ(0, status);
        return result;
    }
};

TEST_F(AppCertStatusTest, FirstCheckMakesThePairWithTheLifetimesSetBefore) {
    EXPECT_FALSE(appCertStatusValidCache());
    appCertStatusSetMaxAgeShort(3600);
    appCertStatusClearShort();  // no cache yet: nothing happens
    certStatusStop();
    EXPECT_EQ(0, check());
    const auto valid = appCertStatusValidCache();
    const auto errors = appCertStatusErrorCache();
    ASSERT_TRUE(valid && errors);
    EXPECT_EQ(2592000u, valid->maxAge());
    EXPECT_EQ(3600u, errors->maxAge());
    EXPECT_EQ(8192u, valid->maxSize());
    EXPECT_FALSE(certStatusStopped());  // creation lets the fetchers run

    appCertStatusSetMaxAgeLong(60);
    EXPECT_EQ(60u, valid->maxAge());
    check();
    EXPECT_EQ(valid, appCertStatusValidCache());

    appCertStatusShutdown();
    EXPECT_FALSE(appCertStatusValidCache());
    check();
    EXPECT_NE(valid, appCertStatusValidCache());
    EXPECT_EQ(60u, appCertStatusValidCache()->maxAge());  // lifetimes outlive the pair
}

TEST_F(AppCertStatusTest, ConcurrentFirstChecksShareOnePair) {
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<CertCache>> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            appCertStatusVerify(1, nullptr);
            seen[i] = appCertStatusValidCache();
        });
    for (std::thread& thread : threads) thread.join();
    for (const auto& cache : seen) EXPECT_EQ(seen[0], cache);
}

// Settings, clearing and shutdown race checks on other threads.
TEST_F(AppCertStatusTest, SettersAndShutdownRaceChecks) {
    std::atomic<bool> done{false};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t)
        checkers.emplace_back([&done] {
            while (!done) appCertStatusVerify(1, nullptr);
        });
    for (uint32_t i = 1; i <= 200; ++i) {
        appCertStatusSetMaxAgeShort(i);
        appCertStatusSetMaxAgeLong(i + 1);
        appCertStatusSetEnabled(i % 2 == 0);
        appCertStatusClearShort();
        if (i % 20 == 0) appCertStatusShutdown();
    }
    done = true;
    for (std::thread& thread : checkers) thread.join();
    check();
    EXPECT_EQ(200u, appCertStatusErrorCache()->maxAge());
    EXPECT_EQ(201u, appCertStatusValidCache()->maxAge());
}

TEST_F(AppCertStatusTest, SwitchAndOptionTogether) {
    EXPECT_TRUE(appCertStatusIsEnabled());
    appCertStatusSetEnabled(false);
    EXPECT_FALSE(appCertStatusIsEnabled());
    appCertStatusSetEnabled(true);
    AppConfiguration::crlOcsp = false;
    EXPECT_FALSE(appCertStatusIsEnabled());
}

}  // namespace
}  // namespace quorvex
