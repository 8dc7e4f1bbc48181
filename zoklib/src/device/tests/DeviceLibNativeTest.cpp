#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "Configuration.h"
#include "DeviceLibNative.h"
#include "IPlaybackGroup.h"
#include "SimulatedSystemPlugin.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "Zoka401Plugin.h"

namespace quorvex {
namespace device {
namespace {

TEST(DeviceOptionsTest, TheOptionTable) {
    const base::ConfigurationOptions options = getConfigurationOptions();
    // The group title and 25 options.
    ASSERT_EQ(26u, options.size());
    EXPECT_EQ(nullptr, options[0].longName);
    EXPECT_STREQ("Reference DPI Options", options[0].help);
    DeviceOptions& o = *DeviceOptions::current();
    using O = base::ConfigurationOption;
    struct Case {
        const char* name;
        uint16_t kind;
        const void* field;
        const char* value;  // what the option is given
        const char* text;   // what it then reads back
    };
    const Case cases[] = {
        {"idfile", O::String, &o.idFile, "/id", "/id"},
        {"dpi-mgk", O::Switch, &o.modelGroupKey, nullptr, "*"},
        {"dpi-x509-cert", O::String, &o.x509CertFile, "c.pem", "c.pem"},
        {"dpi-x509-key", O::String, &o.x509KeyFile, "k.pem", "k.pem"},
        {"dpi-language", O::String, &o.language, "fr", "fr"},
        {"dpi-friendlyname", O::String, &o.friendlyName, "Den", "Den"},
        {"dpi-has-pointer", O::Switch, &o.hasPointer, nullptr, "*"},
        {"dpi-has-keyboard", O::Switch, &o.hasKeyboard, nullptr, "*"},
        {"dpi-has-osk", O::Switch, &o.hasOnScreenKeyboard, nullptr, "*"},
        {"dpi-support-videoseamlessswitch", O::Switch, &o.supportVideoSeamlessSwitch, nullptr, "*"},
        {"dpi-support-3Dvideoseamlessswitch", O::Switch, &o.support3DVideoSeamlessSwitch, nullptr, "*"},
        {"dpi-support-videoskipback", O::Switch, &o.supportVideoSkipBack, nullptr, "*"},
        {"dpi-support-3Dvideoskipback", O::Switch, &o.support3DVideoSkipBack, nullptr, "*"},
        {"dpi-support-videoovergraphics", O::Switch, &o.supportVideoOverGraphics, nullptr, "*"},
        {"dpi-support-2DVideoResize", O::Switch, &o.support2DVideoResize, nullptr, "*"},
        {"dpi-support-3DVideoResize", O::Switch, &o.support3DVideoResize, nullptr, "*"},
        {"dpi-support-2DVideoResizeDuringPlayback", O::Switch, &o.support2DVideoResizeDuringPlayback, nullptr,
         "*"},
        {"dpi-support-3DVideoResizeDuringPlayback", O::Switch, &o.support3DVideoResizeDuringPlayback, nullptr,
         "*"},
        {"dpi-support-video2DResizeAnimation", O::Switch, &o.support2DVideoResizeAnimation, nullptr, "*"},
        {"dpi-support-video3DResizeAnimation", O::Switch, &o.support3DVideoResizeAnimation, nullptr, "*"},
        {"dpi-support-DrmPlaybackTransition", O::Switch, &o.supportDrmPlaybackTransition, nullptr, "*"},
        {"dpi-videobufferpoolsize", O::Integer, &o.videoBufferPoolSize, "1000", "1000"},
        {"dpi-audiobufferpoolsize", O::Integer, &o.audioBufferPoolSize, "2000", "2000"},
        {"dpi-videoscreenwidth", O::Integer, &o.videoScreenWidth, "1920", "1920"},
        {"dpi-videoscreenheight", O::Integer, &o.videoScreenHeight, "1080", "1080"},
    };
    std::set<std::string> names;
    for (size_t i = 1; i < options.size(); ++i) names.insert(options[i].longName);
    EXPECT_EQ(25u, names.size());
    for (const Case& c : cases) {
        const O* option = nullptr;
        for (const O& candidate : options)
            if (candidate.longName && std::string(candidate.longName) == c.name) option = &candidate;
        ASSERT_NE(nullptr, option) << c.name;
        EXPECT_EQ(c.kind, option->flags) << c.name;
        EXPECT_EQ(c.field, option->value) << c.name;
        EXPECT_TRUE(option->hasHelp()) << c.name;
        EXPECT_EQ(std::string(c.name) == "idfile" ? 'I' : 0, option->shortName) << c.name;
        O copy = *option;
        EXPECT_TRUE(copy.setValue(c.value)) << c.name;
        EXPECT_EQ(c.text, copy.valueText()) << c.name;
    }
    DeviceOptions::release();
}

TEST(DeviceOptionsTest, DefaultsAndTheEnvironment) {
    base::ConfigurationOptions options = getConfigurationOptions();
    const DeviceOptions& o = *DeviceOptions::current();
    EXPECT_TRUE(o.modelGroupKey);
    EXPECT_EQ("en", o.language);
    EXPECT_EQ("Friendly Quorvex Device", o.friendlyName);
    EXPECT_TRUE(o.supportVideoSeamlessSwitch);
    EXPECT_TRUE(o.supportDrmPlaybackTransition);
    EXPECT_EQ(131072, o.tcpReceiveBufferSize);
    EXPECT_EQ(33554432, o.videoBufferPoolSize);
    EXPECT_EQ(2306048, o.audioBufferPoolSize);
    EXPECT_EQ(1280, o.videoScreenWidth);
    EXPECT_EQ(720, o.videoScreenHeight);

    // Through the option parser: each option's ZV_ variable, then the arguments.
    test::TempDir data;
    const std::string savedData = base::Configuration::dataPath;
    base::Configuration::dataPath = data.path();
    ::setenv("ZV_DPI_VIDEOBUFFERPOOLSIZE", "4096", 1);
    ::setenv("ZV_DPI_SUPPORT_3DVIDEORESIZE", "1", 1);
    ::setenv("ZV_DPI_FRIENDLYNAME", "Kitchen", 1);
    const char* argv[] = {"zvtest", "--dpi-friendlyname", "Hall", "--dpi-x509-key", "k.pem"};
    testing::internal::CaptureStdout();
    const bool parsed = base::Configuration::init(5, argv, options);
    const std::string printed = testing::internal::GetCapturedStdout();
    ::unsetenv("ZV_DPI_VIDEOBUFFERPOOLSIZE");
    ::unsetenv("ZV_DPI_SUPPORT_3DVIDEORESIZE");
    ::unsetenv("ZV_DPI_FRIENDLYNAME");
    base::Configuration::dataPath = savedData;
    EXPECT_TRUE(parsed) << printed;
    EXPECT_EQ(4096, o.videoBufferPoolSize);
    EXPECT_TRUE(o.support3DVideoResize);
    EXPECT_EQ("Hall", o.friendlyName);
    EXPECT_EQ("k.pem", o.x509KeyFile);
    EXPECT_EQ(2306048, o.audioBufferPoolSize);
    DeviceOptions::release();
    EXPECT_EQ(nullptr, DeviceOptions::current());
}

class DeviceLibNativeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((m_dir.path() + "/data").c_str(), 0700);
        m_plugin.reset(new platform::Zoka401Plugin(
            m_dir.path() + "/data", m_dir.writePrivate("provisioning",
                                                       "esn=PLUGINESN\nkpe=AAECAwQFBgcICQoLDA0ODw==\n"
                                                       "kph=AAECAwQFBgcICQoLDA0ODw==\n")));
        m_setup.links = test::PluginLink::factory(*m_plugin);
        m_setup.paths.notifierSocket = m_dir.path() + "/none";
    }
    void TearDown() override { setHotelTvFlag("false"); }

