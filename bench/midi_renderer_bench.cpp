// The MIDI renderer's processor time against the synthesizer's own 16-bit
// rendering of the same audio: a ten-note chord on the sine SoundFont of the
// tests, rendered for some seconds raw (as fast as it goes) and through the
// renderer (paced in real time by the host's audio renderer stand-in).
//   midi_renderer_bench [SECONDS]
// Prints the processor seconds per second of audio of each and their ratio;
// the idle process's own use over the same time is taken off the renderer's.
#include <fluidsynth.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CMediaManager.h"
#include "IVKMIDIRenderer.h"
#include "ProcessRunner.h"
#include "QZRMain.h"
#include "TestPaths.h"

namespace {

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    explicit Synth(const std::string& font) {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 48000.0);
        fluid_settings_setint(settings, "synth.polyphony", 64);
        synth = new_fluid_synth(settings);
        fluid_synth_sfload(synth, font.c_str(), 1);
        for (int note = 60; note < 70; ++note) fluid_synth_noteon(synth, 0, note, 100);
    }
    ~Synth() {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
};

}  // namespace

int Main() {
    const double seconds = gArgc > 1 ? atof(gArgv[1]) : 5.0;
    char folder[] = "/tmp/midi_renderer_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string font = std::string(folder) + "/sine.sf2";
    if (quorvex::test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/midi_fixtures.py"), "soundfont", font})
            .exitCode != 0)
        return 1;

    const long blocks = static_cast<long>(seconds * 48000 / IVKMIDIRenderer::kBlockFrames);
    double raw = 0;
    {
        Synth synth(font);
        std::vector<int16_t> block(IVKMIDIRenderer::kBlockFrames * 2);
        const double start = ProcessSeconds();
        for (long index = 0; index < blocks; ++index)
            fluid_synth_write_s16(synth.synth, IVKMIDIRenderer::kBlockFrames, block.data(), 0, 2,
                                  block.data(), 1, 2);
        raw = (ProcessSeconds() - start) / seconds;
    }

    // What the idle process (the platform library's own threads) uses in
    // the same time is not the renderer's.
    const double idleStart = ProcessSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double idle = ProcessSeconds() - idleStart;

    double rendered = 0, audio = 0;
    {
        Synth synth(font);
        IVKMIDIRenderer renderer;
        if (renderer.Create(synth.synth, -1, -1, "") != 0 || renderer.StartRenderer() != 0) return 1;
        const long played = CMediaManager::PlayedBytes();
        const double start = ProcessSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        rendered = ProcessSeconds() - start;
        audio = static_cast<double>(CMediaManager::PlayedBytes() - played) / (48000.0 * 4);
        renderer.StopRenderer();
        renderer.Destroy();
    }
    unlink(font.c_str());
    rmdir(folder);
    const double perAudioSecond = audio > 0 ? (rendered - idle) / audio : 0;
    printf("raw fluid_synth_write_s16: %.4f cpu s per audio s\n", raw);
    printf("idle process: %.4f cpu s per s\n", idle / seconds);
    printf("renderer (real time, %.2f s of audio, idle taken off): %.4f cpu s per audio s\n", audio,
           perAudioSecond);
    printf("ratio: %.2f (target <= 2)\n", raw > 0 ? perAudioSecond / raw : 0);
    return 0;
}
