// The system services against the simulated system plug-in, which keeps the
// secure store in the Linux device system's sealed map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Base64.h"
#include "FileSystem.h"
#include "OxtaCryptoFactory.h"
#include "PresharedFileSystem.h"
#include "SimulatedSystemPlugin.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "X509FileSystem.h"
#include "Zoka401Plugin.h"

namespace quorvex {
namespace device {
namespace {

using ::testing::ElementsAre;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileSystemTest : public ::testing::Test {
protected:
    // A provisioned device with a command table.
    void makePlugin(const std::string& commandsJson = "{}") {
        const std::string kpe = base::Base64::encode(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        const std::string kph = base::Base64::encode(std::string(32, '\x7f'));
        m_provisioning = m_dir.writePrivate("provisioning", "esn=TESTESN-0001\nkpe=" + kpe + "\nkph=" + kph +
                                                                "\nsoftwareVersion=T-1.2\nmodel=QX55\n");
        ::mkdir((m_dir.path() + "/data").c_str(), 0700);
        m_dir.write("data/commands.json", commandsJson);
        m_plugin.reset(new platform::Zoka401Plugin(m_dir.path() + "/data", m_provisioning));
    }

    FileSystem::Setup setup(const std::string& hotel = "false") {
        FileSystem::Setup s;
        s.links = quorvex::test::PluginLink::factory(*m_plugin);
        s.hotelTvFlag = hotel;
        s.paths.activatedMarker = m_dir.path() + "/activated";
        s.paths.notifierSocket = m_dir.path() + "/no-notifier";
        return s;
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : m_plugin->calls()) n += c == call;
        return n;
    }

    quorvex::test::TempDir m_dir;
    std::string m_provisioning;
    std::unique_ptr<platform::Zoka401Plugin> m_plugin;
};

TEST_F(FileSystemTest, PresharedAndModelGroupTakeIdentityFromThePlugin) {
    makePlugin();
    struct Case {
        std::string hotel;
        bool modelGroup;
        int32_t type;
    };
    for (const Case& c : {Case{"false", false, 0}, Case{"true", true, 5}}) {
        oxta::OxtaCryptoFactory::kpe_.clear();
        oxta::OxtaCryptoFactory::kph_.clear();
        std::unique_ptr<FileSystem> system(c.modelGroup ? new ModelGroupFileSystem(setup(c.hotel))
                                                        : new PresharedFileSystem(setup(c.hotel)));
        EXPECT_EQ("TESTESN-0001", system->getEsn());
        EXPECT_EQ(c.type, system->getAuthenticationType());
        // The plug-in breaks its Base64 over lines; the keys are the bytes.
        EXPECT_EQ(std::vector<unsigned char>({1, 2, 3, 4, 5, 6, 7, 8}), oxta::OxtaCryptoFactory::kpe_);
        EXPECT_EQ(std::vector<unsigned char>(32, 0x7f), oxta::OxtaCryptoFactory::kph_);
    }
}

TEST_F(FileSystemTest, X509IdentityReadsItsFilesAndStillReachesThePlugin) {
    makePlugin();
    quorvex::test::TestCa ca;
    quorvex::test::TestCa::Leaf leaf;
    leaf.commonName = "X509ESN-42";
    leaf.extendedKeyUsage = "clientAuth";
    const quorvex::test::TestCertificate device = ca.issue("device", leaf);
    ASSERT_TRUE(device.valid());
    const std::string dataPath = m_dir.path() + "/deep/er/systemData.secure";
    X509FileSystem system(device.certificatePath, device.keyPath, dataPath, setup());
    EXPECT_EQ("X509ESN-42", system.getEsn());
    EXPECT_EQ(2, system.getAuthenticationType());
    EXPECT_EQ(device.certificatePem, oxta::OxtaCryptoFactory::x509Certificate_);
    EXPECT_EQ(device.keyPem, oxta::OxtaCryptoFactory::x509PrivateKey_);
    struct stat info;
    ASSERT_EQ(0, ::stat((m_dir.path() + "/deep/er").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    // The secure store works with this identity too.
    ASSERT_TRUE(system.storeEncrypted({{"k", "v"}}).ok());
    EXPECT_EQ((ISystem::StoreMap{{"k", "v"}}), system.loadEncrypted());

    const std::string garbage = m_dir.write("garbage.pem", "not a certificate");
    EXPECT_THROW(X509FileSystem(garbage, device.keyPath, dataPath, setup()), std::runtime_error);
    EXPECT_THROW(X509FileSystem(m_dir.path() + "/missing.pem", device.keyPath, dataPath, setup()),
                 std::runtime_error);
}

TEST_F(FileSystemTest, SecureStoreSurvivesEveryByteAndARestartOfThePlugin) {
    makePlugin();
    const ISystem::StoreMap map{{"plain", "1"},
                                {"multi\nline", "a\nb\n"},
                                {"back\\slash", "\\n is not a newline"},
                                {"empty", ""},
                                {std::string("nul\0key", 7), std::string("\0\x01", 2)}};
    {
        PresharedFileSystem system(setup());
        ASSERT_TRUE(system.storeEncrypted(map).ok());
        EXPECT_EQ(map, system.loadEncrypted());
    }
    m_plugin.reset(new platform::Zoka401Plugin(m_dir.path() + "/data", m_provisioning));
    PresharedFileSystem system(setup());
    EXPECT_EQ(map, system.loadEncrypted());
}

TEST_F(FileSystemTest, FailedRepliesAreFailures) {
    makePlugin();
    PresharedFileSystem system(setup());
    ASSERT_TRUE(system.storeEncrypted({{"kept", "yes"}}).ok());
    m_plugin->fail("storeEncrypted");
    m_plugin->fail("loadEncrypted");
    m_plugin->fail("getLanguage");
    m_plugin->fail("getDeviceModel");
    EXPECT_FALSE(system.storeEncrypted({{"other", "no"}}).ok());
    EXPECT_TRUE(system.loadEncrypted().empty());
    EXPECT_EQ("", system.getLanguage());
    std::string model = "unchanged";
    EXPECT_FALSE(system.getDeviceModel(model));
    EXPECT_EQ("unchanged", model);
    // A failed language is asked again, not cached as empty.
    EXPECT_EQ(2u, [&] {
        system.getLanguage();
        return count("getLanguage");
    }());
}

TEST_F(FileSystemTest, StoreTextReading) {
    struct Case {
        std::string text;
        ISystem::StoreMap map;
    };
    const Case cases[] = {
        {"a\n1\nb\n2\n", {{"a", "1"}, {"b", "2"}}},
        {"a\n1\na\n2\n", {{"a", "2"}}},
        {"a\n1", {{"a", "1"}}},
        {"", {}},
        {"lonely", {}},
        {"k\\nx\nv\\\\\n", {{"k\nx", "v\\"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.map, FileSystem::parseStoreText(c.text)) << c.text;
    EXPECT_EQ("a\n1\nb\n2\n", FileSystem::storeText({{"b", "2"}, {"a", "1"}}));
}

TEST_F(FileSystemTest, DeviceTextsAreFetchedOnceAndNormalised) {
    struct Case {
        std::string reply;
        std::string language;
    };
    for (const Case& c : {Case{"fr_ca", "fr-CA"}, Case{"de", "de"}, Case{"en_us", "en-US"}}) {
        makePlugin("{\"getLanguage\": \"" + c.reply + "\", \"getFriendlyName\": \"Den\"}");
        PresharedFileSystem system(setup());
        EXPECT_EQ(c.language, system.getLanguage());
        EXPECT_EQ(c.language, system.getLanguage());
        EXPECT_EQ(1u, count("getLanguage"));
        EXPECT_EQ("T-1.2-S/2/EMP Ver:1061.0", system.getSoftwareVersion());
        EXPECT_EQ("T-1.2-S/2/EMP Ver:1061.0", system.getSoftwareVersion());
        EXPECT_EQ(1u, count("getSoftwareVersion"));
        EXPECT_EQ("Den", system.getFriendlyName());
        std::string model;
        EXPECT_TRUE(system.getDeviceModel(model));
        EXPECT_EQ("QX55", model);
    }
}

TEST_F(FileSystemTest, StereoProfilesFollowTheScreenAndTheHotelFlag) {
    struct Case {
        std::string effect, connect, hotel;
        std::vector<int> video, unavailable;
    };
    const Case cases[] = {
        {"1", "1", "false", {7, 8, 9, 14, 11, 12}, {}}, {"-1", "1", "false", {7, 8, 9, 14}, {11, 12}},
        {"1", "0", "false", {7, 8, 9, 14}, {11, 12}},   {"1", "1", "true", {7, 8, 9, 14}, {}},
        {"1", "1", "False", {7, 8, 9, 14}, {}},
    };
    for (const Case& c : cases) {
        makePlugin("{\"Flag3DEffectSupport\": \"" + c.effect + "\", \"Flag3DTVConnect\": \"" + c.connect +
                   "\"}");
        PresharedFileSystem system(setup(c.hotel));
        const ISystem::Capability capability = system.getCapability();
        std::vector<int> video(capability.videoProfiles.begin(), capability.videoProfiles.end());
        std::vector<int> unavailable(capability.unavailableVideoProfiles.begin(),
                                     capability.unavailableVideoProfiles.end());
        EXPECT_EQ(c.video, video) << c.effect << c.connect << c.hotel;
        EXPECT_EQ(c.unavailable, unavailable) << c.effect << c.connect << c.hotel;
        EXPECT_EQ(std::vector<ContentProfile>({ContentProfile(0x6006), ContentProfile(0x6005)}),
                  capability.audioProfiles);
    }
}

TEST_F(FileSystemTest, CapabilityCopiesTheOptions) {
    makePlugin();
    FileSystem::Setup s = setup();
    s.options.hasPointer = true;
    s.options.supportVideoSeamlessSwitch = false;
    s.options.tcpReceiveBufferSize = 4096;
    PresharedFileSystem system(s);
    const ISystem::Capability c = system.getCapability();
    EXPECT_TRUE(c.hasPointer);
    EXPECT_FALSE(c.hasTouchSupport);
    EXPECT_FALSE(c.trustStoreBudgetsEnabled());
    EXPECT_TRUE(c.supportDrmPlaybackTransition);
    EXPECT_EQ(4096, c.tcpReceiveBufferSize);
}

TEST_F(FileSystemTest, PlaybackStateDrivesDisplayAndScreensaver) {
    makePlugin();
    struct Case {
        int32_t state;
        int64_t time;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {4, 0, {"DisplayVFD_Status 1", "DisableScreenSaver"}},
        {4, 1234, {"DisplayVFD_Status 1", "DisplayVFD_Time 1234", "DisableScreenSaver"}},
        {5, 0, {"DisplayVFD_Status 2", "EnableScreenSaver"}},
        {6, 0, {"DisplayVFD_Status 3", "EnableScreenSaver"}},
        {2, 0, {"DisplayVFD_Status 0", "EnableScreenSaver"}},
    };
    PresharedFileSystem system(setup());
    for (const Case& c : cases) {
        const size_t before = m_plugin->calls().size();
        system.notifyPlaybackState(c.state, c.time);
        const std::vector<std::string> all = m_plugin->calls();
        EXPECT_EQ(c.calls, std::vector<std::string>(all.begin() + before, all.end())) << c.state;
    }
}

TEST_F(FileSystemTest, RegisteredMarkerAndCommand) {
    makePlugin();
    PresharedFileSystem system(setup());
    const std::string marker = m_dir.path() + "/activated";
    system.setRegistered(true);
    struct stat info;
    ASSERT_EQ(0, ::stat(marker.c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & 0133);
    EXPECT_TRUE(m_plugin->system().isRegistered());
    system.setRegistered(false);
    EXPECT_NE(0, ::stat(marker.c_str(), &info));
    EXPECT_FALSE(m_plugin->system().isRegistered());
}

TEST_F(FileSystemTest, FlushNeverEmptiesTheSystemDataFile) {
    makePlugin();
    quorvex::test::TestCa ca;
    const quorvex::test::TestCertificate device = ca.issue("device", {"FLUSHESN", {}, {}, 0, 0, "clientAuth"});
    const std::string dataPath = m_dir.write("systemData.secure", "earlier content\n");
    X509FileSystem system(device.certificatePath, device.keyPath, dataPath, setup());
    system.flush();
    EXPECT_EQ("earlier content\n", readFile(dataPath));
}

TEST_F(FileSystemTest, FixedAnswers) {
    makePlugin();
    PresharedFileSystem system(setup());
    for (int32_t index : {-1, 0, 5, 6, 7, 9, 10, 11}) {
        const int32_t expected = index == 6 || index == 9 || index == 10 ? 80 : 0;
        EXPECT_EQ(expected, system.getThreadPriority(index)) << index;
    }
    EXPECT_EQ(1048576, system.getSecureStoreCapacity());
    EXPECT_EQ(0, system.getCertificationVersion());
    EXPECT_EQ(0, system.getIpConnectivityMode());
    EXPECT_EQ(nullptr, system.getNPTicket());
    // Random values come from the kernel: 64 draws of zero would mean none.
    uint32_t any = 0;
    for (int i = 0; i < 64; ++i) any |= system.getRandomValue();
    EXPECT_NE(0u, any);
}

}  // namespace
}  // namespace device
}  // namespace quorvex
