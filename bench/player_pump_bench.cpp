// The pumping thread moving a media sink full of pool blocks into a device
// that takes every block at once (it only clears the in-use marker), against
// memcpy of the same bytes into a 32 MiB ring in the same run. The pump
// copies nothing, so it should reach a good part of the copy's rate.
//
// Usage: player_pump_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferManagerNative.h"
#include "IAseConfigParameter.h"
#include "Manifest.h"
#include "McMediaBufferPool.h"
#include "McMediaSink.h"
#include "PumpingThread.h"

using namespace quorvex;
using mediacontrol::MediaEntity;
using mediacontrol::PumpingThread;

namespace {

class Config : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string& name) const override {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_values.find(name);
        return found == m_values.end() ? std::string() : found->second;
    }
    void setParameter(const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values[name] = value;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values;
};

// The player's feeding steps over the sink and a device that takes all.
class NullDevicePlayer : public PumpingThread::Player {
public:
    explicit NullDevicePlayer(std::shared_ptr<mediacontrol::McMediaSink> sink,
                              std::shared_ptr<mediacontrol::PlayerStateFlags> flags)
        : m_sink(std::move(sink)), m_flags(std::move(flags)) {}

    bool load(const std::function<void()>&) override { return true; }
    void postCurrentTracks() override {}
    void completeOpen() override {}
    void teardownSession() override {}
    void flushDevice(PumpingThread::PendingBlocks& pending) override { pending.drop(); }
    void rebuffer(PumpingThread::PendingBlocks&) override {}
    ZVErr setDeviceSpeed(uint32_t) override { return ZVErr(); }
    bool applyAudioSwitch() override { return false; }
    bool feedPendingHeaders() override {
        int32_t type = 0;
        uint32_t m = 0, t = 0, s = 0;
        while (m_sink->takeStreamHeader(type, m, t, s)) {
        }
        return true;
    }
    void getBlocks(PumpingThread::PendingBlocks& pending) override {
        for (bool video : {false, true}) {
            MediaEntity& slot = pending.block(video);
            int32_t& position = pending.position(video);
            if (slot.mValid || position == PumpingThread::PendingBlocks::END) continue;
            const ZVErr taken = m_sink->takeNextBlock(video ? 1 : 0, slot);
            if (taken.code() == ZVErr_EndOfStream) {
                position = PumpingThread::PendingBlocks::END;
                m_flags->set(video ? mediacontrol::PlayerStateFlags::VIDEO_END_DELIVERED
                                   : mediacontrol::PlayerStateFlags::AUDIO_END_DELIVERED);
            } else if (taken.ok() && slot.mValid) {
                position = static_cast<int32_t>(slot.mPtsInMS);
            }
        }
    }
    bool feedHeader(bool, uint32_t, uint32_t, const std::shared_ptr<std::vector<uint8_t>>&) override {
        return true;
    }
    ZVErr feedData(bool, uint32_t, const MediaEntity& block) override {
        block.mData->marker() = false;
        bytes += block.mData->unread();
        ++blocks;
        return ZVErr();
    }
    void endBuffering() override { m_flags->clear(mediacontrol::PlayerStateFlags::BUFFERING); }
    void reportFailure(const ZVErr& error) override {
        std::fprintf(stderr, "failure %s\n", error.toString().c_str());
    }
    uint32_t globalStreamIndex(const MediaEntity& block) override { return block.mStreamIndex; }
    bool stopping() override { return false; }
    bool startupBuffering() override { return false; }
    int32_t currentPts() override { return -1; }
    uint32_t minimumDataInDevice() override { return 1000; }

    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> blocks{0};

private:
    std::shared_ptr<mediacontrol::McMediaSink> m_sink;
    std::shared_ptr<mediacontrol::PlayerStateFlags> m_flags;
};