    test::TempDir m_dir;
    std::unique_ptr<platform::Zoka401Plugin> m_plugin;
    FileSystem::Setup m_setup;
};

TEST_F(DeviceLibNativeTest, TheIdentityTheOptionsChoose) {
    test::TestCa ca;
    const test::TestCertificate device = ca.issue("device", {"CERTESN", {}, {}, 0, 0, "clientAuth"});
    ASSERT_TRUE(device.valid());
    struct Case {
        bool cert, key, modelGroupKey;
        std::string hotel;
        int32_t type;
        std::string esn;
    };
    const Case cases[] = {
        {true, true, true, "false", 2, "CERTESN"},     {true, true, true, "true", 2, "CERTESN"},
        {true, false, true, "false", 0, "PLUGINESN"},  {false, true, true, "true", 5, "PLUGINESN"},
        {false, false, true, "true", 5, "PLUGINESN"},  {false, false, true, "True", 0, "PLUGINESN"},
        {false, false, false, "true", 0, "PLUGINESN"},
    };
    for (const Case& c : cases) {
        DeviceOptions options;
        if (c.cert) options.x509CertFile = device.certificatePath;
        if (c.key) options.x509KeyFile = device.keyPath;
        options.modelGroupKey = c.modelGroupKey;
        setHotelTvFlag(c.hotel);
        DeviceLibNative lib(options, m_setup, DeviceLibNative::systemDataPath(m_dir.path() + "/var"));
        EXPECT_EQ(c.type, lib.getSystem()->getAuthenticationType()) << c.cert << c.key << c.hotel;
        EXPECT_EQ(c.esn, lib.getSystem()->getEsn());
    }
}

TEST_F(DeviceLibNativeTest, ServicesAndTheSharedCryptoFactory) {
    DeviceOptions options;
    DeviceLibNative lib(options, m_setup, DeviceLibNative::systemDataPath(m_dir.path() + "/var"));
    EXPECT_EQ(nullptr, lib.getAudioMixer());
    const std::shared_ptr<IBufferManager> buffers = lib.getBufferManager();
    ASSERT_NE(nullptr, buffers);
    ASSERT_TRUE(buffers->open(0).ok());
    EXPECT_EQ(2306048u + 33554432u, buffers->getUsableSize(0) + buffers->getUsableSize(1));
    buffers->close();
    // No stores named yet: no factory.
    EXPECT_EQ(nullptr, lib.getCryptoFactory());

    // Callers on two threads at once share the one factory.
    test::StoreOwnerStandIn owner(lib.getSystem());
    lib.attachStores(&owner);
    std::shared_ptr<crypto::ICryptoFactory> first;
    std::shared_ptr<crypto::ICryptoFactory> second;
    std::thread a([&] { first = lib.getCryptoFactory(); });
    std::thread b([&] { second = lib.getCryptoFactory(); });
    a.join();
    b.join();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, lib.getCryptoFactory());
    lib.attachStores(nullptr);
}

