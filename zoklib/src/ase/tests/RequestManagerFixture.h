#ifndef QUORVEX_ASE_TESTS_REQUESTMANAGERFIXTURE_H
#define QUORVEX_ASE_TESTS_REQUESTMANAGERFIXTURE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IConnectionConfiguration.h"
#include "ILocationSelector.h"
#include "IMediaConsumer.h"
#include "PoolMediaRequest.h"

namespace quorvex {
namespace ase {
namespace test {

// A media request whose blocks are counted under the consumer's lock, so
// the test's thread can wait for it while the download thread fills it.
class TrackedRequest : public PoolMediaRequest {
public:
    TrackedRequest(ByteRange range, uint32_t track, const std::string& key, std::mutex& lock,
                   std::condition_variable& arrived)
        : PoolMediaRequest(range, 4096), m_lock(lock), m_arrived(arrived) {
        trackId = track;
        setStreamKey(key);
    }
    int provideBuffer(const std::shared_ptr<AseBuffer>& buffer, uint32_t index) override {
        std::lock_guard<std::mutex> guard(m_lock);
        PoolMediaRequest::provideBuffer(buffer, index);
        received += buffer->unread();
        m_arrived.notify_all();
        return 0;
    }
    bool complete() const { return received == getByteRange().last - getByteRange().first + 1; }

    int64_t received = 0;

private:
    std::mutex& m_lock;
    std::condition_variable& m_arrived;
};

// The presentation as the download thread sees it: hands out the requests
// queued by the test in order, and records the failures reported to it.
class ScriptedConsumer : public IMediaConsumer {
public:
    std::shared_ptr<TrackedRequest> add(uint32_t track, const std::string& key, int64_t first, int64_t size) {
        std::lock_guard<std::mutex> guard(lock);
        auto request =
            std::make_shared<TrackedRequest>(ByteRange{first, first + size - 1}, track, key, lock, arrived);
        pending.push_back(request);
        all.push_back(request);
        return request;
    }
    // Fragments of the sizes given, back to back from byte 0, for the tracks
    // in turn.
    void addFragments(const std::vector<uint32_t>& tracks, const std::string& key, int64_t size, int count) {
        for (int i = 0; i < count; ++i)
            add(tracks[static_cast<size_t>(i) % tracks.size()], key, int64_t(i) * size, size);
    }
    bool waitAllComplete(int timeoutMs = 30000) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& request : all)
                if (!request->complete()) return false;
            return true;
        });
    }

    bool tick() override {
        if (onTick) onTick();
        const int stall = stallNextTickMs.exchange(0);
        if (stall > 0) {
            ++stallsBegun;
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        }
        return true;
    }
    int32_t nextRequest(std::shared_ptr<IMediaRequest>& request) override {
        std::lock_guard<std::mutex> guard(lock);
        if (pending.empty()) return -12;
        const size_t handedOut = all.size() - pending.size();
        if (oneAtATime && handedOut > 0 && !all[handedOut - 1]->complete()) return -12;
        request = pending.front();
        pending.pop_front();
        return 0;
    }
    void getBufferPoolUsage(int32_t, uint64_t& used, uint64_t& free) override {
        used = 0;
        free = 1 << 30;
    }
    int32_t getActivity() override { return activity.load(); }
    void getBufferLevel(uint32_t& level, bool& flag) override {
        level = 0;
        flag = false;
    }
    bool mayDownload(int32_t) override { return true; }
    void reportNetworkFailure(int32_t code, const std::string&) override {
        std::lock_guard<std::mutex> guard(lock);
        networkFailures.push_back(code);
    }
    void reportStreamingFailure(int32_t, int32_t, const std::string&) override {}
    bool checkDownloadPause() override { return buffersFull; }
    uint32_t getTrackBufferLevel(int32_t) override { return 0; }
    int32_t getPlaybackState() override { return PLAYBACK_BUFFERING; }

    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<TrackedRequest>> pending;
    std::vector<std::shared_ptr<TrackedRequest>> all;
    std::vector<int32_t> networkFailures;
    std::atomic<int> stallNextTickMs{0};
    // Stalls taken so far: a test waits on it to know the thread is held.
    std::atomic<int> stallsBegun{0};
    std::atomic<bool> buffersFull{false};
    std::atomic<int32_t> activity{BUFFERING};
    // Each request is handed out only once the one before has arrived, as
    // a presentation that learns the next range from the last one's data.
    bool oneAtATime = false;
    // Runs on the download thread at every step of the presentation.
    std::function<void()> onTick;
};

}  // namespace test
}  // namespace ase
}  // namespace quorvex

#endif
