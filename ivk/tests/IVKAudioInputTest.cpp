#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixtureModule.h"
#include "IIVKAudioInputDevice.h"
#include "IVKAudioInputConnectionManager.h"
#include "IVKAudioInputConnector.h"
#include "IVKAudioInputDeviceChecker.h"
#include "IVKAudioInputDeviceManager.h"
#include "IVKAudioInputSettings.h"
#include "IVKAudioInputWatcher.h"
#include "TempDir.h"
#include "WaitFor.h"

extern "C" int IVKAudioInput_Create();
extern "C" IIVKAudioInputDeviceManager* IVKAudioInput_GetDeviceManager();
extern "C" int IVKAudioInput_AddVirtualDevice(std::string name);
extern "C" void IVKAudioInput_Destroy();

namespace ivkaudiotest {

using ivktest::RecordingCallback;
using quorvex::test::waitFor;

// The maker's ids of these tests: vendor ABCD, camera products 0A00-0A13.
IVKAudioInputSettings Settings() {
    IVKAudioInputSettings settings;
    settings.vendorId = "ABCD";
    settings.firstCameraProduct = 0x0A00;
    settings.lastCameraProduct = 0x0A13;
    return settings;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A sysfs sound tree and node folder under a root, as the audio-input
// watcher sees them with that root. Every PCM and control entry has the
// numbers of the null device, so its node opens.
class SoundTree {
public:
    explicit SoundTree(const std::string& root) : m_root(root) {
        std::filesystem::create_directories(root + "/sys/class/sound");
        std::filesystem::create_directories(root + "/dtv");
        chmod((root + "/dtv").c_str(), 0755);
    }
    void AddCard(int card, const char* vendor, const char* product, const std::vector<std::string>& entries) {
        const std::string dir = m_root + "/sys/class/sound/card" + std::to_string(card);
        std::filesystem::create_directories(dir + "/device");
        char uevent[256];
        snprintf(uevent, sizeof uevent,
                 "DEVTYPE=usb_interface\nDEVICE=/proc/bus/usb/001/%03d\nINTERFACE=1/1/0\n"
                 "MODALIAS=usb:v%sp%sd0100dc00dsc00dp00ic01isc01ip00in00\n",
                 card, vendor, product);
        std::ofstream(dir + "/device/uevent") << uevent;
        std::ofstream(dir + "/id") << "Mic" << card << "\n";
        for (const std::string& entry : entries) {
            std::filesystem::create_directories(dir + "/" + entry);
            std::ofstream(dir + "/" + entry + "/uevent") << "MAJOR=1\nMINOR=3\nDEVNAME=snd/" << entry << "\n";
        }
    }
    static std::string Uid(int card, const char* vendor, const char* product) {
        char uid[64];
        snprintf(uid, sizeof uid, "USB\\VID_%s\\PID_%s\\001/%03d/0", vendor, product, card);
        return uid;
    }

private:
    std::string m_root;
};

// Signed 16-bit little-endian samples that differ in both bytes.
std::string FixtureSamples(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const uint16_t sample = static_cast<uint16_t>(i * 7919 + 13);
        bytes.push_back(static_cast<char>(sample & 0xff));
        bytes.push_back(static_cast<char>(sample >> 8));
    }
    return bytes;
}

const char kMicProduct[] = "0001";
const int kMicCard = 1;

// The stand-in sound stack for the whole process: the capture PCM plays
// back samples, the mixer control records what is set.
class AlsaStandIn {
public:
    explicit AlsaStandIn(const quorvex::test::TempDir& dir) : samples(FixtureSamples(kSamples)) {
        setenv("ALSA_CONFIG_PATH", IVK_ALSA_CONFIG, 1);
        setenv("IVK_ALSA_CAPTURE_FILE", dir.write("capture.raw", samples).c_str(), 1);
        record = dir.path() + "/mixer";
        setenv("IVK_ALSA_MIC_RECORD", record.c_str(), 1);
    }
    ~AlsaStandIn() {
        unsetenv("IVK_ALSA_CAPTURE_FILE");
        unsetenv("IVK_ALSA_MIC_RECORD");
    }
    // The last "card left right" line the control recorded.
    std::string LastVolume() const {
        std::string text = ReadFile(record);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }

    static const int kSamples = 16000;
    std::string samples;
    std::string record;
};

// The audio-input pipeline over a fixture root and the stand-in stack.
class IVKAudioInputModuleTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "makes device nodes: needs root";
        qzrtest::StartLibrary();
        ASSERT_EQ(watcher.Create(), IVK_OK);
        ASSERT_EQ(connections.Create(&checker, &watcher), IVK_OK);
        ASSERT_EQ(devices.Create(&connections), IVK_OK);
        devices.RegisterCallback(&application);
        watcher.SetPeriod(20);
        created = true;
    }
    void TearDown() override {
        if (!created) return;
        devices.Destroy();
        connections.Destroy();
        watcher.Destroy();
    }
    // The maker's own microphone on card 1, announced, as a device object.
    IIVKAudioInputDevice* PlugMicrophone() {
        tree.AddCard(kMicCard, "ABCD", kMicProduct, {"controlC1", "pcmC1D0c"});
        watcher.Start();
        if (!waitFor([&] { return Announced(micUid); })) return nullptr;
        return devices.CreateDevice(micUid.c_str());
    }
    bool Announced(const std::string& uid) {
        for (const auto& call : application.calls())
            if (call.event == IVK_EVENT_CONNECTED && call.uid == uid) return true;
        return false;
    }

    quorvex::test::TempDir root;
    AlsaStandIn alsa{root};
    SoundTree tree{root.path()};
    IVKAudioInputWatcher watcher{root.path(), Settings()};
    IVKAudioInputDeviceChecker checker{Settings()};
    IVKAudioInputConnectionManager connections;
    IVKAudioInputDeviceManager devices;
    RecordingCallback application;
    bool created = false;
    const std::string micUid = SoundTree::Uid(kMicCard, "ABCD", kMicProduct);
};

