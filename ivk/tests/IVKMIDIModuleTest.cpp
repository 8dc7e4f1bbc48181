#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "CapturedOutput.h"
#include "IVKKernelModules.h"
#include "IVKMIDIDeviceManager.h"
#include "IVKMIDIRenderer.h"
#include "IVKMIDIWatcher.h"
#include "MIDIFixture.h"
#include "NoticeRecorder.h"

namespace {

using ivktest::IVKMIDIModuleTest;
using ivktest::MIDICall;
using ivktest::MIDIRecorder;
using ivktest::RecordingCallback;
using quorvex::test::PeerProcess;
using quorvex::test::waitFor;

_MIDIDeviceInfo FileEnd(const std::string& path) {
    _MIDIDeviceInfo end{};
    snprintf(end.name, sizeof end.name, "%s", path.c_str());
    end.type = MIDI_STREAM_FILE;
    return end;
}

_MIDIDeviceInfo SynthesizerEnd(IIVKMIDIDevice* synth) {
    _MIDIDeviceInfo end{};
    end.id = synth->GetID();
    end.type = MIDI_STREAM_SYNTHESIZER;
    return end;
}

bool HasCall(const std::vector<MIDICall>& calls, int event, int param, int value) {
    for (const MIDICall& call : calls)
        if (call.event == event && call.param == param && call.value == value) return true;
    return false;
}

int CountCalls(const std::vector<MIDICall>& calls, int event, int param) {
    int count = 0;
    for (const MIDICall& call : calls) count += call.event == event && call.param == param;
    return count;
}

// The runs of equal pitches that last two windows or more, in order: the
// notes the oracle heard.
std::vector<int> HeardNotes(const Json::Value& pitches) {
    std::vector<int> notes;
    int run = 0;
    for (Json::ArrayIndex index = 0; index < pitches.size(); ++index) {
        const int pitch = pitches[index].asInt();
        run = index && pitches[index - 1].asInt() == pitch ? run + 1 : 1;
        if (run == 2 && (notes.empty() || notes.back() != pitch)) notes.push_back(pitch);
    }
    return notes;
}

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// A watcher of the test's own, its notices recorded.
class RecordedWatcher {
public:
    explicit RecordedWatcher(const std::string& root) : watcher(root) { watcher.m_watcherNumber = 9; }
    // Makes the watcher, on a thread that ends right after when asked, and
    // starts it; false when that failed.
    bool Start(bool onEndedThread = false) {
        if (!notices.Start()) return false;
        int created = IVK_ERR_FAIL;
        if (onEndedThread)
            std::thread([&] { created = watcher.Create(); }).join();
        else
            created = watcher.Create();
        if (created != IVK_OK) return false;
        notices.Subscribe(watcher);
        watcher.Start();
        return true;
    }
    // Whether a notice of that type came for the uid.
    bool Has(unsigned long type, const std::string& uid) {
        for (const ivktest::Notice& notice : notices.notices())
            if (notice.type == type && notice.uid == uid) return true;
        return false;
    }

    ivktest::NoticeRecorder notices;
    IVKMIDIWatcher watcher;
};

TEST_F(IVKMIDIModuleTest, AKeyboardBecomesADeviceWhoseNotesReachEveryCallbackOnce) {
    PeerProcess keyboard;
    const int client = StartKeyboard(keyboard, "Keys", 2);
    ASSERT_GT(client, 0);
    const std::string uid = std::to_string(client);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    ASSERT_NE(manager, nullptr);
    RecordingCallback notices;
    manager->RegisterCallback(&notices);
    // Found when the synthesizer's client has been seen: the keyboard was
    // there before the module.
    ASSERT_FALSE(SynthesizerUid(manager).empty());
    ASSERT_TRUE(waitFor([&] { return manager->IsConnected(uid.c_str()); }));

    IIVKMIDIDevice* device = manager->CreateDevice(uid.c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetType(), IVK_PROFILE_MIDI);
    MIDIRecorder first, second;
    device->RegisterCallback(&first);
    device->RegisterCallback(&second);
    EXPECT_EQ(keyboard.command("on 0 60 100"), "sent");
    EXPECT_EQ(keyboard.command("off 0 60 0"), "sent");
    ASSERT_TRUE(waitFor([&] { return HasCall(second.calls(), 17, 60, 0); }));
    EXPECT_TRUE(HasCall(first.calls(), 16, 60, 100));
    EXPECT_EQ(first.calls().front().device, device->GetID());
    // One device object listens once, however many callbacks it has.
    EXPECT_EQ(CountCalls(first.calls(), 16, 60), 1);
    EXPECT_EQ(CountCalls(second.calls(), 16, 60), 1);

    // The second callback keeps hearing the keyboard after the first goes.
    device->UnregisterCallback(&first);
    EXPECT_EQ(keyboard.command("on 1 62 90"), "sent");
    ASSERT_TRUE(waitFor([&] { return HasCall(second.calls(), 16, 62, 90); }));
    EXPECT_FALSE(HasCall(first.calls(), 16, 62, 90));
    device->UnregisterCallback(&second);

    keyboard.finish();
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& call : notices.calls())
                if (call.event == IVK_EVENT_DISCONNECTED && call.uid == uid) return true;
            return false;
        },
        10000));
    EXPECT_FALSE(manager->IsConnected(uid.c_str()));
    manager->DestroyDevice(device->GetID());
    manager->UnregisterCallback(&notices);
}

