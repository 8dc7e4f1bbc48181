#ifndef IVK_TESTS_MIDIFIXTURE_H
#define IVK_TESTS_MIDIFIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CMediaManager.h"
#include "FixtureModule.h"
#include "IIVKMIDIDevice.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "QzrTestSupport.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

extern "C" int IVKMIDI_Create();
extern "C" IIVKMIDIDeviceManager* IVKMIDI_GetDeviceManager();
extern "C" void IVKMIDI_Destroy();

namespace ivktest {

struct MIDICall {
    int event;
    int device;
    int channel;
    int param;
    int value;
};

// An application callback of a MIDI device: keeps each message.
class MIDIRecorder : public KeptCalls<MIDICall> {
protected:
    MIDICall Describe(int event, void* param1, void* param2) override {
        const _MIDIMessage* message = static_cast<const _MIDIMessage*>(param2);
        return {event, param1 ? *static_cast<int*>(param1) : -1, message ? message->channel : -1,
                message ? message->param : -1, message ? message->value : -1};
    }
};

// The MIDI module over a fixture root (sysfs entry of the sequencer, module
// list, recording insmod and rmmod, a sine SoundFont as the default one)
// and a sequencer device served in this test's mount namespace.
class IVKMIDIModuleTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
        qzrtest::StartLibrary();
        for (const char* folder : {"proc", "bin", "dtv", "sys/class/sound/seq", "mtd_cmmlib/Pardomix/lib"})
            std::filesystem::create_directories(root.path() + "/" + folder);
        chmod((root.path() + "/dtv").c_str(), 0755);
        root.write("proc/modules", kModules);
        root.write("sys/class/sound/seq/uevent", "MAJOR=116\nMINOR=1\nDEVNAME=snd/seq\n");
        for (const char* tool : {"insmod", "rmmod"}) {
            const std::string path =
                root.write(std::string("bin/") + tool,
                           std::string("#!/bin/sh\necho \"") + tool + " $*\" >> \"$IVK_TEST_COMMANDS\"\n");
            chmod(path.c_str(), 0755);
        }
        ASSERT_EQ(Fixture({"soundfont", root.path() + "/mtd_cmmlib/Pardomix/lib/DefaultSF.sf2"}), 0);
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (root.path() + "/bin:" + oldPath).c_str(), 1);
        setenv("IVK_TEST_COMMANDS", (root.path() + "/commands").c_str(), 1);
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        setenv("ALSA_CONFIG_PATH", ZV_ALSA_CONFIG, 1);
        CMediaManager::SetOutputPath(Wav());
        ASSERT_TRUE(sequencer.launch({ZV_SEQFS_PATH, "--private-dev"}));
        ASSERT_TRUE(quorvex::test::waitFor([] { return access("/dev/snd/seq", F_OK) == 0; }, 10000))
            << "the sequencer device was not served";
    }
    void TearDown() override {
        IVKMIDI_Destroy();
        if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
        unsetenv("IVK_FS_ROOT");
    }

    std::string Wav() const { return root.path() + "/out.wav"; }
    int Fixture(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {ZV_PYTHON3,
                                         quorvex::test::sourcePath("tests/peers/midi_fixtures.py")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return quorvex::test::runCommand(argv).exitCode;
    }
    // The oracle's reading of the rendered WAV file.
    Json::Value Pitches() {
        const quorvex::test::CommandResult result = quorvex::test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/midi_fixtures.py"), "pitches", Wav()});
        Json::Value value;
        std::istringstream text(result.output);
        text >> value;
        return value;
    }
    // A keyboard client with that many ports; its client number.
    int StartKeyboard(quorvex::test::PeerProcess& keyboard, const std::string& name, int ports) {
        if (!keyboard.launch({ZV_SEQKEYBOARD_PATH, name, std::to_string(ports)})) return -1;
        const std::string ready = keyboard.readValue("ready");
        return ready.empty() ? -1 : std::stoi(ready);
    }
    std::string Commands() {
        std::ifstream in(root.path() + "/commands");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The uid of the synthesizer's candidate once it was announced.
    std::string SynthesizerUid(IIVKMIDIDeviceManager* manager, int timeoutMs = 10000) {
        std::string uid;
        quorvex::test::waitFor(
            [&] {
                for (int order = 0;; ++order) {
                    _IVKDevInfo info{};
                    bool available = false;
                    if (manager->GetConnectedDeviceInfo(info, available, order) != IVK_OK) return false;
                    if (info.subType == 1) {
                        uid = info.uid;
                        return true;
                    }
                }
            },
            timeoutMs);
        return uid;
    }

    // The device objects of a keyboard (by client number) and of the
    // synthesizer, and the ends of a stream between them.
    struct StreamEnds {
        IIVKMIDIDevice* keys = nullptr;
        IIVKMIDIDevice* synth = nullptr;
        _MIDIDeviceInfo from{};
        _MIDIDeviceInfo to{};
    };
    // A keyboard "Keys" of one port, the module made (its synthesizer
    // announced) and the keyboard's device; null when one of them failed.
    IIVKMIDIDevice* OpenKeyboardDevice(quorvex::test::PeerProcess& keyboard,
                                       IIVKMIDIDeviceManager*& manager) {
        const int client = StartKeyboard(keyboard, "Keys", 1);
        if (client <= 0 || IVKMIDI_Create() != 1 || !(manager = IVKMIDI_GetDeviceManager())) return nullptr;
        const std::string uid = std::to_string(client);
        if (SynthesizerUid(manager).empty() ||
            !quorvex::test::waitFor([&] { return manager->IsConnected(uid.c_str()); }, 10000))
            return nullptr;
        return manager->CreateDevice(uid.c_str());
    }
    // A keyboard "Keys" of one port, the module made and the ends of a
    // stream from the keyboard to the synthesizer opened.
    bool OpenKeyboardStream(quorvex::test::PeerProcess& keyboard, IIVKMIDIDeviceManager*& manager,
                            StreamEnds& ends) {
        const int client = StartKeyboard(keyboard, "Keys", 1);
        if (client <= 0 || IVKMIDI_Create() != 1) return false;
        manager = IVKMIDI_GetDeviceManager();
        return manager && OpenStreamEnds(manager, client, ends);
    }
    bool OpenStreamEnds(IIVKMIDIDeviceManager* manager, int client, StreamEnds& ends) {
        const std::string synthUid = SynthesizerUid(manager);
        const std::string keysUid = std::to_string(client);
        if (synthUid.empty() ||
            !quorvex::test::waitFor([&] { return manager->IsConnected(keysUid.c_str()); }, 10000))
            return false;
        ends.synth = manager->CreateDevice(synthUid.c_str());
        ends.keys = manager->CreateDevice(keysUid.c_str());
        if (!ends.synth || !ends.keys) return false;
        ends.from.id = ends.keys->GetID();
        ends.from.type = MIDI_STREAM_DEVICE;
        ends.to.id = ends.synth->GetID();
        ends.to.type = MIDI_STREAM_SYNTHESIZER;
        return true;
    }

    // A loaded sequencer stack: the MIDI driver module is used by nothing,
    // the others by a module or an open device.
    static constexpr const char* kModules =
        "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n"
        "snd_seq_midi 16384 0 - Live 0xbf010000\n"
        "snd_seq_midi_event 16384 1 snd_seq_midi, Live 0xbf020000\n"
        "snd_seq 65536 2 snd_seq_midi,snd_seq_midi_event, Live 0xbf030000\n"
        "snd_usb_audio 200704 2 - Live 0xbf040000\n"
        "snd_usbmidi_lib 36864 1 snd_usb_audio, Live 0xbf050000\n";

    quorvex::test::TempDir root;
    quorvex::test::PeerProcess sequencer;
    std::string oldPath;
};

}  // namespace ivktest

#endif