TEST_F(IVKAudioInputModuleTest, CardsWithACapturePcmAreAnnouncedButNotTheCameraMicrophone) {
    tree.AddCard(kMicCard, "ABCD", kMicProduct, {"controlC1", "pcmC1D0c", "pcmC1D0p"});
    tree.AddCard(2, "ABCD", "0A05", {"controlC2", "pcmC2D0c"});  // the maker's camera
    tree.AddCard(3, "1234", "5678", {"controlC3", "pcmC3D0p"});  // playback only
    // Another maker's card: ready once its node opens (half a second).
    tree.AddCard(4, "1234", "9999", {"controlC4", "pcmC4D0c"});
    watcher.Start();
    ASSERT_TRUE(waitFor([&] { return Announced(SoundTree::Uid(1, "ABCD", kMicProduct)); }));
    ASSERT_TRUE(waitFor([&] { return Announced(SoundTree::Uid(4, "1234", "9999")); }));
    EXPECT_EQ(application.calls().size(), 2u) << "neither the camera nor the playback-only card";
    EXPECT_TRUE(devices.IsConnected(SoundTree::Uid(1, "ABCD", kMicProduct).c_str()));
    EXPECT_FALSE(devices.IsConnected(SoundTree::Uid(2, "ABCD", "0A05").c_str()));
    for (const auto& call : application.calls()) EXPECT_EQ(call.status, IVK_STATUS_CONNECTED);
    std::set<std::string> names;
    _IVKDevInfo info{};
    bool available = false;
    for (int order = 0; devices.GetConnectedDeviceInfo(info, available, order) == IVK_OK; ++order) {
        names.insert(info.name);
        EXPECT_TRUE(available);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Mic1", "Mic4"})) << "the cards' id texts";
}

TEST(IVKAudioInputDeviceCheckerTest, OnlyTheMakersCameraProductsAreRefused) {
    IVKAudioInputDeviceChecker checker(Settings());
    const struct {
        const char* vendor;
        const char* product;
        int result;
    } cases[] = {
        {"1234", "0A05", IVK_OK},
        {"ABCD", "0001", IVK_OK},
        {"ABCD", "09FF", IVK_OK},
        {"ABCD", "0A00", IVK_ERR_EXCLUDED_DEVICE},
        {"ABCD", "0A13", IVK_ERR_EXCLUDED_DEVICE},
        {"ABCD", "0A14", IVK_OK},
        {"abcd", "0a07", IVK_ERR_EXCLUDED_DEVICE},
    };
    for (const auto& test : cases) {
        _IVKDetailDevInfo record{};
        strcpy(record.vendorId, test.vendor);
        strcpy(record.productId, test.product);
        EXPECT_EQ(checker.CheckDevice(&record), test.result) << test.vendor << ":" << test.product;
    }
    EXPECT_EQ(checker.CheckDevice(nullptr), IVK_ERR_FAIL);
}

// Each frame size reads the card's samples bit-exact, frame after frame,
// in periods of 5 ms.
TEST_F(IVKAudioInputModuleTest, AnEnabledMicrophoneReadsTheFixtureSamplesInEachFormat) {
    IIVKAudioInputDevice* device = PlugMicrophone();
    ASSERT_NE(device, nullptr);

    const struct {
        const char* name;
        int flags;
        unsigned bytesPerFrame;
    } cases[] = {
        {"S16_LE mono", 0, 2},
        {"S16_LE stereo", AUDIOINPUT_FLAG_STEREO, 4},
        {"S16_BE mono", AUDIOINPUT_FLAG_BIG_ENDIAN, 2},
        {"U8 mono", AUDIOINPUT_FLAG_8BIT | AUDIOINPUT_FLAG_UNSIGNED, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(device->EnableAudioIn({test.flags, 16000, 0, 0, 0}), IVK_OK);
        EXPECT_TRUE(device->IsEnabled());
        AudioInputFormat format{};
        ASSERT_EQ(device->GetAudioInFormat(format), IVK_OK);
        EXPECT_EQ(format.flags, test.flags);
        EXPECT_EQ(format.sampleRate, 16000);
        EXPECT_EQ(format.chunkSize, static_cast<int>(80 * test.bytesPerFrame)) << "5 ms at 16 kHz";
        const size_t frames = 2000;
        std::string got;
        std::vector<char> chunk(format.chunkSize);
        while (got.size() < frames * test.bytesPerFrame) {
            ASSERT_EQ(device->Read(chunk.data(), chunk.size()), IVK_OK);
            got.append(chunk.data(), chunk.size());
        }
        got.resize(frames * test.bytesPerFrame);
        const std::string expected = alsa.samples.substr(0, got.size());
        const size_t differs = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
        EXPECT_EQ(differs, got.size()) << "the first byte that is not the fixture's";
        EXPECT_EQ(device->DisableAudioIn(), IVK_OK);
        EXPECT_EQ(device->GetAudioInFormat(format), IVK_ERR_FAIL);
    }
    devices.DestroyDevice(device->GetID());
}

// A read never writes more than the caller's buffer holds, nor more than
// one period; what it leaves is taken by the next read.
TEST_F(IVKAudioInputModuleTest, AReadFillsAtMostTheCallersBufferAndOnePeriod) {
    IIVKAudioInputDevice* device = PlugMicrophone();
    ASSERT_NE(device, nullptr);
    std::vector<char> none(4);
    EXPECT_EQ(device->Read(none.data(), none.size()), IVK_ERR_FAIL) << "no format yet";
    ASSERT_EQ(device->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_OK);
    EXPECT_EQ(device->Read(nullptr, 160), IVK_ERR_FAIL);
    EXPECT_EQ(device->Read(none.data(), 0), IVK_ERR_FAIL);

    // Exactly ten bytes on the heap: one byte more is an overflow.
    std::vector<char> small(10);
    ASSERT_EQ(device->Read(small.data(), small.size()), IVK_OK);
    std::string got(small.data(), small.size());
    std::vector<char> large(1000, '\xee');
    ASSERT_EQ(device->Read(large.data(), large.size()), IVK_OK);
    got.append(large.data(), 160);
    EXPECT_EQ(got, alsa.samples.substr(0, 170));
    EXPECT_EQ(std::string(large.begin() + 160, large.end()), std::string(840, '\xee')) << "one period only";
    devices.DestroyDevice(device->GetID());
}

// A disable from another thread ends a running capture between two turns
// of its read: the reader sees the PCM closed, never a closed handle.
TEST_F(IVKAudioInputModuleTest, ADisableFromAnotherThreadEndsARunningCapture) {
    IIVKAudioInputDevice* device = PlugMicrophone();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_OK);
    std::atomic<int> reads{0};
    std::atomic<int> last{IVK_OK};
    std::thread reader([&] {
        std::vector<char> chunk(160);
        while (last == IVK_OK) {
            last = device->Read(chunk.data(), chunk.size());
            ++reads;
        }
    });
    ASSERT_TRUE(waitFor([&] { return reads > 20; }));
    EXPECT_EQ(device->DisableAudioIn(), IVK_OK);
    reader.join();
    EXPECT_EQ(last, IVK_ERR_FAIL) << "no PCM any more";
    devices.DestroyDevice(device->GetID());
}

// Only one device holds the right to capture: a virtual one and a real one
// take turns, and a failed enable gives the right back.
TEST_F(IVKAudioInputModuleTest, OneDeviceAtATimeHoldsTheRightToCapture) {
    IIVKAudioInputDevice* real = PlugMicrophone();
    const std::string& uid = micUid;
    watcher.AddVirtualDevice("Karaoke");
    ASSERT_TRUE(Announced("Karaoke")) << "announced before the call returns";
    IIVKAudioInputDevice* karaoke = devices.CreateDevice("Karaoke");
    ASSERT_NE(real, nullptr);
    ASSERT_NE(karaoke, nullptr);

    EXPECT_EQ(real->SetAudioInVolumeLevel(50), IVK_ERR_FAIL) << "not enabled";
    // A rate the module does not offer fails the enable after the right
    // was taken; it must not stay with the failed device.
    EXPECT_EQ(real->EnableAudioIn({0, 22050, 0, 0, 0}), IVK_ERR_FAIL);
    EXPECT_FALSE(real->IsEnabled());
    ASSERT_EQ(karaoke->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_OK);
    EXPECT_EQ(real->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_ERR_FAIL) << "the virtual device holds it";
    AudioInputFormat format{};
    ASSERT_EQ(karaoke->GetAudioInFormat(format), IVK_OK);
    EXPECT_EQ(format.chunkSize, 8192);
    std::vector<char> buffer(8192);
    EXPECT_EQ(karaoke->Read(buffer.data(), buffer.size()), IVK_ERR_FAIL) << "no sound card behind it";
    EXPECT_EQ(karaoke->DisableAudioIn(), IVK_OK);

    ASSERT_EQ(real->EnableAudioIn({0, 16000, 20000, 4, 0}), IVK_OK);
    EXPECT_EQ(alsa.LastVolume(), "1 80 80") << "capture at full volume";
    EXPECT_EQ(karaoke->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_ERR_FAIL);
    ASSERT_EQ(real->GetAudioInFormat(format), IVK_OK);
    EXPECT_EQ(format.bufferTime, 20000);
    EXPECT_EQ(format.periodCount, 4);
    EXPECT_EQ(real->SetAudioInVolumeLevel(101), IVK_ERR_FAIL);
    EXPECT_EQ(real->SetAudioInVolumeLevel(50), IVK_OK);
    EXPECT_EQ(real->GetAudioInVolumeLevel(), 50);

    _IVKDevInfo info{};
    int id = -1;
    ASSERT_EQ(devices.GetEnabledDeviceInfo(info, id, 0), IVK_OK);
    EXPECT_EQ(info.uid, uid);
    EXPECT_EQ(id, real->GetID());
    EXPECT_EQ(devices.GetEnabledDeviceInfo(info, id, 1), IVK_ERR_FAIL);
    EXPECT_EQ(devices.GetEnabledDeviceInfo(info, id, -1), IVK_ERR_INVALID_PARAM);
    ASSERT_EQ(devices.GetDeviceInfoByID(info, karaoke->GetID()), IVK_OK);
    EXPECT_STREQ(info.uid, "Karaoke");
    EXPECT_EQ(devices.GetDeviceInfoByID(info, 31), IVK_ERR_FAIL);

    EXPECT_EQ(real->DisableAudioIn(), IVK_OK);
    EXPECT_EQ(alsa.LastVolume(), "1 16 16") << "the volume from before the enable";
    EXPECT_EQ(devices.GetEnabledDeviceInfo(info, id, 0), IVK_ERR_FAIL);
    EXPECT_EQ(karaoke->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_OK);

    devices.DestroyDevice(karaoke->GetID());
    EXPECT_EQ(real->EnableAudioIn({0, 16000, 0, 0, 0}), IVK_OK)
        << "destroying the holder gives the right back";
    devices.DestroyDevice(real->GetID());
    watcher.AddVirtualDevice("Karaoke");
    EXPECT_EQ(application.calls().back().event, IVK_EVENT_DISCONNECTED);
    EXPECT_EQ(application.calls().back().uid, "Karaoke");
    EXPECT_FALSE(devices.IsConnected("Karaoke"));
}

// The record and extra info of the sound card 1 "mic", for a connector.
struct CardConnector {
    CardConnector() {
        extra.cardPath = "/sys/class/sound/card1/pcmC1D0c";
        extra.cardNumber = 1;
        extra.watcher = &watcher;
        strcpy(record.uid, "mic");
        record.profileType = IVK_PROFILE_AUDIO_INPUT;
        record.extra = &extra;
    }
    quorvex::test::TempDir dir;
    AlsaStandIn alsa{dir};
    IVKAudioInputWatcher watcher;
    AudioInputExtraInfo extra;
    _IVKDetailDevInfo record{};
};

// The capture volume reaches the card's "Mic" control as that share of the
// control's range, whose minimum need not be 0 (here 16..80).
TEST(IVKAudioInputConnectorTest, TheVolumeIsAShareOfTheMicControlsRange) {
    CardConnector card;
    AlsaStandIn& alsa = card.alsa;
    _IVKDetailDevInfo& record = card.record;
    IVKAudioInputConnector connector(&record);
    ASSERT_EQ(connector.Create(), IVK_OK);
    const struct {
        int percent;
        const char* recorded;
    } cases[] = {{0, "1 16 16"}, {50, "1 48 48"}, {33, "1 37 37"}, {100, "1 80 80"}};
    for (const auto& test : cases) {
        ASSERT_EQ(connector.SetVolume(test.percent), IVK_OK) << test.percent;
        EXPECT_EQ(alsa.LastVolume(), test.recorded) << test.percent;
        EXPECT_EQ(connector.GetVolume(), test.percent);
    }
    EXPECT_EQ(connector.SetVolume(101), IVK_ERR_FAIL);
    EXPECT_EQ(connector.SetVolume(-1), IVK_ERR_FAIL);
    EXPECT_EQ(connector.GetVolume(), 100);

    record.subType = IVK_SUBTYPE_VIRTUAL_AUDIO;
    IVKAudioInputConnector virtualOne(&record);
    ASSERT_EQ(virtualOne.Create(), IVK_OK);
    EXPECT_EQ(virtualOne.SetVolume(50), IVK_ERR_FAIL);
}

// Each requested sample format is the one the card's PCM is set up with;
// a one-byte sample keeps its signedness.
TEST(IVKAudioInputConnectorTest, TheCardRunsInTheRequestedSampleFormat) {
    CardConnector card;
    IVKAudioInputWatcher& watcher = card.watcher;
    _IVKDetailDevInfo& record = card.record;
    IVKAudioInputConnector connector(&record);
    ASSERT_EQ(connector.Create(), IVK_OK);
    int result = -1;
    char uid[] = "mic";
    ASSERT_EQ(connector.Control(AUDIOINPUT_COMMAND_DEVICE_ENABLE, uid, result), IVK_OK);
    EXPECT_EQ(watcher.GetUsedDeviceUID(), "mic");
    const struct {
        int bits;
        bool isSigned;
        bool littleEndian;
        snd_pcm_format_t format;
    } cases[] = {
        {16, true, true, SND_PCM_FORMAT_S16_LE},  {16, true, false, SND_PCM_FORMAT_S16_BE},
        {16, false, true, SND_PCM_FORMAT_U16_LE}, {16, false, false, SND_PCM_FORMAT_U16_BE},
        {8, true, true, SND_PCM_FORMAT_S8},       {8, false, true, SND_PCM_FORMAT_U8},
    };
    for (const auto& test : cases) {
        AudioInfo info{0, 0, 0, 16000, test.bits, 2, test.isSigned, test.littleEndian};
        ASSERT_EQ(connector.Control(AUDIOINPUT_COMMAND_SET_FORMAT, reinterpret_cast<char*>(&info), result),
                  IVK_OK);
        EXPECT_EQ(connector.GetSampleFormat(), test.format) << snd_pcm_format_name(test.format);
        EXPECT_EQ(info.chunkSize, 80 * 2 * test.bits / 8) << "5 ms of stereo at 16 kHz";
    }
    char other[] = "other";
    result = -1;
    EXPECT_EQ(connector.Control(AUDIOINPUT_COMMAND_DEVICE_DISABLE, other, result), IVK_OK);
    EXPECT_EQ(result, -1) << "not the holder: untouched";
    EXPECT_EQ(connector.Control(AUDIOINPUT_COMMAND_DEVICE_DISABLE, uid, result), IVK_OK);
    EXPECT_EQ(result, IVK_OK);
    EXPECT_EQ(watcher.GetUsedDeviceUID(), "");
    EXPECT_EQ(connector.GetSampleFormat(), SND_PCM_FORMAT_UNKNOWN) << "closed";
}

// The module through its exported functions: which sound modules it loads
// depends on what the kernel lists already.
class IVKAudioInputEntryTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "makes device nodes: needs root";
        qzrtest::StartLibrary();
    }
    void TearDown() override { IVKAudioInput_Destroy(); }

    ivktest::ModuleRoot root;
    SoundTree tree{root.path()};
};

