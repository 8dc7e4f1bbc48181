// Users that fill the broker's descriptor table with connections alone
// (sessions, threads that do nothing, threads parked in reads), each
// within its own cap: a light user that comes later is served, the
// heaviest user giving way, and root's sessions stay prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

const char kEchoService[] = "root.echo";

class ZqBrokerConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ZQ_SKIP_UNLESS_ROOT();
    }
};

TEST_F(ZqBrokerConnections, UsersHoldingTheTableGiveWayToALightUser) {
    // Four users at their cap would take more than the table leaves them.
    const int limit = 1024;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"sessions", {"--flood"}, "held "},
        {"idle threads", {"--threads", "300"}, "threads "},
        {"threads parked in reads", {"--threads", "300", "--parked"}, "threads "},
    };
    const std::string client = quorvex::test::sourcePath("tests/peers/zqbinder_client.py");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quorvex::test::PeerProcess broker, service;
        ASSERT_TRUE(StartLimited(&broker, limit));
        ASSERT_TRUE(service.launch({quorvex::test::programPath("zqipc_peer"), "-zqbinder", kEchoService}));
        std::string line;
        for (int lines = 0; lines < 20 && line != "ready"; ++lines) line = service.readLine(10000);
        ASSERT_EQ("ready", line);
        std::vector<std::unique_ptr<quorvex::test::PeerProcess>> heavy;
        std::string held;
        for (uid_t uid = 65534; uid > 65530; --uid) {
            heavy.push_back(std::make_unique<quorvex::test::PeerProcess>());
            ASSERT_TRUE(heavy.back()->launchPythonAsUser(uid, client, c.args));
            const std::string got = heavy.back()->readLine(60000);
            EXPECT_EQ(c.line, got.substr(0, c.line.size()));
            held += " " + got;
        }
        quorvex::test::PeerProcess light;
        ASSERT_TRUE(light.launchPythonAsUser(65530, client, {"--calls", kEchoService, "20000", "4"}));
        const std::string answered = light.readLine(20000);
        const int descriptors = OpenDescriptors(broker.pid());
        const Ms root = RootSessionTakes();
        std::printf("%s:%s; the light user's %s; the broker held %d of %d descriptors; root's session %lld ms\n",
                    c.what, held.c_str(), answered.c_str(), descriptors, limit,
                    static_cast<long long>(root.count()));
        EXPECT_EQ("calls 4 answered 0 failed", answered);
        EXPECT_LT(root, Ms(500));
        EXPECT_LE(descriptors, limit);
        EXPECT_EQ(0, light.finish(20000));
        for (auto& peer : heavy) peer->finish(20000);
    }
}

}  // namespace