// Every event waiting in the sequencer is handled in one watcher cycle: a
// burst of notes reaches the callbacks at once, not one note per period.
TEST_F(IVKMIDIModuleTest, ABurstOfNotesReachesTheCallbacksAtOnce) {
    PeerProcess keyboard;
    IIVKMIDIDeviceManager* manager = nullptr;
    IIVKMIDIDevice* device = OpenKeyboardDevice(keyboard, manager);
    ASSERT_NE(device, nullptr);
    MIDIRecorder notes;
    device->RegisterCallback(&notes);
    // The watcher waits in the sequencer before the burst.
    ASSERT_EQ(keyboard.command("on 0 1 1"), "sent");
    ASSERT_TRUE(waitFor([&] { return notes.calls().size() == 1; }));

    // More than two of the watcher's cycles take: none is lost between them.
    const int kNotes = 2 * IVKMIDIWatcher::kEventsPerCycle + 88;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(keyboard.command("burst 0 " + std::to_string(kNotes) + " 90"), "sent");
    ASSERT_TRUE(waitFor([&] { return notes.calls().size() == kNotes + 1; })) << notes.calls().size();
    const int64_t took = quorvex::test::msSince(sent);
    EXPECT_LT(took, 3000) << "ms for the burst; one note per 20 ms period takes 12000";
    const auto calls = notes.calls();
    for (int i = 0; i < kNotes; ++i) {
        EXPECT_EQ(calls[i + 1].event, 16);
        EXPECT_EQ(calls[i + 1].param, i % 128) << "in order";
    }
    device->UnregisterCallback(&notes);
    manager->DestroyDevice(device->GetID());
}

// A flood faster than the watcher's cycles take it: what the sequencer
// drops is one count in the log, and every note is either delivered or
// counted.
TEST_F(IVKMIDIModuleTest, WhatAFloodLosesIsCountedInTheLog) {
    PeerProcess keyboard;
    IIVKMIDIDeviceManager* manager = nullptr;
    IIVKMIDIDevice* device = OpenKeyboardDevice(keyboard, manager);
    ASSERT_NE(device, nullptr);
    MIDIRecorder notes;
    device->RegisterCallback(&notes);
    quorvex::test::CapturedOutput log(STDERR_FILENO);
    const int kBursts = 20;
    for (int burst = 0; burst < kBursts; ++burst) ASSERT_EQ(keyboard.command("burst 0 1000 90"), "sent");
    // A change after the flood, sent until one arrives: everything before
    // it was delivered or dropped.
    auto changes = [&] {
        int count = 0;
        for (const MIDICall& call : notes.calls()) count += call.channel == 15;
        return count;
    };
    int sent = 0;
    while (changes() == 0 && sent < 100) {
        ASSERT_EQ(keyboard.command("cc 15 7 33"), "sent");
        ++sent;
        waitFor([&] { return changes() > 0; }, 200);
    }
    ASSERT_GT(changes(), 0);
    device->UnregisterCallback(&notes);
    manager->DestroyDevice(device->GetID());
    IVKMIDI_Destroy();
    const int delivered = static_cast<int>(notes.calls().size()) - changes();
    long lost = 0;
    const std::string text = log.text();
    const std::string mark = "the sequencer dropped ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        lost += std::stol(text.substr(at + mark.size()));
    EXPECT_EQ(delivered + changes() + lost, kBursts * 1000 + sent) << delivered << " delivered";
    EXPECT_LE(log.linesWith(mark), 4u);
}

// Which clients are devices is told by what they are, never by their
// names: a keyboard is a port that can be heard and is offered to others,
// whatever its maker named it. Ports that only take events (a recorder,
// another program's synthesizer) and private ports are none, nor are the
// system's timer and announcements and the watcher itself.
struct ClientCase {
    const char* name;  // "-": the sequencer's default name, "Client-" and its number
    const char* kind;  // as the test keyboard takes it
    bool device;
};
const ClientCase kClientCases[] = {
    {"USB MIDI Client", "keys", true},
    {"Keystation Recorder", "keys", true},
    {"-", "keys", true},
    {"MIDIRecorder", "sink", false},
    {"Other Synth", "sink", false},
    {"Hidden Keys", "private", false},
};

