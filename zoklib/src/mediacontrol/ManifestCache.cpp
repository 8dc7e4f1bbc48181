#include "ManifestCache.h"

#include "ArchiveFactory.h"
#include "AuthorizationRequest.h"
#include "AuthorizationResponse.h"
#include "ISystem.h"
#include "IZelpLib.h"
#include "Log.h"
#include "Manifest.h"
#include "MutexRank.h"
#include "SystemData.h"
#include "TicketEntity.h"
#include "Time.h"
#include "TraceArea.h"
#include "ZVErrorCode.h"
#include "Zelp.h"
#include "ZelpRequest.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// Profiles that may be asked for at all: 15 and 16 never are.
bool requestable(int32_t profile) {
    return (profile >= 1 && profile <= 14) || (profile >= 17 && profile <= 20) || profile == 24579 ||
           profile == 24580 || profile == 24583;
}

int32_t videoCategory(int32_t profile) {
    if ((profile >= 1 && profile <= 9) || (profile >= 13 && profile <= 20)) return 0;
    if (profile >= 10 && profile <= 12) return 1;
    return -1;
}

}  // namespace

class ManifestCache::PrefetchThread : public base::Thread {
public:
    explicit PrefetchThread(ManifestCache& cache)
        : base::Thread(&base::THREAD_MC_MANIFEST_CACHE, "MC_MANIFEST_CACHE"), m_cache(cache) {}
    ~PrefetchThread() override { Wait(base::Time(0)); }
    void Run() override { m_cache.prefetchLoop(); }

private:
    ManifestCache& m_cache;
};

ManifestCache::ManifestCache(IZelpLib* lib, AuthCache::WorkerSource worker, uint32_t minAudioBitrate,
                             uint32_t maxAudioBitrate)
    : m_lib(lib),
      m_store(std::make_shared<AuthCache>(std::move(worker))),
      m_minAudioBitrate(minAudioBitrate),
      m_maxAudioBitrate(maxAudioBitrate),
      m_zelpLock(MutexRank_ManifestCacheZELP, "ManifestCacheZELP"),
      m_queueLock(MutexRank_ManifestCacheQueue, "ManifestCacheQueue"),
      m_runningLock(MutexRank_ManifestCacheRunning, "ManifestCacheRunning"),
      m_pauseLock(MutexRank_ManifestCachePause, "ManifectCachePause") {
    if (m_lib)
        if (const std::shared_ptr<device::ISystem> system = m_lib->getSystem())
            m_prefetchType2 = system->getCapability().prefetchType2Manifests;
    m_thread.reset(new PrefetchThread(*this));
    m_thread->Start();
}

ManifestCache::~ManifestCache() {
    stop();
    waitForThread();
}

void ManifestCache::waitForThread() {
    if (m_thread) m_thread->Wait(base::Time(0));
}

void ManifestCache::stop() {
    {
        base::ScopedMutex lock(m_runningLock);
        m_runningFlag = false;
    }
    m_semaphore.post();
    base::ScopedMutex pause(m_pauseLock);
    m_pauseCondition.broadcast();
}

void ManifestCache::pause() {
    base::ScopedMutex lock(m_pauseLock);
    m_paused = true;
}

void ManifestCache::resume() {
    base::ScopedMutex lock(m_pauseLock);
    m_paused = false;
    m_pauseCondition.broadcast();
}

void ManifestCache::setAudioBitrateRange(uint32_t minBitrate, uint32_t maxBitrate) {
    m_minAudioBitrate = minBitrate;
    m_maxAudioBitrate = maxBitrate;
}

void ManifestCache::setVideoResolutionRange(uint32_t minWidth, uint32_t maxWidth, uint32_t minHeight,
                                            uint32_t maxHeight) {
    m_minWidth = minWidth;
    m_maxWidth = maxWidth;
    m_minHeight = minHeight;
    m_maxHeight = maxHeight;
}

void ManifestCache::setCacheManifestType(int32_t type) {
    m_prefetchManifestType = type;
    m_store->setManifestType(type);
}

void ManifestCache::setZelpHandler(const std::shared_ptr<zelp::IZelpHandler>& handler) {
    base::ScopedMutex lock(m_zelpLock);
    m_handler = handler;
}

void ManifestCache::schedule(const std::vector<ScheduleElement>& elements) {
    if (m_enabled) {
        {
            base::ScopedMutex lock(m_queueLock);
            std::multimap<uint32_t, Request> queue;
            bool namesCurrent = false;
            for (const ScheduleElement& element : elements) {
                queue.emplace(element.first, element.second);
                if (element.second.movieId == m_currentMovieId) namesCurrent = true;
            }
            if (!namesCurrent) {
                base::ScopedMutex zelp(m_zelpLock);
                if (m_currentMovieId != 0 && m_running) m_running->abort();
            }
            m_semaphore.reset();
            m_queue.swap(queue);
        }
        for (size_t i = 0; i < elements.size(); ++i) m_semaphore.post();
    }
    m_store->rank(elements);
}

