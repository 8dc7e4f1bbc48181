#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "JsonLineHost.h"
#include "TempDir.h"

namespace {

using quorvex::test::JsonLineHost;

// The host with the library's audio-input module over a fixture root: USB
// sound cards in sysfs, the kernel's sound modules listed as loaded, and
// the stand-in sound card of alsa-lib (its capture plays back samples, its
// Mic control records what is set).
class IvkHostAudioTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "makes device nodes: needs root";
        for (const char* dir : {"/proc", "/sys/class/sound", "/dtv"})
            std::filesystem::create_directories(root.path() + dir);
        chmod((root.path() + "/dtv").c_str(), 0755);
        root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0\nsnd_usb_audio 90112 0 - Live 0\n");
        for (int i = 0; i < 4000; ++i) samples += {static_cast<char>(i * 31), static_cast<char>(i >> 3)};
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        setenv("IVK_AUDIO_VENDOR_ID", "ABCD", 1);
        setenv("IVK_AUDIO_CAMERA_PRODUCTS", "0A00-0A13", 1);
        setenv("ALSA_CONFIG_PATH", IVK_ALSA_CONFIG, 1);
        setenv("IVK_ALSA_CAPTURE_FILE", root.write("capture.raw", samples).c_str(), 1);
        setenv("IVK_ALSA_MIC_RECORD", (root.path() + "/mixer").c_str(), 1);
        AddCard(1, "0001");
        AddCard(2, "0A05");  // the maker's camera
        ASSERT_TRUE(host.launch({"/bin/bash", "-c",
                                 "set -o pipefail; \"$0\" --library \"$1\" | grep --line-buffered '^{'",
                                 IVKHOST_PATH, IVK_LIBRARY_PATH}));
        launched = true;
    }
    void TearDown() override {
        for (const char* name : {"IVK_AUDIO_VENDOR_ID", "IVK_AUDIO_CAMERA_PRODUCTS", "IVK_ALSA_CAPTURE_FILE",
                                 "IVK_ALSA_MIC_RECORD", "IVK_FS_ROOT"})
            unsetenv(name);
        if (!launched) return;
        host.run("{\"cmd\":\"quit\"}");
        EXPECT_EQ(host.finish(), 0);
    }
    // A USB card of vendor ABCD with a capture PCM and a control.
    void AddCard(int card, const char* product) {
        const std::string dir = root.path() + "/sys/class/sound/card" + std::to_string(card);
        for (const std::string& entry :
             {"pcmC" + std::to_string(card) + "D0c", "controlC" + std::to_string(card)}) {
            std::filesystem::create_directories(dir + "/" + entry);
            std::ofstream(dir + "/" + entry + "/uevent") << "MAJOR=1\nMINOR=3\n";
        }
        std::filesystem::create_directories(dir + "/device");
        std::ofstream(dir + "/device/uevent")
            << "DEVICE=/proc/bus/usb/001/00" << card << "\nINTERFACE=1/1/0\nMODALIAS=usb:vABCDp" << product
            << "d0100\n";
        std::ofstream(dir + "/id") << "Card" << card << "\n";
    }
    static std::string Uid(int card, const char* product) {
        return std::string("USB\\VID_ABCD\\PID_") + product + "\\001/00" + std::to_string(card) + "/0";
    }
    Json::Value Command(const char* name, int id) {
        Json::Value command;
        command["cmd"] = name;
        command["id"] = id;
        return command;
    }
    Json::Value Named(const char* name, const char* key, const std::string& value) {
        Json::Value command;
        command["cmd"] = name;
        command[key] = value;
        return command;
    }
    std::string LastVolume() {
        std::ifstream in(root.path() + "/mixer");
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    }
    static std::string Hex(const std::string& bytes) {
        std::string text;
        char digits[3];
        for (unsigned char byte : bytes) {
            snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        return text;
    }

    quorvex::test::TempDir root;
    JsonLineHost host;
    std::string samples;
    bool launched = false;
};