TEST_F(IVKAudioInputEntryTest, TheModulesLoadedDependOnTheKernelsList) {
    const std::string all =
        "insmod /lib/modules/soundcore.ko\ninsmod /lib/modules/snd.ko\ninsmod /lib/modules/snd-timer.ko\n"
        "insmod /lib/modules/snd-page-alloc.ko\ninsmod /lib/modules/snd-pcm.ko\n"
        "insmod /lib/modules/snd-hwdep.ko\ninsmod /lib/modules/snd-seq-device.ko\n"
        "insmod /lib/modules/snd-rawmidi.ko\ninsmod /lib/modules/snd-usbmidi-lib.ko\n"
        "insmod /lib/modules/snd-usb-audio.ko\n";
    const struct {
        const char* modules;
        std::string commands;
    } cases[] = {
        {"usbcore 258048 4 ehci_hcd, Live 0xbf000000\nsnd_usb_audio 90112 0 - Live 0xbf200000\n", ""},
        {"usbcore 258048 4 ehci_hcd, Live 0xbf000000\nsnd_rawmidi 24576 1 - Live 0xbf300000\n",
         "insmod /lib/modules/snd-usbmidi-lib.ko\ninsmod /lib/modules/snd-usb-audio.ko\n"},
        {"usbcore 258048 4 ehci_hcd, Live 0xbf000000\n", all},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.modules);
        root.dir.write("proc/modules", test.modules);
        root.ForgetCommands();
        ASSERT_EQ(IVKAudioInput_Create(), 1);
        ASSERT_EQ(IVKAudioInput_Create(), 1);
        EXPECT_EQ(root.Commands(), test.commands) << "once, in order";
        IVKAudioInput_Destroy();
        EXPECT_EQ(IVKAudioInput_GetDeviceManager(), nullptr);
    }
}

