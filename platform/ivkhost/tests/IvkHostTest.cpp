#include <arpa/inet.h>
#include <endian.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "JsonLineHost.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace {

using quorvex::test::JsonLineHost;
using quorvex::test::parseJson;

// The host with the library over a fixture root; the Wi-Fi gamepad is
// played by this test: queue messages and datagrams from 127.0.0.5.
class IvkHostTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        for (const char* dir : {"/proc", "/mtd_rwarea", "/bin", "/sys/class/input", "/dtv"})
            std::filesystem::create_directories(root.path() + dir);
        root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
        chmod(root.write("bin/insmod", "#!/bin/sh\nexit 0\n").c_str(), 0755);
        setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        // The platform library's main prints its banner on standard output
        // first; only the JSON lines reach the test.
        ASSERT_TRUE(host.launch({"/bin/bash", "-c",
                                 "set -o pipefail; \"$0\" --library \"$1\" | grep --line-buffered '^{'",
                                 IVKHOST_PATH, IVK_LIBRARY_PATH}));
        ASSERT_EQ(host.run("{\"cmd\":\"controller.create\"}")["result"].asInt(), 1);
        queue = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), 0);
        ASSERT_GE(queue, 0);
    }
    void TearDown() override {
        if (queue < 0) return;
        host.run("{\"cmd\":\"quit\"}");
        EXPECT_EQ(host.finish(), 0);
        msgctl(queue, IPC_RMID, nullptr);
    }
    void Post(long type, const char* address) {
        struct {
            long type;
            char text[388];
        } message{type, {}};
        strcpy(message.text, "pad");
        strcpy(message.text + 128, address);
        ASSERT_EQ(msgsnd(queue, &message, sizeof message.text, 0), 0);
    }
    void Send(const char* from, int type, int code, int value) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, from, &address.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        address.sin_port = htons(55000);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        const uint32_t record[4] = {0, htole32(static_cast<uint32_t>(type)),
                                    htole32(static_cast<uint32_t>(code)),
                                    htole32(static_cast<uint32_t>(value))};
        sendto(fd, record, sizeof record, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(fd);
    }

    quorvex::test::TempDir root;
    JsonLineHost host;
    int queue = -1;
};

TEST_F(IvkHostTest, AWiFiPadsRecordsReachTheHostsCallbacksInOrder) {
    Post(1, "127.0.0.5");
    const Json::Value arrival = host.done("notice", 10000);
    ASSERT_EQ(arrival["event"].asInt(), 11) << arrival;
    EXPECT_EQ(arrival["uid"].asString(), "WIFI\\ID_0");
    EXPECT_EQ(arrival["subType"].asInt(), 81);
    const Json::Value made = host.run("{\"cmd\":\"controller.createDevice\",\"uid\":\"WIFI\\\\ID_0\"}");
    const int id = made["id"].asInt();
    ASSERT_GE(id, 0) << made;
    Json::Value activate;
    activate["cmd"] = "device.setActive";
    activate["id"] = id;
    ASSERT_EQ(host.run(activate)["result"].asInt(), 1);

    for (int i = 0; i < 100; ++i) {
        Send("127.0.0.5", i % 2 ? 3 : 1, i, 1000 - i);
        if (i % 25 == 0) Send("127.0.0.6", 1, 77, 77);
    }
    for (int i = 0; i < 100; ++i) {
        const Json::Value input = host.done("input", 10000);
        ASSERT_FALSE(input.isNull()) << "event " << i;
        EXPECT_EQ(input["type"].asInt(), i % 2 ? 3 : 1);
        EXPECT_EQ(input["code"].asInt(), i);
        EXPECT_EQ(input["value"].asInt(), 1000 - i);
        EXPECT_EQ(input["device"].asInt(), id);
    }
    Post(2, "127.0.0.5");
    const Json::Value departure = host.done("notice", 10000);
    EXPECT_EQ(departure["event"].asInt(), 12);
    EXPECT_EQ(host.pending(), 0u) << "nothing from 127.0.0.6";
    Json::Value destroy;
    destroy["cmd"] = "device.destroy";
    destroy["id"] = id;
    EXPECT_TRUE(host.run(destroy)["ok"].asBool());
    EXPECT_TRUE(host.run("{\"cmd\":\"controller.destroy\"}")["ok"].asBool());
}