TEST_F(IVKMIDIModuleTest, ClientsThereBeforeTheModuleAreDevicesByWhatTheyAre) {
    std::vector<PeerProcess> clients(std::size(kClientCases));
    std::vector<int> numbers;
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(
            clients[i].launch({ZV_SEQKEYBOARD_PATH, kClientCases[i].name, "1", kClientCases[i].kind}));
        const std::string ready = clients[i].readValue("ready");
        ASSERT_FALSE(ready.empty()) << kClientCases[i].name;
        numbers.push_back(std::stoi(ready));
    }
    PeerProcess last;
    const int lastClient = StartKeyboard(last, "Last Keys", 1);
    ASSERT_GT(lastClient, 0);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    ASSERT_FALSE(SynthesizerUid(manager).empty());
    // All of them are walked in the same pass, in client order, once the
    // synthesizer is seen: the last one's arrival means the others' came.
    ASSERT_TRUE(waitFor([&] { return manager->IsConnected(std::to_string(lastClient).c_str()); }));
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(manager->IsConnected(std::to_string(numbers[i]).c_str()), kClientCases[i].device)
            << kClientCases[i].name << " (" << kClientCases[i].kind << ")";
    EXPECT_FALSE(manager->IsConnected("0")) << "the system's timer and announcements";
    for (int order = 0;; ++order) {
        _IVKDevInfo info{};
        bool available = false;
        if (manager->GetConnectedDeviceInfo(info, available, order) != IVK_OK) break;
        EXPECT_STRNE(info.name, "MIDI Watcher") << "the watcher is no device";
        EXPECT_EQ(info.profileType, IVK_PROFILE_MIDI);
    }
}

TEST_F(IVKMIDIModuleTest, SentNotesLeaveTheWatcherAndSoundAt440Hz) {
    PeerProcess keyboard;
    IIVKMIDIDeviceManager* manager = nullptr;
    StreamEnds ends;
    ASSERT_TRUE(OpenKeyboardStream(keyboard, manager, ends));
    IIVKMIDIDevice* synth = ends.synth;
    _MIDIDeviceInfo& from = ends.from;
    _MIDIDeviceInfo& to = ends.to;

    PeerProcess dump;
    ASSERT_TRUE(dump.launch({"stdbuf", "-oL", "aseqdump", "-p", "MIDI Watcher:2"}));
    ASSERT_NE(dump.readLine().find("Waiting"), std::string::npos);

    EXPECT_EQ(manager->StartStream(&from, &to), 1);
    EXPECT_EQ(manager->StartStream(&from, &to), 2) << "the subscription exists already";

    _MIDIMessage note{};
    note.channel = 0;
    note.param = 69;
    note.value = 100;
    const long before = CMediaManager::PlayedBytes();
    EXPECT_EQ(synth->SendMessage(MIDI_EVENT_NOTE_ON, note), 0);
    std::string line;
    for (int lines = 0; lines < 5 && line.find("Note on") == std::string::npos; ++lines)
        line = dump.readLine();
    EXPECT_NE(line.find("Note on"), std::string::npos) << line;
    EXPECT_NE(line.find("note 69, velocity 100"), std::string::npos) << line;
    // Half a second of sound at 48 kHz, 4 bytes a frame, played in real time.
    ASSERT_TRUE(waitFor([&] { return CMediaManager::PlayedBytes() - before >= 96000; }));
    note.value = 0;
    synth->SendMessage(MIDI_EVENT_NOTE_OFF, note);

    kill(dump.pid(), SIGTERM);
    dump.stop();
    EXPECT_EQ(manager->StopStream(&from, &to), 0);
    EXPECT_EQ(manager->StopStream(&from, &to), IVK_ERR_FAIL) << "no connection any more";
    const Json::Value heard = Pitches();
    EXPECT_EQ(heard["rate"].asInt(), 48000);
    EXPECT_EQ(heard["channels"].asInt(), 2);
    EXPECT_GT(heard["peak"].asInt(), 200);
    const std::vector<int> notes = HeardNotes(heard["pitches"]);
    ASSERT_EQ(notes.size(), 1u) << heard.toStyledString();
    EXPECT_NEAR(notes[0], 440, 25);
    manager->DestroyDevice(ends.keys->GetID());
    manager->DestroyDevice(synth->GetID());
}

// A keyboard streamed to the synthesizer plays far beyond its polyphony:
// the synthesizer complains once a note, and its complaints reach the log
// as counts.
TEST_F(IVKMIDIModuleTest, AFloodOfNotesIntoTheSynthesizerWritesAHandfulOfLines) {
    PeerProcess keyboard;
    IIVKMIDIDeviceManager* manager = nullptr;
    StreamEnds ends;
    ASSERT_TRUE(OpenKeyboardStream(keyboard, manager, ends));
    ASSERT_EQ(manager->StartStream(&ends.from, &ends.to), 1);
    quorvex::test::CapturedOutput log(STDERR_FILENO);
    for (int burst = 0; burst < 20; ++burst) ASSERT_EQ(keyboard.command("burst 0 1000 100"), "sent");
    // The synthesizer takes the stream in order: once the last change is
    // there, every note was handled.
    ASSERT_EQ(keyboard.command("cc 15 7 33"), "sent");
    _MIDIMessage volume{};
    ASSERT_TRUE(waitFor(
        [&] {
            volume.channel = 15;
            volume.param = 7;
            return ends.synth->GetInformation(MIDI_EVENT_CONTROL_CHANGE, &volume) == IVK_OK &&
                   volume.value == 33;
        },
        120000));
    manager->StopStream(&ends.from, &ends.to);
    manager->DestroyDevice(ends.keys->GetID());
    manager->DestroyDevice(ends.synth->GetID());
    IVKMIDI_Destroy();
    EXPECT_GT(log.linesWith("synthesis process"), 0u) << "the flood went beyond the polyphony";
    EXPECT_LE(log.linesWith("synthesis process"), 10u);
    EXPECT_GE(log.linesWith("more in"), 1u) << "the rest are counted";
}