TEST_F(IvkHostAudioTest, AMicrophoneCapturesTheCardsSamplesAndVirtualDevicesTakeTurns) {
    ASSERT_EQ(host.run("{\"cmd\":\"audio.create\"}")["result"].asInt(), 1);
    const Json::Value arrival = host.done("notice", 10000);
    ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
    EXPECT_EQ(arrival["uid"].asString(), Uid(1, "0001"));
    EXPECT_EQ(arrival["name"].asString(), "Card1");
    EXPECT_EQ(arrival["profileType"].asInt(), 16);
    // A card plugged later is seen by a later pass: the camera's pass has
    // ended by its arrival.
    AddCard(3, "0002");
    const Json::Value later = host.done("notice", 10000);
    EXPECT_EQ(later["uid"].asString(), Uid(3, "0002")) << "never the camera";
    EXPECT_FALSE(host.run(Named("audio.isConnected", "uid", Uid(2, "0A05")))["connected"].asBool());

    const int id = host.run(Named("audio.createDevice", "uid", Uid(1, "0001")))["id"].asInt();
    ASSERT_GE(id, 0);
    Json::Value enable = Command("mic.enable", id);
    enable["flags"] = 0;
    enable["rate"] = 16000;
    ASSERT_EQ(host.run(enable)["result"].asInt(), 0);
    EXPECT_EQ(LastVolume(), "1 80 80");
    const Json::Value format = host.run(Command("mic.format", id));
    EXPECT_EQ(format["rate"].asInt(), 16000);
    EXPECT_EQ(format["chunkSize"].asInt(), 160);
    std::string captured;
    Json::Value read = Command("mic.read", id);
    read["size"] = 10;
    captured += host.run(read)["hex"].asString();
    read["size"] = 160;
    while (captured.size() < 2 * samples.size()) {
        const Json::Value chunk = host.run(read);
        ASSERT_EQ(chunk["result"].asInt(), 0) << chunk;
        ASSERT_EQ(chunk["hex"].asString().size(), 320u);
        captured += chunk["hex"].asString();
    }
    EXPECT_TRUE(captured.substr(0, 2 * samples.size()) == Hex(samples)) << "not the card's samples";

    ASSERT_EQ(host.run(Named("audio.addVirtual", "name", "Karaoke"))["result"].asInt(), 1);
    EXPECT_EQ(host.done("notice", 10000)["uid"].asString(), "Karaoke");
    const int karaoke = host.run(Named("audio.createDevice", "uid", "Karaoke"))["id"].asInt();
    ASSERT_GE(karaoke, 0);
    EXPECT_EQ(host.run(Command("mic.enable", karaoke))["result"].asInt(), 9999) << "the card holds the right";
    const Json::Value holder = host.run("{\"cmd\":\"audio.enabled\",\"order\":0}");
    EXPECT_EQ(holder["uid"].asString(), Uid(1, "0001"));
    EXPECT_EQ(holder["id"].asInt(), id);
    EXPECT_EQ(host.run(Command("mic.disable", id))["result"].asInt(), 0);
    EXPECT_EQ(LastVolume(), "1 16 16");
    EXPECT_EQ(host.run(Command("mic.enable", karaoke))["result"].asInt(), 0);
    EXPECT_EQ(host.run(Command("mic.format", karaoke))["chunkSize"].asInt(), 8192);
    EXPECT_TRUE(host.run(Command("mic.destroy", karaoke))["ok"].asBool());
    ASSERT_EQ(host.run(Named("audio.addVirtual", "name", "Karaoke"))["result"].asInt(), 1);
    const Json::Value removal = host.done("notice", 10000);
    EXPECT_EQ(removal["event"].asInt(), 12);
    EXPECT_EQ(removal["uid"].asString(), "Karaoke");
    EXPECT_TRUE(host.run(Command("mic.destroy", id))["ok"].asBool());
    EXPECT_TRUE(host.run("{\"cmd\":\"audio.destroy\"}")["ok"].asBool());
}

TEST_F(IvkHostAudioTest, AVirtualDeviceBeforeTheModuleMakesIt) {
    ASSERT_EQ(host.run(Named("audio.addVirtual", "name", "Karaoke"))["result"].asInt(), 1);
    EXPECT_TRUE(host.run(Named("audio.isConnected", "uid", "Karaoke"))["connected"].asBool());
    EXPECT_EQ(host.run("{\"cmd\":\"audio.create\"}")["result"].asInt(), 1);
}

}  // namespace