TEST_F(DeviceLibNativeTest, AnUnreadableCertificateMeansNoLibrary) {
    DeviceOptions options;
    options.x509CertFile =
        m_dir.write("bad.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    options.x509KeyFile = m_dir.write("bad.key", "");
    EXPECT_THROW(DeviceLibNative(options, m_setup, m_dir.path() + "/var/systemData.secure"),
                 std::runtime_error);
}

TEST(CreateDeviceLibTest, NeedsTheOptionsAndReleasesThem) {
    test::TempDir var;
    const std::string savedVar = base::Configuration::varPath;
    base::Configuration::varPath = var.path();
    DeviceOptions::release();
    EXPECT_THROW(createDeviceLib(), std::logic_error);
    getConfigurationOptions();
    DeviceOptions::current()->x509CertFile = "/nonexistent/cert.pem";
    DeviceOptions::current()->x509KeyFile = "/nonexistent/key.pem";
    // The X.509 identity fails without its files and the options stay.
    EXPECT_THROW(createDeviceLib(), std::runtime_error);
    EXPECT_NE(nullptr, DeviceOptions::current());

    // A library that comes up owns the record from then on.
    test::TestCa ca;
    const test::TestCertificate device = ca.issue("device", {"OWNESN", {}, {}, 0, 0, "clientAuth"});
    DeviceOptions::current()->x509CertFile = device.certificatePath;
    DeviceOptions::current()->x509KeyFile = device.keyPath;
    std::unique_ptr<DeviceLibNative> lib(createDeviceLib());
    EXPECT_EQ("OWNESN", lib->getSystem()->getEsn());
    struct stat info;
    EXPECT_EQ(0, ::stat((var.path() + "/zok").c_str(), &info));
    lib.reset();
    EXPECT_EQ(nullptr, DeviceOptions::current());
    base::Configuration::varPath = savedVar;
}

}  // namespace
}  // namespace device
}  // namespace quorvex
