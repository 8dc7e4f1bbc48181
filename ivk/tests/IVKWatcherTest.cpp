#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "FixtureModule.h"
#include "IVKWatcher.h"
#include "NoticeRecorder.h"
#include "TempDir.h"

namespace {

using ivktest::NoticeRecorder;
namespace fs = std::filesystem;

using ivktest::FixtureWatcher;
using ivktest::UsbUid;

class IVKWatcherTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(classDir);
        fs::create_directory(nodeDir);
        ASSERT_TRUE(recorder.Start());
        watcher.m_watcherNumber = 1;
        ASSERT_EQ(watcher.Create(), 0);
        recorder.Subscribe(watcher);
    }
    void TearDown() override { watcher.Destroy(); }

    void Plug(const std::string& entry, int device) { watcher.Plug(entry, device); }
    void Unplug(const std::string& entry) { watcher.Unplug(entry); }

    quorvex::test::TempDir root;
    std::string classDir = root.path() + "/class";
    std::string nodeDir = root.path() + "/nodes";
    NoticeRecorder recorder;
    FixtureWatcher watcher{classDir, nodeDir};
};

TEST_F(IVKWatcherTest, EachArrivalAndDepartureIsAnnouncedOnceWithItsStatus) {
    Plug("card0", 2);
    Plug("card1", 3);
    Plug("controlC0", 4);  // not of the prefix
    watcher.t_EnumerateCandidates();
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 2u);
    std::set<std::string> uids;
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.type, static_cast<unsigned long>(IVK_EVENT_CONNECTED));
        EXPECT_EQ(notice.status, IVK_STATUS_CONNECTED);
        uids.insert(notice.uid);
    }
    EXPECT_EQ(uids, (std::set<std::string>{UsbUid(2), UsbUid(3)}));

    // Gone and back between two passes: still the same device.
    Unplug("card0");
    Plug("card0", 2);
    watcher.t_EnumerateCandidates();
    EXPECT_EQ(recorder.notices().size(), 2u);

    // Two successive absent candidates both go in one pass.
    Unplug("card0");
    Unplug("card1");
    watcher.t_EnumerateCandidates();
    notices = recorder.notices();
    ASSERT_EQ(notices.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(notices[i].type, static_cast<unsigned long>(IVK_EVENT_DISCONNECTED));
        EXPECT_EQ(notices[i].status, IVK_STATUS_DISCONNECTED);
    }
    EXPECT_EQ(watcher.deleted, 2);
}

TEST_F(IVKWatcherTest, ForeignAndNotReadyDevicesAreAnnouncedAtMostOnceAndNeverAsGone) {
    Plug("card2", -1);  // no uevent: not the module's
    Plug("card3", 3);
    watcher.notReady.insert("/dtv//card3");
    watcher.t_EnumerateCandidates();
    watcher.t_EnumerateCandidates();
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, static_cast<unsigned long>(IVK_EVENT_CONNECTED));
    EXPECT_EQ(notices[0].status, IVK_STATUS_NOT_READY);
    Unplug("card2");
    Unplug("card3");
    watcher.t_EnumerateCandidates();
    EXPECT_EQ(recorder.notices().size(), 1u);
    EXPECT_EQ(watcher.deleted, 2);
}

TEST_F(IVKWatcherTest, TheThreadScansOnlyAfterStartAndDestroyEndsItWithoutNotices) {
    Plug("card0", 2);
    watcher.SetPeriod(10);
    watcher.Start();
    ASSERT_TRUE(recorder.WaitCount(1));
    watcher.SetPeriod(60000);
    const auto start = std::chrono::steady_clock::now();
    watcher.Destroy();
    // Stop cuts the period's wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(recorder.notices().size(), 1u);
    EXPECT_EQ(watcher.deleted, 1);
}

