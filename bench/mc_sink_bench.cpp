// The player's hand-over paths against the plainest containers doing the
// same moves, measured in the same run:
//  - the media sink: one audio and one video block in from the engine, out
//    to the pumping thread, the device done with them, the trailing buffer
//    trimmed at every position report; against a mutex and a deque of
//    shared pointers pushing and popping the same blocks;
//  - the player's event queue: one post and one take of a ready event;
//    against a mutex and a deque.
//   mc_sink_bench [iterations]
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "AseBuffer.h"
#include "BenchTiming.h"
#include "IAseConfigParameter.h"
#include "ListenerEventQueue.h"
#include "Manifest.h"
#include "McMediaSink.h"

using namespace quorvex;

namespace {

class NoParameters : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

std::shared_ptr<ase::Manifest> twoTracks() {
    auto manifest = std::make_shared<ase::Manifest>();
    for (int32_t type : {ase::ManifestTrack::AUDIO, ase::ManifestTrack::VIDEO}) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = type;
        auto stream = std::make_shared<ase::ManifestStream>(track);
        stream->nominalBitrate = 1750;
        track->streams.push_back(stream);
        manifest->tracks.push_back(track);
    }
    return manifest;
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? atol(argv[1]) : 1000000;
    // Blocks are reused round-robin, as the pool's ring reuses its memory.
    std::vector<std::shared_ptr<ase::AseBuffer>> blocks(64);
    for (auto& block : blocks) ase::HeapBuffer::create(4096, block);

    mediacontrol::McMediaSink sink(twoTracks(), std::make_shared<NoParameters>(), false);
    long step = 0;
    const double sinkNs = bestNsPerRun(iterations, [&] {
        const uint64_t ms = uint64_t(step) * 40;
        const bool fragmentStart = step % 4 == 0;
        const auto& audio = blocks[size_t(step * 2) % blocks.size()];
        const auto& video = blocks[size_t(step * 2 + 1) % blocks.size()];
        sink.deliverMediaBlock(audio, 0, 0, 0, fragmentStart, ase::TimeValue(ms, 1000));
        sink.deliverMediaBlock(video, 0, 1, 0, fragmentStart, ase::TimeValue(ms, 1000));
        mediacontrol::MediaEntity entity;
        for (int32_t type : {0, 1}) {
            sink.takeNextBlock(type, entity);
            if (entity.mData) __atomic_store_n(&entity.mData->marker(), false, __ATOMIC_RELEASE);
        }
        if (fragmentStart && ms >= 200) {
            uint32_t manifest, stream, start;
            int32_t bitrate;
            sink.updateAudioPosition(uint32_t(ms - 200), manifest, stream, start);
            sink.updateVideoPosition(uint32_t(ms - 200), manifest, stream, start, bitrate);
        }
        ++step;
    });
    const uint32_t left = sink.queueState(1).length;

    std::mutex dequeMutex;
    std::deque<std::shared_ptr<ase::AseBuffer>> dequeAudio, dequeVideo;
    step = 0;
    const double dequeNs = bestNsPerRun(iterations, [&] {
        std::lock_guard<std::mutex> lock(dequeMutex);
        dequeAudio.push_back(blocks[size_t(step * 2) % blocks.size()]);
        dequeVideo.push_back(blocks[size_t(step * 2 + 1) % blocks.size()]);
        dequeAudio.pop_front();
        dequeVideo.pop_front();
        ++step;
    });

    mediacontrol::ListenerEventQueue queue;
    const auto event = std::make_shared<mediacontrol::asp::UpdatePtsEvent>(1, 1000);
    const double ringNs = bestNsPerRun(iterations, [&] {
        queue.tryPush(event);
        queue.pop();
    });
    std::deque<std::shared_ptr<mediacontrol::asp::ListenerEvent>> events;
    const double eventDequeNs = bestNsPerRun(iterations, [&] {
        {
            std::lock_guard<std::mutex> lock(dequeMutex);
            events.push_back(event);
        }
        std::lock_guard<std::mutex> lock(dequeMutex);
        events.pop_front();
    });

    printf("%ld iterations, best of 5 rounds\n", iterations);
    printf("media sink, 2 blocks in and out, trimmed: %7.1f ns  (%.2f M blocks/s; %u video entries left)\n",
           sinkNs, 2e3 / sinkNs, left);
    printf("mutex + deque, 2 blocks in and out:       %7.1f ns  (sink/deque %.2fx)\n", dequeNs,
           sinkNs / dequeNs);
    printf("event queue, post + take:                 %7.1f ns\n", ringNs);
    printf("mutex + deque, post + take:               %7.1f ns  (queue/deque %.2fx)\n", eventDequeNs,
           ringNs / eventDequeNs);
    return 0;
}