void ManifestCache::flush() {
    {
        base::ScopedMutex lock(m_queueLock);
        m_queue.clear();
        m_semaphore.reset();
    }
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_running) m_running->abort();
    }
    m_store->flush();
}

void ManifestCache::profileLists(const std::vector<int32_t>& deviceVideo,
                                 const std::vector<int32_t>& deviceAudio, int32_t videoType,
                                 int32_t manifestType, std::vector<int32_t>& video,
                                 std::vector<int32_t>& audio, std::vector<int32_t>& timedText) {
    video.clear();
    for (const int32_t profile : deviceVideo) {
        if (videoCategory(profile) != videoType) continue;
        const bool inA = isProfileInSetA(static_cast<uint32_t>(profile));
        if ((manifestType == MANIFEST_OTHER && inA) || (manifestType == MANIFEST_SET_A && !inA)) continue;
        if (requestable(profile)) video.push_back(profile);
    }
    audio = deviceAudio;
    timedText = {49153, 49154};
}

std::string ManifestCache::storedText(zelp::AuthorizationResponse& answer) {
    answer.setSecurityContext(nullptr);
    const std::shared_ptr<archiving::ArchiveFactory::BufferedOutputArchive> archive =
        archiving::ArchiveFactory::createXmlOutputArchive("");
    archive->writeRecord(answer);
    return archive->getBuffer();
}

bool ManifestCache::readStored(const std::string& text,
                               std::shared_ptr<zelp::AuthorizationResponse>& answer) {
    answer = std::make_shared<zelp::AuthorizationResponse>(zelp::zelpNamespacePrefix(), m_lib);
    // The answer's own data comes first and is all a manifest needs; the
    // response header that follows was encrypted under the transaction's
    // context, which is not kept, so it never reads back.
    archiving::ArchiveFactory::createXmlInputArchive("", text)->readRecord(*answer);
    return answer->getMTicket() != nullptr;
}

ZVErr ManifestCache::authorizeFresh(uint32_t movieId, uint32_t priority, int32_t videoType,
                                    int32_t manifestType, zelp::IZelp& engine, bool keep,
                                    std::shared_ptr<zelp::AuthorizationResponse>& answer) {
    const uint64_t start = base::Time::mono().ms();
    device::ISystem::Capability capability;
    if (m_lib)
        if (const std::shared_ptr<device::ISystem> system = m_lib->getSystem())
            capability = system->getCapability();
    std::vector<int32_t> video;
    std::vector<int32_t> audio;
    std::vector<int32_t> timedText;
    profileLists(capability.videoProfiles, capability.audioProfiles, videoType, manifestType, video, audio,
                 timedText);
    if (video.empty()) {
        base::Log::error(TRACE_MANIFESTCACHE, "No video profiles requested");
        return ZVErr_BadParameter;
    }
    zelp::AuthorizationRequest request(m_lib, movieId, video, audio, timedText);
    const ZVErr result = request.execute(answer, engine);
    if (!result.ok()) {
        if (result.code() != ZVErr_Aborted)
            base::Log::warn(TRACE_MANIFESTCACHE, "Authorization execute returned %s",
                            result.toString().c_str());
        return result;
    }
    if (keep && answer) {
        const uint64_t now = base::Time::mono().ms();
        uint64_t ticketExpiration = 0;
        if (const std::shared_ptr<zelp::MTicketEntity> ticket = answer->getMTicket())
            ticketExpiration = ticket->getExpiration();
        std::string setting;
        if (m_lib)
            if (const std::shared_ptr<config::SystemData> data = m_lib->getSystemData())
                setting = data->getSystemFileGroup("streaming")["manifestExpirationInSeconds"];
        const uint64_t expiration =
            answerExpiration(ticketExpiration, setting, base::Time::now().ms() / 1000);
        std::vector<uint32_t> profiles;
        for (const ContentProfile profile : answer->getContentProfiles())
            profiles.push_back(static_cast<uint32_t>(profile));
        m_store->store(movieId, priority, storedText(*answer), profiles, expiration, videoType, manifestType,
                       now > start ? now - start : 0);
    }
    return result;
}

ZVErr ManifestCache::buildManifest(const zelp::AuthorizationResponse& answer, uint32_t movieId,
                                   std::shared_ptr<ase::Manifest>& manifest) {
    zelp::AuthorizationResponse::StreamLimits limits;
    limits.minAudioBitrate = m_minAudioBitrate;
    limits.maxAudioBitrate = m_maxAudioBitrate;
    limits.minWidth = m_minWidth;
    limits.maxWidth = m_maxWidth;
    limits.minHeight = m_minHeight;
    limits.maxHeight = m_maxHeight;
    const ZVErr result = zelp::AuthorizationResponse::createManifest(answer, movieId, limits, manifest);
    if (!result.ok())
        base::Log::warn(TRACE_MANIFESTCACHE, "createManifest returned %s", result.toString().c_str());
    return result;
}