TEST_F(IVKWatcherTest, UsbUeventTextsGiveIdsAndKindsWithinTheirFields) {
    const std::string mouse = ivktest::UsbUevent(2);
    struct Case {
        const char* text;
        int presetSubType;
        int result;
        const char* uid;
        int interfaceClass;
        int subType;
    } cases[] = {
        {mouse.c_str(), 0, 1, "USB\\VID_046D\\PID_C52B\\001/002/0", 3, 2},
        {"INTERFACE=1/3/0\nMODALIAS=usb:v0D8Cp013Cd0100\n", 0, 1, "USB\\VID_0D8C\\PID_013C\\-/0", 1, 0},
        {"INTERFACE=3/0/0\nMODALIAS=usb:v045Ep028E\n", 3, 1, "USB\\VID_045E\\PID_028E\\-/0", 3, 3},
        {"MODALIAS=usb:v04", 0, 1, "USB\\VID_04\\PID_\\-/0", 0, 0},
        {"MODALIAS=pci:v00008086\nINTERFACE=3/1/1\n", 0, 0, "", 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        _IVKDetailDevInfo record{};
        record.subType = test.presetSubType;
        std::string text = test.text;
        EXPECT_EQ(watcher.t_ParseUSBInformation(&record, &text[0]), test.result);
        EXPECT_STREQ(record.uid, test.uid);
        EXPECT_EQ(record.interfaceClass, test.interfaceClass);
        EXPECT_EQ(record.subType, test.subType);
        EXPECT_EQ(record.busType, test.result ? 3 : 0);
    }
}

TEST_F(IVKWatcherTest, NameFilesLoseOnlyTheirLineEnd) {
    const std::string dir = root.path() + "/";
    std::ofstream(dir + "name") << "USB Audio Mic\n";
    std::ofstream(dir + "bare") << "Pad";
    _IVKDetailDevInfo record{};
    char name[] = "name", bare[] = "bare", missing[] = "missing";
    ASSERT_EQ(watcher.t_ParseNameInformation(&record, dir.c_str(), name), 1);
    EXPECT_STREQ(record.name, "USB Audio Mic");
    ASSERT_EQ(watcher.t_ParseNameInformation(&record, dir.c_str(), bare), 1);
    EXPECT_STREQ(record.name, "Pad");
    EXPECT_EQ(watcher.t_ParseNameInformation(&record, dir.c_str(), missing), 0);
}

class IVKWatcherNodeTest : public IVKWatcherTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
        IVKWatcherTest::SetUp();
    }
    struct stat Node(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
        return status;
    }
};

TEST_F(IVKWatcherNodeTest, UeventNumbersMakeAGroupNodeWithTheWholeNumbers) {
    struct Case {
        const char* uevent;
        int result;
        unsigned major;
        unsigned minor;
    } cases[] = {
        {"MAJOR=116\nMINOR=300\nDEVNAME=snd/pcmC1D0c\n", 1, 116, 300},
        {"MAJOR=13\xffMINOR=65\n", 1, 13, 65},
        {"MAJOR=116\nDEVNAME=x\n", 0, 116, 0},
        {"MAJOR=abc\nMINOR=1\n", 0, 0, 0},
        {"MAJOR=99999\nMINOR=1\n", 0, 0, 0},
        {"DEVNAME=x\n", 0, 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.uevent);
        const std::string uevent = root.write("uevent", test.uevent);
        _IVKDetailDevInfo record{};
        snprintf(record.handler, sizeof record.handler, "%s/node", nodeDir.c_str());
        EXPECT_EQ(watcher.t_ParseMajorMinorNumber(&record, uevent.c_str()), test.result);
        EXPECT_EQ(record.major, test.major);
        EXPECT_EQ(record.minor, test.minor);
        if (!test.result) continue;
        const struct stat node = Node(record.handler);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
        EXPECT_EQ(node.st_rdev, makedev(test.major, test.minor));
        EXPECT_EQ(node.st_mode & 07777, 0660u);
        EXPECT_EQ(node.st_gid, Node(nodeDir).st_gid);
        unlink(record.handler);
    }
}

TEST_F(IVKWatcherNodeTest, AFullUeventBufferWithoutLineEndIsNoNumber) {
    // 511 bytes fill the read exactly; the value runs to the buffer's end.
    const std::string uevent = root.write("uevent", std::string(505, 'A') + "MAJOR=116");
    _IVKDetailDevInfo record{};
    EXPECT_EQ(watcher.t_ParseMajorMinorNumber(&record, uevent.c_str()), 0);
    EXPECT_EQ(record.major, 0u);
}

TEST_F(IVKWatcherNodeTest, ExistingPathsAreKeptOnlyWhenTheyAreTheRightNode) {
    _IVKDetailDevInfo record{};
    const std::string path = nodeDir + "/node";
    snprintf(record.handler, sizeof record.handler, "%s", path.c_str());
    record.major = 116;
    record.minor = 3;

    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(116, 3)), 0);
    const ino_t kept = Node(path).st_ino;
    EXPECT_EQ(watcher.t_MakeDeviceNode(&record), 1);
    EXPECT_EQ(Node(path).st_ino, kept);

    for (bool regularFile : {false, true}) {
        unlink(path.c_str());
        if (regularFile)
            std::ofstream(path) << "x";
        else
            ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(116, 4)), 0);
        EXPECT_EQ(watcher.t_MakeDeviceNode(&record), 1);
        const struct stat node = Node(path);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
        EXPECT_EQ(node.st_rdev, makedev(116, 3));
    }
}

TEST_F(IVKWatcherNodeTest, NoNodeIsMadeInAFolderOthersMayChange) {
    const std::string shared = root.path() + "/shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 0777);
    _IVKDetailDevInfo record{};
    snprintf(record.handler, sizeof record.handler, "%s/node", shared.c_str());
    record.major = 116;
    EXPECT_EQ(watcher.t_MakeDeviceNode(&record), 0);
    EXPECT_FALSE(fs::exists(record.handler));
}

}  // namespace