std::shared_ptr<ase::Manifest> manifest() {
    auto m = std::make_shared<ase::Manifest>(ase::TimeValue(600000, 1000));
    for (int type : {1, 0}) {
        auto track = std::make_shared<ase::ManifestTrack>(m);
        track->type = type;
        track->trackId = type ? "v" : "a";
        auto stream = std::make_shared<ase::ManifestStream>(track);
        stream->streamKey = type ? "4 v" : "24577 a";
        track->streams.push_back(stream);
        m->tracks.push_back(track);
    }
    return m;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    double bestPump = 1e9, bestCopy = 1e9;
    uint64_t total = 0, count = 0;
    for (int round = 0; round < rounds; ++round) {
        auto manager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        auto pool = std::make_shared<mediacontrol::McMediaBufferPool>(manager);
        if (pool->open(mediacontrol::McMediaBufferPool::UNIT_SIZE) != 0) {
            std::fprintf(stderr, "pool open failed\n");
            return 1;
        }
        auto config = std::make_shared<Config>();
        const auto m = manifest();
        auto sink = std::make_shared<mediacontrol::McMediaSink>(m, config, false);
        sink->addManifest(m);
        const uint8_t header[16] = {0, 0, 0, 16, 'm', 'o', 'o', 'v'};
        sink->deliverStreamHeader(header, sizeof(header), 0, 0, 0);
        sink->deliverStreamHeader(header, sizeof(header), 0, 1, 0);
        // The pool full: every unit of both regions holds a block, 32 blocks
        // to a fragment, 40 ms of media each.
        uint32_t delivered[2] = {0, 0};
        for (int type : {1, 0}) {
            const int32_t track = type == 1 ? 0 : 1;
            for (uint32_t i = 0;; ++i) {
                std::shared_ptr<ase::AseBuffer> buffer;
                if (pool->allocateBuffer(type, 0, buffer) != 0) break;
                buffer->end = buffer->size;
                sink->deliverMediaBlock(buffer, 0, track, 0, i % 32 == 0,
                                        ase::TimeValue(uint64_t(i) * 40, 1000));
                ++delivered[type];
            }
            sink->endOfTrack(0, track);
        }
        auto flags = std::make_shared<mediacontrol::PlayerStateFlags>();
        NullDevicePlayer player(sink, flags);
        PumpingThread pump(player, flags);
        pump.start();
        const auto start = std::chrono::steady_clock::now();
        pump.startPumping();
        while (!flags->bothEndsDelivered()) std::this_thread::yield();
        const double pumpSeconds = seconds(start);
        pump.stop();
        pump.Wait(base::Time(0));
        total = player.bytes.load();
        count = player.blocks.load();
        if (count != delivered[0] + delivered[1]) {
            std::fprintf(stderr, "fed %llu of %u blocks\n", static_cast<unsigned long long>(count),
                         delivered[0] + delivered[1]);
            return 1;
        }
        bestPump = std::min(bestPump, pumpSeconds);

        // The same bytes copied into a 32 MiB ring.
        std::vector<uint8_t> source(total), ring(32u << 20);
        std::memset(source.data(), 7, source.size());
        const auto copyStart = std::chrono::steady_clock::now();
        size_t at = 0;
        for (size_t done = 0; done < total; done += 4096) {
            if (at + 4096 > ring.size()) at = 0;
            std::memcpy(ring.data() + at, source.data() + done, 4096);
            at += 4096;
        }
        bestCopy = std::min(bestCopy, seconds(copyStart));
        if (ring[at - 1] != 7) return 1;
        sink.reset();
        pool->close();
    }
    const double mb = static_cast<double>(total) / (1 << 20);
    std::printf("blocks %llu, %.1f MiB\n", static_cast<unsigned long long>(count), mb);
    std::printf("pump:   %.3f ms, %.0f blocks/s, %.0f MB/s\n", bestPump * 1e3, count / bestPump,
                mb / bestPump);
    std::printf("memcpy: %.3f ms, %.0f blocks/s, %.0f MB/s\n", bestCopy * 1e3, count / bestCopy,
                mb / bestCopy);
    std::printf("ratio pump/memcpy: %.2f\n", bestCopy / bestPump);
    return 0;
}