ZVErr ManifestCache::getManifest(std::shared_ptr<ase::Manifest>& manifest,
                                 std::shared_ptr<zelp::MTicketEntity>& ticket, bool& fromCache,
                                 uint64_t& cacheAgeMs, uint64_t& authDurationMs, uint32_t movieId,
                                 int32_t videoType, int32_t manifestType,
                                 const std::shared_ptr<zelp::IZelpHandler>& handler, bool useCache) {
    m_lastMovieId = movieId;
    fromCache = false;
    std::shared_ptr<zelp::AuthorizationResponse> answer;
    if (useCache) {
        AuthCache::Hit hit;
        if (m_store->lookup(movieId, videoType, manifestType, hit)) {
            if (readStored(hit.text, answer)) {
                cacheAgeMs = hit.ageMs;
                authDurationMs = hit.authDurationMs;
                fromCache = true;
            } else {
                // Never build from half an answer: drop it and authorise afresh.
                base::Log::error(TRACE_MANIFESTCACHE, "Failed to parse cached response");
                m_store->remove(movieId);
                answer.reset();
            }
        }
        if (!fromCache && manifestType == MANIFEST_OTHER) return ZVErr_NotFound;
    }
    if (!fromCache) {
        zelp::Zelp engine(handler, 0);
        const ZVErr result = authorizeFresh(movieId, 1, videoType, manifestType, engine, useCache, answer);
        if (!result.ok()) return result;
    }
    const ZVErr built = buildManifest(*answer, movieId, manifest);
    if (!built.ok()) return built;
    ticket = answer->getMTicket();
    return ZVErr();
}

ZVErr ManifestCache::reauthorize(std::shared_ptr<zelp::MTicketEntity>& ticket,
                                 const std::shared_ptr<zelp::IZelpHandler>& handler) {
    const uint32_t movieId = m_lastMovieId;
    m_store->remove(movieId);
    std::shared_ptr<zelp::AuthorizationResponse> answer;
    zelp::Zelp engine(handler, 0);
    const ZVErr result = authorizeFresh(movieId, 1, m_prefetchVideoType, MANIFEST_ANY, engine, true, answer);
    if (!result.ok()) return result;
    std::shared_ptr<ase::Manifest> manifest;
    const ZVErr built = buildManifest(*answer, movieId, manifest);
    if (!built.ok()) return built;
    ticket = answer->getMTicket();
    return ZVErr();
}

void ManifestCache::prefetchLoop() {
    while (prefetchOne()) {
    }
}

bool ManifestCache::prefetchOne() {
    {
        base::ScopedMutex lock(m_pauseLock);
        while (m_paused) {
            {
                base::ScopedMutex running(m_runningLock);
                if (!m_runningFlag) return false;
            }
            m_pauseCondition.wait(&m_pauseLock, base::Time(0));
        }
    }
    {
        base::ScopedMutex lock(m_runningLock);
        if (!m_runningFlag) return false;
    }
    m_semaphore.wait();
    {
        base::ScopedMutex lock(m_runningLock);
        if (!m_runningFlag) return false;
    }
    uint32_t priority = 0;
    Request request;
    {
        base::ScopedMutex lock(m_queueLock);
        if (m_queue.empty()) return true;
        priority = m_queue.begin()->first;
        request = m_queue.begin()->second;
        m_queue.erase(m_queue.begin());
        m_currentMovieId = request.movieId;
    }
    const int32_t videoType = m_prefetchVideoType;
    const int32_t manifestType = m_prefetchManifestType;
    bool skip = m_store->holds(request.movieId, videoType, manifestType) || !m_store->hasRoomFor(priority) ||
                (manifestType == MANIFEST_OTHER && !m_prefetchType2);
    std::shared_ptr<zelp::IZelp> engine;
    if (!skip) {
        base::ScopedMutex lock(m_zelpLock);
        if (!m_handler) {
            base::Log::warn(TRACE_MANIFESTCACHE, "thread ignoring request because no zelp handler");
            skip = true;
        } else {
            engine = std::make_shared<zelp::Zelp>(m_handler, 0);
            m_running = engine;
        }
    }
    if (!skip) {
        std::shared_ptr<zelp::AuthorizationResponse> answer;
        const ZVErr result =
            authorizeFresh(request.movieId, priority, videoType, manifestType, *engine, true, answer);
        {
            base::ScopedMutex lock(m_zelpLock);
            if (m_running == engine) m_running.reset();
        }
        if (result.ok()) {
            base::ScopedMutex lock(m_runningLock);
            if (!m_runningFlag) return false;
        }
    }
    base::ScopedMutex lock(m_queueLock);
    m_currentMovieId = 0;
    return true;
}

}  // namespace mediacontrol
}  // namespace quorvex
