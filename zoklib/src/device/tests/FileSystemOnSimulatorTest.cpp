// The system services against "ZOKA401" in the plug-in host process, reached
// through the framework's plug-in client as on the TV: the secure store
// outlives the host, the device texts come from its provisioning, and what
// the host refuses or cannot answer is a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "Base64.h"
#include "CQoxPluginWrapper.h"
#include "PresharedFileSystem.h"
#include "QoxSimulator.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace device {
namespace {

// What the store peer (written from the sealed file's format) reads from
// the data folder; exit status in status.
std::string unseal(const std::string& dataDir, int& status) {
    const std::string command = "/usr/bin/python3 " +
                                quorvex::test::sourcePath("tests/peers/store_files.py") + " unseal '" +
                                dataDir + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class FileSystemOnSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string kpe = base::Base64::encode(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        const std::string kph = base::Base64::encode(std::string(32, '\x7f'));
        m_provisioning = m_dir.writePrivate("provisioning", "esn=TESTESN-0001\nkpe=" + kpe + "\nkph=" + kph +
                                                                "\nsoftwareVersion=T-1.2\nmodel=QX55\n");
        m_data = m_dir.path() + "/data";
        ::mkdir(m_data.c_str(), 0700);
        m_dir.write("data/commands.json", R"({"getLanguage": "de_DE", "getFriendlyName": "Living room"})");
        ::mkdir((m_dir.path() + "/host").c_str(), 0700);
        startHost();
    }
    void TearDown() override {
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
        m_host.stop();
    }

    void startHost() {
        ASSERT_TRUE(m_host.start(quorvex::test::programPath("qoxsim"), m_dir.path() + "/host",
                                 {"zoka401.data=" + m_data, "zoka401.provisioning=" + m_provisioning}));
        qox::CQoxPluginWrapper::setPluginSocket(m_host.socketPath());
    }

    FileSystem::Setup setup() {
        FileSystem::Setup s;  // the framework's links, as on the TV
        s.paths.activatedMarker = m_dir.path() + "/activated";
        s.paths.notifierSocket = m_dir.path() + "/no-notifier";
        return s;
    }

    quorvex::test::TempDir m_dir;
    std::string m_provisioning;
    std::string m_data;
    qox::QoxSimulator m_host;
};

TEST_F(FileSystemOnSimulatorTest, SecureStoreSurvivesARestartOfTheHost) {
    const ISystem::StoreMap map{{"plain", "1"},
                                {"multi\nline", "a\nb\n"},
                                {"back\\slash", "\\n is not a newline"},
                                {"empty", ""},
                                {std::string("nul\0key", 7), std::string("\0\x01\xff", 3)}};
    {
        PresharedFileSystem system(setup());
        ASSERT_TRUE(system.storeEncrypted(map).ok());
        EXPECT_EQ(map, system.loadEncrypted());
    }
    m_host.stop();

    // The host sealed what it was given; the store's own reader agrees.
    int status = 0;
    const std::string sealed = unseal(m_data, status);
    EXPECT_EQ(0, status) << sealed;
    EXPECT_NE(std::string::npos, sealed.find(R"("plain": "1")")) << sealed;
    EXPECT_NE(std::string::npos, sealed.find(R"("multi\nline": "a\nb\n")")) << sealed;
    EXPECT_NE(std::string::npos, sealed.find(R"("nul\u0000key": "\u0000\u0001\u00ff")")) << sealed;

    startHost();
    PresharedFileSystem system(setup());
    EXPECT_EQ(map, system.loadEncrypted());
    // A smaller map replaces the whole store.
    ASSERT_TRUE(system.storeEncrypted({{"only", "this"}}).ok());
    EXPECT_EQ((ISystem::StoreMap{{"only", "this"}}), system.loadEncrypted());
}

TEST_F(FileSystemOnSimulatorTest, IdentityAndDeviceTextsComeFromTheHost) {
    PresharedFileSystem system(setup());
    EXPECT_EQ("TESTESN-0001", system.getEsn());
    EXPECT_EQ("T-1.2-S/2/EMP Ver:1061.0", system.getSoftwareVersion());
    EXPECT_EQ("Living room", system.getFriendlyName());
    EXPECT_EQ("de-DE", system.getLanguage());
    std::string model;
    EXPECT_TRUE(system.getDeviceModel(model));
    EXPECT_EQ("QX55", model);
}

TEST_F(FileSystemOnSimulatorTest, RefusedAndUndeliveredCommandsAreFailures) {
    PresharedFileSystem system(setup());
    ASSERT_TRUE(system.storeEncrypted({{"kept", "yes"}}).ok());

    ASSERT_TRUE(m_host.set("zoka401.fail", "storeEncrypted,loadEncrypted,getDeviceModel"));
    EXPECT_FALSE(system.storeEncrypted({{"other", "no"}}).ok());
    EXPECT_TRUE(system.loadEncrypted().empty());
    std::string model = "unchanged";
    EXPECT_FALSE(system.getDeviceModel(model));
    EXPECT_EQ("unchanged", model);

    // The refused write changed nothing.
    ASSERT_TRUE(m_host.set("zoka401.fail", ""));
    EXPECT_EQ((ISystem::StoreMap{{"kept", "yes"}}), system.loadEncrypted());

    // With the host gone no reply arrives at all.
    m_host.stop();
    EXPECT_FALSE(system.storeEncrypted({{"late", "1"}}).ok());
    EXPECT_TRUE(system.loadEncrypted().empty());
    EXPECT_FALSE(system.getDeviceModel(model));
}

}  // namespace
}  // namespace device
}  // namespace quorvex