TEST_F(IVKAudioInputEntryTest, MissingUsbcoreRunsEveryCommandAfterTenReads) {
    if (!getenv("ZV_LONG_TESTS")) GTEST_SKIP() << "waits ten seconds; set ZV_LONG_TESTS=1";
    root.dir.write("proc/modules", "ehci_hcd 40960 0 - Live 0xbf100000\nsnd_usb_audio 90112 0 - Live 0\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(IVKAudioInput_Create(), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(15));
    const std::string commands = root.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), 10) << commands;
}

TEST_F(IVKAudioInputEntryTest, AddingAVirtualDeviceMakesTheModule) {
    root.dir.write("proc/modules",
                   "usbcore 258048 4 ehci_hcd, Live 0xbf000000\nsnd_usb_audio 90112 0 - Live 0\n");
    EXPECT_EQ(IVKAudioInput_GetDeviceManager(), nullptr);
    ASSERT_EQ(IVKAudioInput_AddVirtualDevice("Karaoke"), 1);
    IIVKAudioInputDeviceManager* manager = IVKAudioInput_GetDeviceManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->IsConnected("Karaoke"));
    ASSERT_EQ(IVKAudioInput_AddVirtualDevice("Karaoke"), 1);
    EXPECT_FALSE(manager->IsConnected("Karaoke")) << "the second call removes it";
    IVKAudioInput_Destroy();
    EXPECT_EQ(IVKAudioInput_GetDeviceManager(), nullptr);
}

}  // namespace ivkaudiotest
