// A burst of notes from a MIDI keyboard through the sequencer stand-in, the
// MIDI module's watcher and the stand-in TV host to the host's callback
// lines: the time from the keyboard's burst to the callback of its last
// note, over several bursts.
// Needs root: the sequencer device is served in a private mount namespace.
//   scripts/configure build && taskset -c 2-14 cmake --build build -j4 --target midi_burst_bench
//   taskset -c 2-14 tests/support/with-private-namespaces -- build/bench/midi_burst_bench [NOTES [BURSTS]]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "JsonLineHost.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const char* what) {
    std::fprintf(stderr, "midi_burst_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("ZV_PRIVATE_NAMESPACES")) {
        std::printf("midi_burst_bench: run it under tests/support/with-private-namespaces (root)\n");
        return bench::cannotRun(0, "midi_burst_bench", "needs root (private namespaces)");
    }
    const int notes = argc > 1 ? std::atoi(argv[1]) : 200;
    const int bursts = argc > 2 ? std::atoi(argv[2]) : 7;
    if (notes < 1 || notes > 1000 || bursts < 1) return Fail("NOTES is 1 to 1000, BURSTS at least 1");

    const quorvex::test::TempDir root;
    for (const char* dir : {"/proc", "/bin", "/dtv", "/sys/class/sound/seq"})
        std::filesystem::create_directories(root.path() + dir);
    chmod((root.path() + "/dtv").c_str(), 0755);
    root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
    root.write("sys/class/sound/seq/uevent", "MAJOR=116\nMINOR=1\n");
    for (const char* tool : {"bin/insmod", "bin/rmmod"})
        chmod(root.write(tool, "#!/bin/sh\nexit 0\n").c_str(), 0755);
    setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
    setenv("IVK_FS_ROOT", root.path().c_str(), 1);
    setenv("ALSA_CONFIG_PATH", quorvex::test::sourcePath("platform/alsa/alsa.conf").c_str(), 1);

    quorvex::test::PeerProcess sequencer, keyboard;
    if (!sequencer.launch({quorvex::test::programPath("zvseqfs"), "--private-dev"}) ||
        !quorvex::test::waitFor([] { return access("/dev/snd/seq", F_OK) == 0; }, 10000))
        return Fail("the sequencer device was not served");
    if (!keyboard.launch({quorvex::test::programPath("zvseqkeyboard"), "Keys", "1"}))
        return Fail("no keyboard");
    const std::string keys = keyboard.readValue("ready");
    if (keys.empty()) return Fail("the keyboard did not start");

    // The library's log is not what is measured.
    quorvex::test::JsonLineHost host;
    if (!host.launch({"/bin/bash", "-c", "exec \"$0\" --library \"$1\" --audio-wav \"$2\" 2>/dev/null",
                      quorvex::test::programPath("ivkhost"), quorvex::test::programPath("libivkdevices"),
                      root.path() + "/out.wav"}) ||
        host.run("{\"cmd\":\"midi.create\"}")["result"].asInt() != 1)
        return Fail("the host did not start the MIDI module");
    for (;;) {
        const Json::Value notice = host.done("notice", 10000);
        if (notice.isNull()) return Fail("the keyboard was not announced");
        if (notice["event"].asInt() == 11 && notice["uid"].asString() == keys) break;
    }
    Json::Value create;
    create["cmd"] = "midi.createDevice";
    create["uid"] = keys;
    if (host.run(create)["id"].asInt() < 0) return Fail("the keyboard's device was not made");
    if (keyboard.command("on 0 1 1") != "sent" || host.done("midi", 10000).isNull())
        return Fail("the first note did not arrive");

    std::vector<double> times;
    for (int burst = 0; burst < bursts; ++burst) {
        const Clock::time_point sent = Clock::now();
        if (keyboard.command("burst 0 " + std::to_string(notes) + " 90") != "sent") return Fail("no burst");
        for (int note = 0; note < notes; ++note)
            if (host.done("midi", 30000).isNull()) return Fail("a note of the burst did not arrive");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    host.run("{\"cmd\":\"midi.destroy\"}");
    host.run("{\"cmd\":\"quit\"}");
    host.finish();

    std::printf("%d-note bursts to the host's callbacks, %d bursts:", notes, bursts);
    for (double ms : times) std::printf(" %.0f", ms);
    std::sort(times.begin(), times.end());
    std::printf(" ms\n  median %.1f ms, worst %.1f ms\n", times[times.size() / 2], times.back());
    return 0;
}
