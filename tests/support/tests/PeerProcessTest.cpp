// A test's peers end with it, however it ends: what a peer starts and leaves
// behind goes with the peer's stop, and a peer whose test is killed (while
// the peer itself is stopped, or deaf to its input's end, or started from a
// thread of the test that has ended, or running as another user) is killed
// with it.
#include "PeerProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {
namespace {

// Whether the process runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(PeerProcessTest, WhatAPeerLeftRunningEndsWithItsStop) {
    // A peer that starts a child of its own and ends at its input's end
    // without it, as a peer killed mid-cleanup leaves its server.
    PeerProcess peer;
    ASSERT_TRUE(peer.launch({"/bin/sh", "-c", "sleep 600 & echo $!; read line"}));
    const pid_t left = std::stoi(peer.readLine());
    ASSERT_TRUE(running(left));
    peer.stop();
    EXPECT_TRUE(waitFor([&] { return !running(left); })) << "pid " << left;
}

TEST(PeerProcessTest, APeerEndsWithItsKilledTestEvenStoppedOrDeaf) {
    const struct {
        const char* what;
        const char* script;  // prints the pid that must end
        bool stop;           // the test stops the peer before it is killed
        bool fromThread;     // started from a thread that ends before the kill
        bool asNobody;       // script is python, run as nobody (needs root)
    } cases[] = {
        {"stopped", "echo $$; exec cat", true, false, false},
        {"deaf to its input's end and to SIGTERM", "trap '' TERM; echo $$; exec sleep 600 </dev/null", false,
         false, false},
        {"started from another thread, deaf", "echo $$; exec sleep 600 </dev/null", false, true, false},
        // Its new user takes away the parent-death signal it was started with.
        {"another user, deaf", "import os, time\nprint(os.getpid(), flush=True)\ntime.sleep(600)\n", false,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && geteuid() != 0) continue;  // (needs root to change users)
        // What the killed test leaves of its own (its peer's copy of the
        // script) goes in here, which outlives it; another user's peer
        // reaches its copy through it.
        TempDir scripts;
        ASSERT_EQ(0, chmod(scripts.path().c_str(), 0711));
        const std::string script = c.asNobody ? scripts.write("deaf.py", c.script) : std::string();
        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        // The "test": starts the peer, says its pid, and is killed.
        const ChildResult test = inChild([&] {
            close(ends[0]);
            setenv("TMPDIR", scripts.path().c_str(), 1);
            // The peer's errors go elsewhere than the test's, which the
            // parent reads to their end.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            PeerProcess peer;
            const auto launch = [&] {
                return c.asNobody ? peer.launchPythonAsNobody(script)
                                  : peer.launch({"/bin/sh", "-c", c.script});
            };
            bool launched = false;
            if (c.fromThread)
                std::thread([&] { launched = launch(); }).join();
            else
                launched = launch();
            if (!launched) _exit(1);
            const std::string pid = peer.readLine() + "\n";
            // The end of the thread that started it is not the end of the
            // test: the peer runs on.
            if (!running(peer.pid())) _exit(3);
            if (c.stop) kill(peer.pid(), SIGSTOP);
            if (write(ends[1], pid.data(), pid.size()) < 0) _exit(2);
            kill(getpid(), SIGKILL);
        });
        close(ends[1]);
        char text[32] = {};
        const ssize_t got = read(ends[0], text, sizeof text - 1);
        close(ends[0]);
        EXPECT_EQ(-SIGKILL, test.status);
        ASSERT_GT(got, 0);
        const pid_t peer = std::atoi(text);
        ASSERT_GT(peer, 0);
        EXPECT_TRUE(waitFor([&] { return !running(peer); })) << "pid " << peer;
        if (running(peer)) kill(peer, SIGKILL);
    }
}

}  // namespace
}  // namespace test
}  // namespace quorvex
