// The system services' watchers: the local-content notifier (a python peer
// speaking its record format) and the orderly shutdown on SIGTERM.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "FileSystem.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace device {
namespace {

struct Dispatcher : ISystem::EventDispatcher {
    void capabilityChanged() override {}
    void videoOutputChanged() override {}
    void screensaverChanged() override {}
    void languageChanged() override {}
    void viewModeChanged() override {}
    void muteChanged() override {}
    void localContentChanged() override { ++local; }
    void networkInterfacesChanged() override {}
    void commandReceived(const std::string&) override {}
    std::atomic<int> local{0};
};

std::string linkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : std::string();
}

class SystemWatchersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder :
             {"/media", "/media/usb1", "/media/usb2", "/outside", "/data", "/data/resources"})
            ::mkdir((m_dir.path() + folder).c_str(), 0700);
        ASSERT_EQ(0,
                  ::symlink((m_dir.path() + "/outside").c_str(), (m_dir.path() + "/media/sneaky").c_str()));
        m_setup.links = nullptr;
        m_setup.paths.resolvConf = m_dir.path() + "/resolv.conf";
        m_setup.paths.sysClassNet = m_dir.path() + "/none";
        m_setup.paths.notifierSocket = m_dir.path() + "/notifier";
        m_setup.paths.localContentLink = m_dir.path() + "/data/resources/local";
        m_setup.paths.localContentRoots = {m_dir.path() + "/media"};
        m_setup.applicationReady = [this] { return m_ready.load(); };
        m_setup.quitApplication = [this] { ++m_quits; };
    }

    bool startPeer() {
        return m_peer.startPython(quorvex::test::sourcePath("tests/peers/notifier_peer.py"),
                                  {m_setup.paths.notifierSocket});
    }
    // Nothing happens within a few of the watcher's polls.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

    quorvex::test::TempDir m_dir;
    FileSystem::Setup m_setup;
    std::atomic<bool> m_ready{true};
    std::atomic<int> m_quits{0};
    quorvex::test::PeerProcess m_peer;
};

TEST_F(SystemWatchersTest, NotifierAttachesAndDetachesInsideTheMediaFolders) {
    ASSERT_TRUE(startPeer());
    m_ready = false;
    auto system = std::make_shared<FileSystem>(m_setup);
    auto dispatcher = std::make_shared<Dispatcher>();
    system->init(dispatcher);
    ASSERT_EQ("ok", m_peer.command("accept"));
    const std::string link = m_setup.paths.localContentLink;
    const std::string usb1 = m_dir.path() + "/media/usb1";
    const std::string usb2 = m_dir.path() + "/media/usb2";

    // Held back until the application is ready for it.
    ASSERT_EQ("ok", m_peer.command("send 0 " + usb1));
    settle();
    EXPECT_EQ(0, dispatcher->local);
    m_ready = true;
    ASSERT_TRUE(quorvex::test::waitFor([&] { return dispatcher->local == 1; }));
    EXPECT_EQ(real(usb1), linkTarget(link));
    bool available = false;
    system->hasLocalContent(available);
    EXPECT_TRUE(available);

    // A record in pieces; the new link replaces the old one.
    ASSERT_EQ("ok", m_peer.command("split 0 " + usb2));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return dispatcher->local == 2; }));
    EXPECT_EQ(real(usb2), linkTarget(link));
    EXPECT_EQ(usb2, system->localContentPath());

    // Refused: outside the media folders, also by way of ".." or a link,
    // a path without its NUL, and the detach of a path not attached.
    for (const std::string& command :
         {"send 0 " + m_dir.path() + "/outside", "send 0 " + m_dir.path() + "/media/../outside",
          "send 0 " + m_dir.path() + "/media/sneaky", std::string("nonul 0"), "send 1 " + usb1})
        ASSERT_EQ("ok", m_peer.command(command)) << command;
    settle();
    EXPECT_EQ(2, dispatcher->local);
    EXPECT_EQ(real(usb2), linkTarget(link));
    EXPECT_EQ(usb2, system->localContentPath());

    ASSERT_EQ("ok", m_peer.command("send 7 " + usb2));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return dispatcher->local == 3; }));
    EXPECT_EQ("", linkTarget(link));
    system->hasLocalContent(available);
    EXPECT_FALSE(available);
    system->shutdown();
}

TEST_F(SystemWatchersTest, NotifierOfAnotherUserIsRefused) {
    ASSERT_TRUE(startPeer());
    m_setup.paths.notifierUid = static_cast<long>(::getuid()) + 1;
    auto system = std::make_shared<FileSystem>(m_setup);
    auto dispatcher = std::make_shared<Dispatcher>();
    system->init(dispatcher);
    ASSERT_EQ("ok", m_peer.command("accept"));
    m_peer.command("send 0 " + m_dir.path() + "/media/usb1");
    settle();
    EXPECT_EQ(0, dispatcher->local);
    EXPECT_EQ("", linkTarget(m_setup.paths.localContentLink));
    system->shutdown();
}

TEST_F(SystemWatchersTest, SigtermAsksTheApplicationToQuitOnce) {
    {
        auto system = std::make_shared<FileSystem>(m_setup);
        system->init(std::make_shared<Dispatcher>());
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, ::raise(SIGTERM));
        ASSERT_TRUE(quorvex::test::waitFor([&] { return m_quits == 1; }));
        // The watcher has ended and closed the pipe: a second signal only
        // reports that.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(0, ::raise(SIGTERM));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, printed.find("zv_shutdown: Shutting down Quorvex\n")) << printed;
        EXPECT_NE(std::string::npos, printed.find("Failed to signal shutdown thread")) << printed;
        EXPECT_EQ(1, m_quits);
        system->shutdown();
    }
    {
        // Going away ends the watcher without a quit.
        auto system = std::make_shared<FileSystem>(m_setup);
        system->init(std::make_shared<Dispatcher>());
    }
    EXPECT_EQ(1, m_quits);
    // With the services gone the process is still ending as it was asked
    // to: a later signal only says so, and it goes on.
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, ::raise(SIGTERM));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("Failed to signal shutdown thread"));
    EXPECT_EQ(1, m_quits);
}

}  // namespace
}  // namespace device
}  // namespace quorvex
