// Cost of one stream selection on a 2-hour title with 8 video bitrates and
// 2 s fragments (3600 per stream), as the presentation calls it before each
// request: playing mode (retention and transition simulations, the fallback
// run over the rest of the title) and start-up mode with a current stream
// (the pre-buffering search). Best of five rounds, microseconds per call.
#include <cstdio>

#include "AbrPlayer.h"
#include "BenchTiming.h"
#include "HeuristicPolicy.h"
#include "SimpleStreamSelector.h"

using namespace quorvex;
using namespace quorvex::test;

int main() {
    AbrTitle title;
    title.durationMs = 2 * 3600 * 1000;
    Trace trace;
    trace.name = "flat-5000";
    trace.kbps.assign(10, 5000);
    AbrPlayer player(title, trace);
    HeuristicPolicy policy(player);
    // Twenty seconds of downloads at 5 Mbit/s give the monitor its measure.
    const auto monitor = policy.networkMonitor()->locationSetMonitor("cdn-a");
    for (int i = 0; i < 200; ++i) {
        player.clock().advance(100);
        monitor->dataReceived(ase::MEDIA_VIDEO, 5000 * 100 / 8, false);
    }
    // An hour in, 30 s buffered on both tracks, the middle bitrate playing.
    const uint64_t playMs = 3600 * 1000;
    for (const auto& buffer : {player.audioBuffer(), player.videoBuffer()}) {
        buffer->startMs = playMs;
        buffer->fragments.assign(15, SimBufferedFragment{2000, 2000 * 250, 2000 * 250});
    }
    player.audio()->current = 0;
    player.video()->current = 3;
    for (const auto& track : {player.audio(), player.video()})
        for (const auto& stream : track->streams) stream->nextFragmentMs = playMs + 30000;

    const auto selector = policy.streamSelector();
    auto select = [&](double rate, int32_t& streamId) {
        int32_t sustainability = 0, trackId = 0, requestEnabled = 0, probeFragmentTime = 0;
        uint32_t expectedRebuffers = 0;
        return selector->select(0, 2, rate, ase::TimeValue(playMs, 1000),
                                {player.audioBuffer(), player.videoBuffer()}, player.freeBufferBytes(),
                                {player.audio(), player.video()}, sustainability, trackId, streamId,
                                requestEnabled, probeFragmentTime, expectedRebuffers);
    };
    int32_t streamId = 0;
    select(0.0, streamId);  // leaves the restart mode
    select(1.0, streamId);
    std::printf("playing choice: stream %d\n", streamId);
    const double playingNs = bestNsPerRun(50, [&] {
        player.video()->current = 3;
        select(1.0, streamId);
    });
    // The pre-buffering search of a start-up selection whose stream is above
    // the video share (5800 kbit/s at 3825): bisection runs over the rest of
    // the title.
    const auto simple = std::static_pointer_cast<ase::SimpleStreamSelector>(selector);
    uint32_t required = 0;
    const double startupNs = bestNsPerRun(50, [&] {
        required = simple->searchPrebufferTarget(3825, ase::TimeValue(playMs, 1000), *player.videoBuffer(),
                                                 *player.video()->streams[7], player.freeBufferBytes(),
                                                 simple->maxSimuLength(), 0);
    });
    // Worst case: every trial holds and simulates the remaining hour.
    uint32_t holding = 0;
    const double fullNs = bestNsPerRun(20, [&] {
        holding = simple->searchPrebufferTarget(3825, ase::TimeValue(playMs, 1000), *player.videoBuffer(),
                                                *player.video()->streams[4], player.freeBufferBytes(),
                                                simple->maxSimuLength(), 0);
    });
    std::printf("pre-buffer search over the remaining hour, every trial holding: %.1f us (target %u ms)\n",
                fullNs / 1000.0, holding);
    std::printf("select, 2 h title, 8 bitrates: playing %.1f us, pre-buffer search %.1f us (target %u ms)\n",
                playingNs / 1000.0, startupNs / 1000.0, required);
    return 0;
}
