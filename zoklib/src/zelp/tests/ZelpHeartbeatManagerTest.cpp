// The heartbeat manager's following of the send-heartbeats switch, seen
// through the sender threads it starts.
#include "ZelpHeartbeatManager.h"

#include <gtest/gtest.h>

#include "SystemData.h"
#include "TempDir.h"
#include "Thread.h"
#include "WaitFor.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace zelp {
namespace {

const char kHeartbeatProvisioning[] =
    "esn=ESN-HEARTBEAT\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

int started() {
    return base::THREAD_ZELP_HEARTBEAT_SENDER.getStartedCount();
}

// Threads count themselves once they run: the count of started senders
// once it has reached the number (or, should it never, after the hang bound).
int startedReaching(int count) {
    quorvex::test::waitFor([count] { return started() >= count; });
    return started();
}

// The switch off when the playback starts, on later: heartbeats start then;
// off and on again during the playback: the sender stops and starts anew;
// after stop the switch reaches the manager no more.
TEST(ZelpHeartbeatManagerTest, SwitchFollowedFromTheFirstStartUntilStop) {
    test::TempDir dir;
    test::ZelpLibStandIn lib(dir, kHeartbeatProvisioning);
    config::SystemData& data = *lib.getSystemData();
    const auto manager =
        std::make_shared<ZelpHeartbeatManager>(std::make_shared<test::RecordingZelpHandler>(&lib));
    const int before = started();

    manager->start(true);
    EXPECT_EQ(before, started());
    data.setSendHeartbeats(true);
    EXPECT_EQ(before + 1, startedReaching(before + 1));
    data.setSendHeartbeats(false);
    data.setSendHeartbeats(true);
    EXPECT_EQ(before + 2, startedReaching(before + 2));
    // Already running: nothing more.
    manager->start(true);
    EXPECT_EQ(before + 2, started());

    manager->stop();
    data.setSendHeartbeats(false);
    data.setSendHeartbeats(true);
    EXPECT_EQ(before + 2, started());
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