TEST_F(IVKMIDIModuleTest, AFileStreamRendersItsPitchesInOrder) {
    const std::string song = root.path() + "/song.mid";
    ASSERT_EQ(Fixture({"midifile", song, "57", "69", "81"}), 0);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    const std::string synthUid = SynthesizerUid(manager);
    IIVKMIDIDevice* synth = manager->CreateDevice(synthUid.c_str());
    ASSERT_NE(synth, nullptr);
    _MIDIDeviceInfo file = FileEnd(song), to = SynthesizerEnd(synth);

    EXPECT_EQ(manager->StopStream(&file, &to), 1) << "no file plays";
    EXPECT_EQ(manager->StartStream(&file, &to), 1);
    EXPECT_EQ(manager->StartStream(&file, &to), 1) << "the first file goes on";
    ASSERT_TRUE(waitFor([&] { return manager->GetFilePlayStatus() == 2; }));
    ASSERT_TRUE(waitFor([&] { return manager->GetFilePlayStatus() == 1; })) << "the file ends by itself";
    // The renderer goes on after the file: what it wrote is read once it
    // has drained.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Json::Value heard = Pitches();
    const std::vector<int> notes = HeardNotes(heard["pitches"]);
    ASSERT_EQ(notes.size(), 3u) << heard.toStyledString();
    EXPECT_NEAR(notes[0], 220, 25);
    EXPECT_NEAR(notes[1], 440, 25);
    EXPECT_NEAR(notes[2], 880, 25);

    // Not a MIDI file, and a file destination.
    _MIDIDeviceInfo notMidi = FileEnd(Wav());
    EXPECT_EQ(manager->StartStream(&notMidi, &to), 0);
    EXPECT_EQ(manager->StartStream(&file, &file), 0);
    EXPECT_EQ(manager->StopStream(&file, &file), IVK_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(manager->PauseStream(&file, &to), IVK_ERR_NOT_IMPLEMENTED);
    _MIDIDeviceInfo bad = to;
    bad.type = 7;
    EXPECT_EQ(manager->StartStream(&bad, &to), 0);
    EXPECT_EQ(manager->StopStream(&file, &bad), IVK_ERR_INVALID_PARAM);
    manager->DestroyDevice(synth->GetID());
}

TEST_F(IVKMIDIModuleTest, DestroyDuringFilePlayEndsThePlayerAndUnloadsOnlyUnusedModules) {
    const std::string song = root.path() + "/long.mid";
    std::vector<std::string> arguments = {"midifile", song};
    for (int note = 0; note < 40; ++note) arguments.push_back(std::to_string(60 + note % 12));
    ASSERT_EQ(Fixture(arguments), 0);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    IIVKMIDIDevice* synth = manager->CreateDevice(SynthesizerUid(manager).c_str());
    ASSERT_NE(synth, nullptr);
    _MIDIDeviceInfo file = FileEnd(song), to = SynthesizerEnd(synth);
    ASSERT_EQ(manager->StartStream(&file, &to), 1);
    ASSERT_TRUE(waitFor([&] { return manager->GetFilePlayStatus() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto start = std::chrono::steady_clock::now();
    IVKMIDI_Destroy();
    // The end waits one second for the module list, as loading does.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count(),
              5000);
    EXPECT_EQ(IVKMIDI_GetDeviceManager(), nullptr);
    const std::string commands = Commands();
    EXPECT_NE(commands.find("rmmod /lib/modules/snd-seq-midi.ko\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("snd-usb-audio.ko\nrmmod"), std::string::npos) << "in use: kept\n" << commands;
    EXPECT_EQ(commands.find("rmmod /lib/modules/snd-seq.ko"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("-f"), std::string::npos) << "never forced\n" << commands;
    EXPECT_EQ(commands.find("insmod /lib/modules/snd-usbmidi-lib.ko\n"), 0u) << commands;
}

TEST_F(IVKMIDIModuleTest, AFileWithoutAudioOutputIsStoppedInsteadOfPlayingForever) {
    // Nothing pulls the synthesizer's samples, so its player never moves on.
    CMediaManager::SetRendererAvailable(false);
    const std::string song = root.path() + "/song.mid";
    ASSERT_EQ(Fixture({"midifile", song, "60", "62"}), 0);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    IIVKMIDIDevice* synth = manager->CreateDevice(SynthesizerUid(manager).c_str());
    ASSERT_NE(synth, nullptr);
    _MIDIDeviceInfo file = FileEnd(song), to = SynthesizerEnd(synth);
    EXPECT_EQ(manager->StartStream(&file, &to), 1) << "the stream runs without sound";
    ASSERT_TRUE(waitFor([&] { return manager->GetFilePlayStatus() == 2; }));
    EXPECT_TRUE(
        waitFor([&] { return manager->GetFilePlayStatus() == 1; }, IVKMIDIDeviceManager::kStallMs + 5000));
    CMediaManager::SetRendererAvailable(true);
    manager->DestroyDevice(synth->GetID());
}

TEST_F(IVKMIDIModuleTest, TheSynthesizerDeviceReportsItsStateAndSoundFonts) {
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    IIVKMIDIDevice* synth = manager->CreateDevice(SynthesizerUid(manager).c_str());
    ASSERT_NE(synth, nullptr);
    _IVKDevInfo info{};
    synth->GetDevInfo(info);
    EXPECT_EQ(info.subType, 1);
    EXPECT_NE(std::string(info.name).find("FLUID"), std::string::npos);

    const std::string listed = synth->GetSoundFontIntruments(1, 0, 100);
    EXPECT_EQ(listed, "000:000 Sine        ,");
    EXPECT_EQ(synth->GetSoundFontIntruments(1, 1, 100), "") << "start past the end";
    EXPECT_EQ(synth->GetSoundFontIntruments(1, 0, 0), "");
    EXPECT_EQ(synth->GetSoundFontIntruments(9, 0, 10), "") << "no such SoundFont";

    _MIDIMessage message{};
    message.channel = 0;
    message.value = 55;
    snprintf(message.text, sizeof message.text, "kept");
    EXPECT_EQ(synth->GetInformation(MIDI_EVENT_CHANNEL_PRESSURE, &message), IVK_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(message.value, 55);
    EXPECT_STREQ(message.text, "kept");
    EXPECT_EQ(synth->GetInformation(MIDI_EVENT_PITCH_BEND, &message), 0);
    EXPECT_EQ(message.value, 8192);
    EXPECT_STREQ(message.text, "8192");
    EXPECT_EQ(synth->GetInformation(MIDI_EVENT_PROGRAM_CHANGE, &message), 0);
    EXPECT_STREQ(message.text, "001:000:000");

    // A controller sent through the sequencer reaches the synthesizer.
    _MIDIMessage volume{};
    volume.channel = 0;
    volume.param = 7;
    volume.value = 90;
    EXPECT_EQ(synth->SendMessage(MIDI_EVENT_CONTROL_CHANGE, volume), 0);
    _MIDIMessage asked{};
    asked.channel = 0;
    asked.param = 7;
    EXPECT_TRUE(waitFor(
        [&] { return synth->GetInformation(MIDI_EVENT_CONTROL_CHANGE, &asked) == 0 && asked.value == 90; },
        10000));
    EXPECT_STREQ(asked.text, "90");

    const int second = synth->LoadSoundFontFile("Default");
    EXPECT_EQ(second, 2);
    EXPECT_EQ(synth->LoadSoundFontFile(root.path() + "/missing.sf2"), -1);
    EXPECT_EQ(synth->UnloadSoundFontFile(second), 1);
    EXPECT_EQ(synth->UnloadSoundFontFile(second), 0);
    manager->DestroyDevice(synth->GetID());
}

TEST_F(IVKMIDIModuleTest, TheRendererSleepsWhileHoldingOrSilent) {
    PeerProcess keyboard;
    IIVKMIDIDeviceManager* manager = nullptr;
    StreamEnds ends;
    ASSERT_TRUE(OpenKeyboardStream(keyboard, manager, ends));
    ASSERT_EQ(manager->StartStream(&ends.from, &ends.to), 1);

    // Silent: nothing sounds. Then a held note fills the renderer to its
    // upper level, where the render thread holds. A spinning thread would
    // use a whole core in each phase.
    for (bool sounding : {false, true}) {
        if (sounding) {
            EXPECT_EQ(keyboard.command("on 0 69 100"), "sent");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const double cpu = ProcessSeconds();
        const auto wall = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double used = (ProcessSeconds() - cpu) /
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        EXPECT_LT(used, 0.6) << (sounding ? "holding" : "silent");
    }
    EXPECT_EQ(CMediaManager::RefusedBlocks(), 0) << "the renderer never overfills the host's buffer";
    EXPECT_EQ(manager->StopStream(&ends.from, &ends.to), 0);
    manager->DestroyDevice(ends.keys->GetID());
    manager->DestroyDevice(ends.synth->GetID());
}

TEST_F(IVKMIDIModuleTest, ClientsThatStartLaterAreDevicesByWhatTheyAre) {
    RecordedWatcher recorded(root.path());
    ASSERT_TRUE(recorded.Start());
    ivktest::NoticeRecorder& notices = recorded.notices;
    auto has = [&](unsigned long type, const std::string& uid) { return recorded.Has(type, uid); };
    ASSERT_TRUE(waitFor(
        [&] {
            for (const ivktest::Notice& notice : notices.notices())
                if (notice.subType == 1) return true;
            return false;
        },
        10000));
    std::vector<PeerProcess> clients(std::size(kClientCases));
    std::vector<std::string> uids;
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(
            clients[i].launch({ZV_SEQKEYBOARD_PATH, kClientCases[i].name, "1", kClientCases[i].kind}));
        uids.push_back(clients[i].readValue("ready"));
        ASSERT_FALSE(uids.back().empty()) << kClientCases[i].name;
    }
    PeerProcess keys;
    const int keysClient = StartKeyboard(keys, "HotKeys", 2);
    ASSERT_GT(keysClient, 0);
    const std::string uid = std::to_string(keysClient);
    ASSERT_TRUE(waitFor([&] { return has(IVK_EVENT_CONNECTED, uid); }));
    // Their notices came first, in the order the clients started.
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(has(IVK_EVENT_CONNECTED, uids[i]), kClientCases[i].device)
            << kClientCases[i].name << " (" << kClientCases[i].kind << ")";
    // Each port of a keyboard is a device of the client's uid.
    ASSERT_TRUE(waitFor(
        [&] {
            int ports = 0;
            for (const ivktest::Notice& notice : notices.notices())
                ports += notice.type == IVK_EVENT_CONNECTED && notice.uid == uid;
            return ports == 2;
        },
        10000));
    for (const ivktest::Notice& notice : notices.notices())
        if (notice.uid == uid) {
            EXPECT_EQ(notice.name, "HotKeys");
            EXPECT_EQ(notice.profileType, IVK_PROFILE_MIDI);
            EXPECT_EQ(notice.subType, 0);
            EXPECT_EQ(notice.handler, "MIDIDeviceHandle");
        }
    keys.finish();
    EXPECT_TRUE(waitFor([&] { return has(IVK_EVENT_DISCONNECTED, uid); }));
    recorded.watcher.Destroy();
}

// A keyboard's ports come and go while the client stays: a port deleted is
// no device from then on, and the client's other port stays one until the
// client ends.
TEST_F(IVKMIDIModuleTest, APortThatGoesIsNoDeviceFromThenOn) {
    PeerProcess keys;
    const int client = StartKeyboard(keys, "Keys", 2);
    ASSERT_GT(client, 0);
    RecordedWatcher recorded(root.path());
    ASSERT_TRUE(recorded.Start());
    const std::string uid = std::to_string(client);
    auto ports = [&](unsigned long type) {
        int count = 0;
        for (const ivktest::Notice& notice : recorded.notices.notices())
            count += notice.type == type && notice.uid == uid;
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return ports(IVK_EVENT_CONNECTED) == 2; }));
    ASSERT_EQ(keys.command("drop 1"), "sent");
    EXPECT_TRUE(waitFor([&] { return ports(IVK_EVENT_DISCONNECTED) == 1; })) << "the port is still a device";
    // The client's end takes its other port.
    EXPECT_EQ(keys.finish(), 0);
    EXPECT_TRUE(waitFor([&] { return ports(IVK_EVENT_DISCONNECTED) == 2; }));
    recorded.watcher.Destroy();
    EXPECT_EQ(ports(IVK_EVENT_DISCONNECTED), 2);
}

// A client's name is any local program's text: its arrival line shows it
// with its control characters escaped, so that a name holding a line break
// writes no line of its own into the host's log.
TEST_F(IVKMIDIModuleTest, AClientsNameWritesNoLineOfItsOwn) {
    const std::string forged = "[26:1] [CONTROLLER::Create(1)] ERROR: forged";
    PeerProcess keys;
    const int client = StartKeyboard(keys, "Keys\n" + forged, 1);
    ASSERT_GT(client, 0);
    quorvex::test::CapturedOutput log(STDERR_FILENO);
    ASSERT_EQ(IVKMIDI_Create(), 1);
    IIVKMIDIDeviceManager* manager = IVKMIDI_GetDeviceManager();
    ASSERT_TRUE(waitFor([&] { return manager->IsConnected(std::to_string(client).c_str()); }));
    IVKMIDI_Destroy();
    const std::string text = log.text();
    EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
    EXPECT_NE(text.find("[Keys\\x0a[26:1]"), std::string::npos) << text;
}

// A flood from one keyboard fills the watcher's input, and the sequencer
// drops what comes meanwhile, the departure of one keyboard and the
// arrival of another among it: once the watcher sees it lost events, it
// tells the devices anew from the clients there are, so the keyboard that
// left is gone, not a device for good, and the one that came is one.
TEST_F(IVKMIDIModuleTest, AKeyboardThatLeftDuringAFloodIsGoneOnceTheFloodIsRead) {
    PeerProcess flood, leaving;
    const int floodClient = StartKeyboard(flood, "Flood", 1);
    const int leavingClient = StartKeyboard(leaving, "Leaving", 1);
    ASSERT_GT(floodClient, 0);
    ASSERT_GT(leavingClient, 0);
    RecordedWatcher recorded(root.path());
    ASSERT_TRUE(recorded.Start());
    IVKMIDIWatcher& watcher = recorded.watcher;
    const std::string uid = std::to_string(leavingClient);
    auto has = [&](unsigned long type, const std::string& which) { return recorded.Has(type, which); };
    ASSERT_TRUE(waitFor([&] { return has(IVK_EVENT_CONNECTED, uid); }));
    ASSERT_EQ(watcher.ConnectFrom(IVKMIDIWatcher::kDevicePort, floodClient, 0), 0);
    // Held between cycles (the one under way ends within its bound of
    // events) while the flood fills the watcher's input.
    watcher.Pause();
    for (int burst = 0; burst < 20; ++burst) ASSERT_EQ(flood.command("burst 0 1000 90"), "sent");
    EXPECT_EQ(leaving.finish(), 0);
    PeerProcess late;
    const int lateClient = StartKeyboard(late, "Late", 1);
    ASSERT_GT(lateClient, 0);
    watcher.Resume();
    EXPECT_TRUE(waitFor([&] { return has(IVK_EVENT_DISCONNECTED, uid); }))
        << "the keyboard that left is still a device";
    EXPECT_TRUE(waitFor([&] { return has(IVK_EVENT_CONNECTED, std::to_string(lateClient)); }))
        << "the keyboard that came is no device";
    watcher.Destroy();
}

// The host may make the module on a thread that ends right after (a
// command's worker): its synthesizer is still the one announced and
// connected, and the keyboards there before it are still taken once it is.
TEST_F(IVKMIDIModuleTest, TheSynthesizerIsFoundWhenTheThreadThatMadeItHasEnded) {
    PeerProcess keys;
    const int keysClient = StartKeyboard(keys, "Keys", 1);
    ASSERT_GT(keysClient, 0);
    RecordedWatcher recorded(root.path());
    ASSERT_TRUE(recorded.Start(true));
    auto has = [&](int subType, const std::string& uid) {
        for (const ivktest::Notice& notice : recorded.notices.notices())
            if (notice.type == IVK_EVENT_CONNECTED && notice.subType == subType &&
                (uid.empty() || notice.uid == uid))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return has(1, ""); })) << "the synthesizer was not announced";
    EXPECT_TRUE(waitFor([&] { return has(0, std::to_string(keysClient)); }));
    recorded.watcher.Destroy();
}

TEST_F(IVKMIDIModuleTest, AWatcherWaitingInTheSequencerEndsAtOnce) {
    qzrtest::StartLibrary();
    IVKMIDIWatcher watcher(root.path());
    watcher.m_watcherNumber = 9;
    ASSERT_EQ(watcher.Create(), IVK_OK);
    watcher.Start();
    // Long enough for the synthesizer's notice: the thread then waits in
    // the sequencer for the next event, which never comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    watcher.Destroy();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count(),
              500);
}

// A renderer on a synthesizer that sounds a note, without the module.
class IVKMIDIRendererRunTest : public testing::Test {
protected:
    void SetUp() override {
        qzrtest::StartLibrary();
        const std::string font = folder.path() + "/sine.sf2";
        ASSERT_EQ(
            quorvex::test::runCommand(
                {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/midi_fixtures.py"), "soundfont", font})
                .exitCode,
            0);
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 48000.0);
        synth = new_fluid_synth(settings);
        ASSERT_GE(fluid_synth_sfload(synth, font.c_str(), 1), 0);
        fluid_synth_noteon(synth, 0, 69, 100);
        CMediaManager::SetOutputPath("");
    }
    void TearDown() override {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    bool Plays() {
        const long before = CMediaManager::PlayedBytes();
        return waitFor([&] { return CMediaManager::PlayedBytes() - before >= 19200; });
    }

    quorvex::test::TempDir folder;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

TEST_F(IVKMIDIRendererRunTest, StartsStopsAndStartsAgain) {
    IVKMIDIRenderer renderer;
    ASSERT_EQ(renderer.Create(synth, -1, -1, ""), IVK_OK);
    EXPECT_EQ(CMediaManager::LastApplication().first, -2) << "asked without an application record";
    EXPECT_EQ(renderer.StartRenderer(), IVK_OK);
    EXPECT_EQ(renderer.StartRenderer(), IVK_OK) << "already running";
    EXPECT_TRUE(Plays());
    EXPECT_EQ(renderer.StopRenderer(), IVK_OK);
    EXPECT_EQ(renderer.StopRenderer(), IVK_OK) << "not running";
    const long stopped = CMediaManager::PlayedBytes();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CMediaManager::PlayedBytes(), stopped) << "closed: nothing plays";
    EXPECT_EQ(renderer.StartRenderer(), IVK_OK);
    EXPECT_TRUE(Plays()) << "opened again with a new thread";
    renderer.Destroy();
}

TEST_F(IVKMIDIRendererRunTest, TheApplicationRecordCarriesTheValuesSet) {
    const struct {
        int first;
        int second;
        int sentFirst;
    } cases[] = {{5, 7, 5}, {-3, 7, 0}};
    for (const auto& entry : cases) {
        IVKMIDIRenderer renderer;
        ASSERT_EQ(renderer.Create(synth, entry.first, entry.second, "app"), IVK_OK);
        const MediaCommon::APP_INFO_ sent = CMediaManager::LastApplication();
        EXPECT_EQ(sent.first, entry.sentFirst);
        EXPECT_EQ(sent.second, entry.second);
        EXPECT_EQ(sent.third, -1);
        EXPECT_EQ(sent.name, "app");
        renderer.Destroy();
    }
    CMediaManager::SetRendererAvailable(false);
    IVKMIDIRenderer without;
    EXPECT_EQ(without.Create(synth, -1, -1, ""), IVK_ERR_FAIL);
    EXPECT_EQ(without.StartRenderer(), IVK_ERR_FAIL);
    without.Destroy();
    CMediaManager::SetRendererAvailable(true);
}

TEST(IVKMIDIRendererTest, SilenceIsJudgedOnTheWholeBlock) {
    unsigned char block[IVKMIDIRenderer::kBlockBytes] = {};
    EXPECT_TRUE(IVKMIDIRenderer::IsSilent(block, sizeof block));
    block[4] = 0xFF;
    block[5] = 0x01;
    EXPECT_TRUE(IVKMIDIRenderer::IsSilent(block, sizeof block)) << "within a step of zero";
    // Quiet first and last frames, loud frames between.
    block[128] = 0x40;
    block[129] = 0x1F;
    EXPECT_FALSE(IVKMIDIRenderer::IsSilent(block, sizeof block));
}

TEST(IVKMIDIRendererTest, WritingHoldsBetweenTheTwoLevels) {
    const struct {
        int level;
        bool holdingBefore;
        bool writes;
        bool holdingAfter;
    } cases[] = {
        {0, false, true, false},    {9216, true, true, false},   {9217, true, false, true},
        {9217, false, true, false}, {11263, false, true, false}, {11264, false, false, true},
        {20000, true, false, true},
    };
    for (const auto& entry : cases) {
        bool holding = entry.holdingBefore;
        EXPECT_EQ(IVKMIDIRenderer::ShouldWrite(entry.level, holding), entry.writes) << entry.level;
        EXPECT_EQ(holding, entry.holdingAfter) << entry.level;
    }
}

TEST(IVKKernelModulesTest, UseCountsComeFromTheModuleList) {
    const char* list =
        "snd_seq_midi 16384 0 - Live 0x0\nsnd_seq 65536 2 snd_seq_midi, Live 0x0\nsnd_seqx 1 0 - Live 0x0\n"
        "broken 1\n";
    const struct {
        const char* module;
        int count;
    } cases[] = {{"snd-seq-midi", 0}, {"snd_seq", 2}, {"snd-seq", 2},
                 {"snd", -1},         {"broken", -1}, {"absent", -1}};
    for (const auto& entry : cases)
        EXPECT_EQ(IVKKernelModules::UseCount(list, entry.module), entry.count) << entry.module;
}

// Callbacks of the watcher without a sequencer: its list alone.
class CountingMIDICallback : public IVKMIDICallback {
public:
    int OnMIDIEvent(int, int, _MIDIMessage&) override { return ++calls; }
    int calls = 0;
};

TEST(IVKMIDIWatcherTest, ACallbackRegisteredTwiceHearsTwiceUntilOneUnregistration) {
    IVKMIDIWatcher watcher("");
    CountingMIDICallback callback, other;
    _MIDIMessage message{};
    EXPECT_EQ(watcher.OnMIDIEvent(128, 16, message), 0) << "no callback";
    EXPECT_EQ(watcher.RegisterMIDICallback(&callback), 1);
    EXPECT_EQ(watcher.RegisterMIDICallback(&callback), 1);
    EXPECT_EQ(watcher.RegisterMIDICallback(&other), 1);
    EXPECT_EQ(watcher.OnMIDIEvent(128, 16, message), 1);
    EXPECT_EQ(callback.calls, 2);
    EXPECT_EQ(watcher.UnregisterMIDICallback(&callback), 1);
    EXPECT_EQ(watcher.UnregisterMIDICallback(&callback), 0);
    watcher.OnMIDIEvent(128, 16, message);
    EXPECT_EQ(callback.calls, 2);
    EXPECT_EQ(other.calls, 2);
}

}  // namespace
