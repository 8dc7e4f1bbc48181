#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sound/asequencer.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "PeerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using quorvex::test::PeerProcess;
using quorvex::test::waitFor;

// The sequencer device served by zvseqfs on a folder of this test's mount
// namespace.
class SeqFsTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
        device = root.path() + "/seq";
        ASSERT_TRUE(server.launch({ZV_SEQFS_PATH, root.path()}));
        ASSERT_TRUE(waitFor([&] { return access(device.c_str(), F_OK) == 0; }))
            << "the sequencer device was not served";
    }
    void TearDown() override {
        if (device.empty()) return;
        server.stop();
        // A server that died leaves its mount behind.
        umount2(root.path().c_str(), MNT_DETACH);
    }

    bool ServerRuns() { return server.pid() > 0 && waitpid(server.pid(), nullptr, WNOHANG) == 0; }

    // The system call a process waits in: its number, or -1.
    static int WaitingIn(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        int number = -1;
        return in >> number ? number : -1;
    }

    quorvex::test::TempDir root;
    std::string device;
    PeerProcess server;
};

TEST_F(SeqFsTest, AReaderKilledWhileItsReadWaitsLeavesTheDeviceServingTheOthers) {
    // A client whose blocking read waits in the server when it is killed:
    // the kernel asks the server to interrupt that read.
    PeerProcess reader;
    ASSERT_TRUE(reader.launch({"cat", device}));
    ASSERT_TRUE(waitFor([&] { return WaitingIn(reader.pid()) == SYS_read; }));
    const int other = open(device.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0) << strerror(errno);
    int ownClient = -1;
    ASSERT_EQ(ioctl(other, SNDRV_SEQ_IOCTL_CLIENT_ID, &ownClient), 0);
    // Clients take the lowest free number: the reader came just before.
    const int readerClient = ownClient - 1;
    snd_seq_client_info info{};
    info.client = readerClient;
    ASSERT_EQ(ioctl(other, SNDRV_SEQ_IOCTL_GET_CLIENT_INFO, &info), 0);

    kill(reader.pid(), SIGKILL);
    reader.stop();
    // The reader's client goes once its file is released; the server and
    // the other client stay.
    int error = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            info.client = readerClient;
            error = ioctl(other, SNDRV_SEQ_IOCTL_GET_CLIENT_INFO, &info) == 0 ? 0 : errno;
            return error == ENOENT || error == ENOTCONN;
        },
        10000));
    EXPECT_EQ(error, ENOENT) << strerror(error);
    EXPECT_TRUE(ServerRuns());
    int version = 0;
    EXPECT_EQ(ioctl(other, SNDRV_SEQ_IOCTL_PVERSION, &version), 0) << strerror(errno);
    close(other);
}

}  // namespace