// The MIDI module in the host: a keyboard client and the synthesizer on a
// sequencer served in this test's namespace, the sound in a WAV file.
class IvkHostMIDITest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
        for (const char* dir : {"/proc", "/bin", "/dtv", "/sys/class/sound/seq", "/mtd_cmmlib/Pardomix/lib"})
            std::filesystem::create_directories(root.path() + dir);
        chmod((root.path() + "/dtv").c_str(), 0755);
        root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
        root.write("sys/class/sound/seq/uevent", "MAJOR=116\nMINOR=1\n");
        for (const char* tool : {"bin/insmod", "bin/rmmod"})
            chmod(root.write(tool, "#!/bin/sh\nexit 0\n").c_str(), 0755);
        ASSERT_EQ(Fixture({"soundfont", root.path() + "/mtd_cmmlib/Pardomix/lib/DefaultSF.sf2"}), 0);
        setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        setenv("ALSA_CONFIG_PATH", ZV_ALSA_CONFIG, 1);
        ASSERT_TRUE(sequencer.launch({ZV_SEQFS_PATH, "--private-dev"}));
        ASSERT_TRUE(quorvex::test::waitFor([] { return access("/dev/snd/seq", F_OK) == 0; }, 10000));
        ASSERT_TRUE(keyboard.launch({ZV_SEQKEYBOARD_PATH, "Keys", "1"}));
        keysUid = keyboard.readValue("ready");
        ASSERT_FALSE(keysUid.empty());
        ASSERT_TRUE(host.launch({"/bin/bash", "-c",
                                 "set -o pipefail; \"$0\" --library \"$1\" --audio-wav \"$2\" | "
                                 "grep --line-buffered '^{'",
                                 IVKHOST_PATH, IVK_LIBRARY_PATH, Wav()}));
    }
    void TearDown() override {
        if (!started) return;
        host.run("{\"cmd\":\"quit\"}");
        EXPECT_EQ(host.finish(), 0);
    }
    std::string Wav() const { return root.path() + "/out.wav"; }
    int Fixture(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {ZV_PYTHON3,
                                         quorvex::test::sourcePath("tests/peers/midi_fixtures.py")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return quorvex::test::runCommand(argv).exitCode;
    }
    Json::Value Command(const std::string& name, const std::string& key, const Json::Value& value) {
        Json::Value command;
        command["cmd"] = name;
        if (!key.empty()) command[key] = value;
        return host.run(command);
    }

    quorvex::test::TempDir root;
    quorvex::test::PeerProcess sequencer;
    quorvex::test::PeerProcess keyboard;
    std::string keysUid;
    JsonLineHost host;
    bool started = true;
};

TEST_F(IvkHostMIDITest, AKeyboardPlaysToTheHostAndAFilePlaysItsPitchesInOrder) {
    ASSERT_EQ(Command("midi.create", "", Json::Value())["result"].asInt(), 1);
    std::string synthUid;
    bool keys = false;
    while (synthUid.empty() || !keys) {
        const Json::Value notice = host.done("notice", 10000);
        ASSERT_FALSE(notice.isNull()) << "the synthesizer and the keyboard are announced";
        if (notice["event"].asInt() != 11) continue;
        if (notice["subType"].asInt() == 1) synthUid = notice["uid"].asString();
        keys |= notice["uid"].asString() == keysUid;
    }
    const int keysId = Command("midi.createDevice", "uid", keysUid)["id"].asInt();
    ASSERT_GE(keysId, 0);
    ASSERT_EQ(keyboard.command("on 0 64 90"), "sent");
    ASSERT_EQ(keyboard.command("off 0 64 0"), "sent");
    for (const int event : {16, 17}) {
        const Json::Value played = host.done("midi", 10000);
        ASSERT_FALSE(played.isNull());
        EXPECT_EQ(played["event"].asInt(), event);
        EXPECT_EQ(played["device"].asInt(), keysId);
        EXPECT_EQ(played["param"].asInt(), 64);
    }

    const int synthId = Command("midi.createDevice", "uid", synthUid)["id"].asInt();
    ASSERT_GE(synthId, 0);
    const std::string song = root.path() + "/song.mid";
    ASSERT_EQ(Fixture({"midifile", song, "57", "69", "81"}), 0);
    Json::Value start;
    start["cmd"] = "midi.startStream";
    start["source"]["type"] = 2;
    start["source"]["name"] = song;
    start["destination"]["type"] = 1;
    start["destination"]["id"] = synthId;
    ASSERT_EQ(host.run(start)["result"].asInt(), 1);
    auto status = [&] { return Command("midi.fileStatus", "", Json::Value())["result"].asInt(); };
    ASSERT_TRUE(quorvex::test::waitFor([&] { return status() == 2; }, 10000));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return status() == 1; }, 15000));
    EXPECT_TRUE(Command("midi.destroy", "", Json::Value())["ok"].asBool());

    const quorvex::test::CommandResult heard = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/midi_fixtures.py"), "pitches", Wav()});
    Json::Value analysis;
    std::istringstream text(heard.output);
    text >> analysis;
    std::vector<int> notes;
    const Json::Value& pitches = analysis["pitches"];
    for (Json::ArrayIndex index = 1; index < pitches.size(); ++index) {
        const int pitch = pitches[index].asInt();
        if (pitch == pitches[index - 1].asInt() && (notes.empty() || notes.back() != pitch))
            notes.push_back(pitch);
    }
    ASSERT_EQ(notes.size(), 3u) << analysis.toStyledString();
    EXPECT_NEAR(notes[0], 220, 25);
    EXPECT_NEAR(notes[1], 440, 25);
    EXPECT_NEAR(notes[2], 880, 25);
}

}  // namespace
