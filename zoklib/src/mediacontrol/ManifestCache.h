#ifndef QUORVEX_MEDIACONTROL_MANIFESTCACHE_H
#define QUORVEX_MEDIACONTROL_MANIFESTCACHE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "AuthCache.h"
#include "ConditionVariable.h"
#include "IManifestCache.h"
#include "Mutex.h"
#include "Semaphore.h"
#include "Thread.h"
#include "ZVErr.h"

namespace quorvex {
class IZelpLib;
namespace ase {
class Manifest;
}  // namespace ase
namespace zelp {
class AuthorizationResponse;
class IZelp;
}  // namespace zelp

namespace mediacontrol {

// The cache of authorisation answers for titles the user is likely to play
// next: an open can start from a stored answer instead of waiting for the
// service. The store (AuthCache) keeps answers sealed and bounded; the
// prefetch thread "MC_MANIFEST_CACHE" authorises scheduled titles one at a
// time in priority order; expiry runs on the core library's periodic
// worker. No lock is held while a transaction runs, so flush, schedule and
// stop never wait for the network: they abort the running prefetch.
class ManifestCache : public IManifestCache {
public:
    typedef std::pair<uint32_t, Request> ScheduleElement;

    ManifestCache(IZelpLib* lib, AuthCache::WorkerSource worker, uint32_t minAudioBitrate,
                  uint32_t maxAudioBitrate);
    // Stops and joins the prefetch thread.
    ~ManifestCache() override;

    // Replaces the prefetch queue (unless disabled) and re-ranks the stored
    // entries; aborts the running prefetch unless the list names its movie.
    void schedule(const std::vector<ScheduleElement>& elements) override;
    // The thread finishes its request, then waits until resumed.
    void pause();
    void resume();
    // Empties the queue, aborts the running prefetch and drops every entry.
    void flush();
    uint32_t getEntryCount() { return m_store->count(); }
    uint32_t getByteCount() { return m_store->bytes(); }
    void setMaxCacheSize(uint32_t count) { m_store->setMaxCount(count); }
    void setMaxCacheByteSize(uint32_t bytes) { m_store->setMaxBytes(bytes); }
    void setVideoType(int32_t videoType) { m_prefetchVideoType = videoType; }
    void setAudioBitrateRange(uint32_t minBitrate, uint32_t maxBitrate);
    void setVideoResolutionRange(uint32_t minWidth, uint32_t maxWidth, uint32_t minHeight,
                                 uint32_t maxHeight);
    // The manifest type of prefetching and of what the store keeps.
    void setCacheManifestType(int32_t type);
    std::vector<QueryResponse> query(const std::vector<uint32_t>& movieIds) {
        return m_store->query(movieIds);
    }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    // Ends the prefetch thread whether it waits for work or is paused.
    void stop();
    // The observer that prefetch transactions report to.
    void setZelpHandler(const std::shared_ptr<zelp::IZelpHandler>& handler);
    ZVErr getManifest(std::shared_ptr<ase::Manifest>& manifest, std::shared_ptr<zelp::MTicketEntity>& ticket,
                      bool& fromCache, uint64_t& cacheAgeMs, uint64_t& authDurationMs, uint32_t movieId,
                      int32_t videoType, int32_t manifestType,
                      const std::shared_ptr<zelp::IZelpHandler>& handler, bool useCache) override;
    void remove(uint32_t movieId) override { m_store->remove(movieId); }

    void clear() override { flush(); }
    ZVErr reauthorize(std::shared_ptr<zelp::MTicketEntity>& ticket,
                      const std::shared_ptr<zelp::IZelpHandler>& handler) override;

    // Kept for the core library's shutdown: stop, then wait for the end.
    void stopThread() { stop(); }
    void waitForThread();

    uint32_t minAudioBitrate() const { return m_minAudioBitrate; }
    uint32_t maxAudioBitrate() const { return m_maxAudioBitrate; }

    // The profile lists of a request: video profiles of the device that
    // fit the video and manifest types, the audio profiles, and timed text.
    static void profileLists(const std::vector<int32_t>& deviceVideo, const std::vector<int32_t>& deviceAudio,
                             int32_t videoType, int32_t manifestType, std::vector<int32_t>& video,
                             std::vector<int32_t>& audio, std::vector<int32_t>& timedText);

private:
    class PrefetchThread;

    ZVErr authorizeFresh(uint32_t movieId, uint32_t priority, int32_t videoType, int32_t manifestType,
                         zelp::IZelp& engine, bool keep,
                         std::shared_ptr<zelp::AuthorizationResponse>& answer);
    ZVErr buildManifest(const zelp::AuthorizationResponse& answer, uint32_t movieId,
                        std::shared_ptr<ase::Manifest>& manifest);
    // Stored text of an answer and the answer back from it; false when the
    // text does not give an answer with its ticket.
    static std::string storedText(zelp::AuthorizationResponse& answer);
    bool readStored(const std::string& text, std::shared_ptr<zelp::AuthorizationResponse>& answer);
    void prefetchLoop();
    // One request off the queue; false when the thread must end.
    bool prefetchOne();

    IZelpLib* const m_lib;
    const std::shared_ptr<AuthCache> m_store;
    std::atomic<uint32_t> m_lastMovieId{0};
    std::atomic<uint32_t> m_minAudioBitrate;
    std::atomic<uint32_t> m_maxAudioBitrate;
    std::atomic<uint32_t> m_minWidth{0};
    std::atomic<uint32_t> m_maxWidth{0xFFFFFFFF};
    std::atomic<uint32_t> m_minHeight{0};
    std::atomic<uint32_t> m_maxHeight{0xFFFFFFFF};

    // Prefetch state.
    std::atomic<bool> m_enabled{true};
    bool m_prefetchType2 = false;
    std::atomic<int32_t> m_prefetchVideoType{0};
    std::atomic<int32_t> m_prefetchManifestType{MANIFEST_OTHER};
    base::Mutex m_zelpLock;
    std::shared_ptr<zelp::IZelp> m_running;
    std::shared_ptr<zelp::IZelpHandler> m_handler;
    base::Mutex m_queueLock;
    std::multimap<uint32_t, Request> m_queue;
    base::Semaphore m_semaphore{0};
    uint32_t m_currentMovieId = 0;
    base::Mutex m_runningLock;
    bool m_runningFlag = true;
    base::Mutex m_pauseLock;
    base::ConditionVariable m_pauseCondition;
    bool m_paused = false;
    std::unique_ptr<PrefetchThread> m_thread;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
