// The test peers' own files (their folders, their logs) go with them however
// they are ended: their input's end, or SIGTERM, SIGHUP or SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "PeerProcess.h"
#include "ScopedTmpdir.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {
namespace {

TEST(PeerFilesTest, APeersFilesGoWithItHoweverItIsEnded) {
    const TempDir served;
    const struct {
        const char* peer;
        std::vector<std::string> args;
        const char* made;  // a line key whose value is a file the peer made
    } peers[] = {
        {"tests/peers/nginx_peer.py", {"--size", "4096"}, "log"},
        {"tests/peers/paced_body_peer.py", {"--dir", served.path()}, "log"},
    };
    const struct {
        const char* what;
        int signal;  // 0: its input ends
    } ends[] = {{"input ends", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& p : peers)
        for (const auto& e : ends) {
            SCOPED_TRACE(std::string(p.peer) + ", " + e.what);
            const TempDir tmp;
            PeerProcess peer;
            bool started = false;
            {
                // The peer makes its files under $TMPDIR.
                const ScopedTmpdir inTmp(tmp.path());
                started = peer.startPython(sourcePath(p.peer), p.args);
            }
            ASSERT_TRUE(started);
            const std::string made = peer.readValue(p.made);
            ASSERT_EQ(0u, made.rfind(tmp.path() + "/", 0)) << made;
            if (e.signal) ASSERT_EQ(0, kill(peer.pid(), e.signal));
            EXPECT_EQ(0, peer.finish(10000));
            EXPECT_EQ("", tmp.listing());
        }
}

}  // namespace
}  // namespace test
}  // namespace quorvex
