#include "SubtitleManager.h"

#include <sstream>

#include "Log.h"
#include "Manifest.h"
#include "SubtitleLogContext.h"
#include "SubtitleManagerThread.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

const int32_t PROFILE_0 = 0xC001;
const int32_t PROFILE_1 = 0xC002;

bool profileAccepted(int32_t selected, int32_t contentProfile) {
    if (selected == 0) return contentProfile == PROFILE_0;
    if (selected == 1) return contentProfile == PROFILE_1;
    return true;
}

// Presentation times are compared as unsigned numbers, so an end of -1
// (none given) is never reached.
bool before(int64_t pts, int64_t limit) {
    return static_cast<uint64_t>(pts) < static_cast<uint64_t>(limit);
}

}  // namespace

SubtitleManager::SubtitleManager(const std::shared_ptr<SubtitleListener>& listener) : m_listener(listener) {}

SubtitleManager::~SubtitleManager() {
    replaceThread(nullptr);
}

void SubtitleManager::setListener(const std::shared_ptr<SubtitleListener>& listener) {
    base::ScopedMutex lock(m_mutex);
    m_listener = listener;
}

std::shared_ptr<SubtitleManager::SubtitleListener> SubtitleManager::listener() const {
    base::ScopedMutex lock(m_mutex);
    return m_listener.lock();
}

std::shared_ptr<SubtitleManagerThread> SubtitleManager::currentThread() const {
    return std::atomic_load(&m_thread);
}

void SubtitleManager::replaceThread(std::shared_ptr<SubtitleManagerThread> thread) {
    // The old thread's destructor stops and joins its download, here, after
    // the shared slot no longer names it.
    std::shared_ptr<SubtitleManagerThread> old = std::atomic_exchange(&m_thread, std::move(thread));
    old.reset();
}

void SubtitleManager::setTraceListener(std::shared_ptr<zoklog::PlaybackReporter> reporter) {
    base::ScopedMutex lock(m_mutex);
    m_traceListener = std::move(reporter);
    const std::shared_ptr<SubtitleManagerThread> thread = currentThread();
    if (thread) thread->networkListener()->setTarget(m_traceListener);
}

void SubtitleManager::selectTrack(
    int32_t profile, std::shared_ptr<ase::ManifestTrack> track,
    const std::vector<std::shared_ptr<ase::ManifestServingLocation>>& locations) {
    base::ScopedMutex lock(m_mutex);
    replaceThread(nullptr);
    m_rankedUrls = std::make_shared<RankedUrls>();
    if (!track) return;
    for (const std::shared_ptr<ase::ManifestStream>& stream : track->streams) {
        if (!stream) continue;
        std::istringstream words(stream->streamKey);
        std::vector<std::string> tokens;
        std::string token;
        while (words >> token) tokens.push_back(token);
        if (tokens.size() != 2) {
            base::Log::warn(TRACE_SUBTITLEMANAGER, "Bad StreamKey in Manifest: %s",
                            stream->streamKey.c_str());
            continue;
        }
        char* end = nullptr;
        const long contentProfile = strtol(tokens[0].c_str(), &end, 10);
        if (!profileAccepted(profile, static_cast<int32_t>(contentProfile))) continue;
        for (const std::shared_ptr<const ase::ManifestUrl>& url : stream->urls) {
            if (!url) continue;
            RankedUrl ranked;
            for (const std::shared_ptr<ase::ManifestServingLocation>& location : locations) {
                if (location && location->id == url->locationId) {
                    ranked.rank = location->rank & 0xFFFF;
                    break;
                }
            }
            ranked.cdnId = static_cast<int32_t>(url->serverId);
            ranked.url = url->url.str();
            ranked.downloadableId = tokens[1];
            ranked.hashes = stream->hashes;
            m_rankedUrls->push(ranked);
        }
    }
}

ZVErr SubtitleManager::startThread(std::string& downloadableId, int32_t outputMode, int64_t rangeStart,
                                   int64_t rangeEnd) {
    base::ScopedMutex lock(m_mutex);
    if (!m_rankedUrls || m_rankedUrls->empty()) return ZVErr_FileNotOpened;
    const std::shared_ptr<SubtitleManagerThread> old = currentThread();
    // Only a finished download has a result to look at; a running one is
    // stopped below and its URL tried again.
    if (old && old->isFinished() && !old->result().ok()) {
        m_rankedUrls->pop();
        if (m_rankedUrls->empty()) return ZVErr_FileNotOpened;
    }
    if (m_subtitleShown) removeCurrentSubtitle();
    m_currentSubtitle.reset();
    replaceThread(nullptr);

    const RankedUrl entry = m_rankedUrls->top();
    auto logContext = std::make_shared<zoklog::SubtitleLogContext>();
    logContext->start(entry.url, entry.cdnId, entry.downloadableId, m_traceListener);
    downloadableId = entry.downloadableId;
    auto thread = std::make_shared<SubtitleManagerThread>(m_listener, outputMode, entry.url, entry.hashes,
                                                          rangeStart, rangeEnd, true, logContext);
    replaceThread(thread);
    thread->Start();
    return ZVErr();
}

void SubtitleManager::removeCurrentSubtitle() {
    m_subtitleShown = false;
    if (!m_currentSubtitle) return;
    const std::shared_ptr<SubtitleListener> listener = m_listener.lock();
    if (listener) listener->removeSubtitle(m_currentSubtitle.get());
    m_currentSubtitle.reset();
}

ZVErr SubtitleManager::checkThreadResult() {
    const std::shared_ptr<SubtitleManagerThread> thread = currentThread();
    const ZVErr result = thread->result();
    if (result.ok()) return result;
    replaceThread(nullptr);
    removeCurrentSubtitle();
    if (m_rankedUrls && !m_rankedUrls->empty()) m_rankedUrls->pop();
    const std::shared_ptr<SubtitleListener> listener = m_listener.lock();
    if (listener) listener->error(result);
    return result;
}

ZVErr SubtitleManager::updatePts(int64_t pts) {
    base::ScopedMutex lock(m_mutex);
    std::shared_ptr<SubtitleManagerThread> thread = currentThread();
    if (!thread || !thread->isFinished()) return ZVErr_NotReady;
    const ZVErr checked = checkThreadResult();
    if (!checked.ok()) return checked;

    if (m_subtitleShown && m_currentSubtitle) {
        if (before(pts, m_currentSubtitle->end)) return ZVErr();
        removeCurrentSubtitle();
    }
    for (;;) {
        if (!m_currentSubtitle) {
            base::ScopedMutex threadLock(thread->mutex);
            const std::shared_ptr<xml::DfxpParser> parser = thread->parser();
            if (parser) m_currentSubtitle = parser->nextSubtitle();
        }
        if (!m_currentSubtitle) return ZVErr();
        if (before(pts, m_currentSubtitle->begin)) return ZVErr();
        if (before(pts, m_currentSubtitle->end)) {
            m_subtitleShown = true;
            const std::shared_ptr<SubtitleListener> listener = m_listener.lock();
            if (listener) listener->showSubtitle(m_currentSubtitle.get());
            return ZVErr();
        }
        m_currentSubtitle.reset();
    }
}

ZVErr SubtitleManager::seek(int64_t pts) {
    base::ScopedMutex lock(m_mutex);
    const std::shared_ptr<SubtitleManagerThread> thread = currentThread();
    if (!thread || !thread->isFinished()) return ZVErr_NotReady;
    const ZVErr checked = checkThreadResult();
    if (!checked.ok()) return checked;
    if (m_subtitleShown) removeCurrentSubtitle();
    m_currentSubtitle.reset();
    {
        base::ScopedMutex threadLock(thread->mutex);
        const std::shared_ptr<xml::DfxpParser> parser = thread->parser();
        if (parser) parser->seek(pts);
    }
    return updatePts(pts);
}

ZVErr SubtitleManager::close() {
    base::ScopedMutex lock(m_mutex);
    removeCurrentSubtitle();
    stopThread(currentThread());
    m_rankedUrls.reset();
    return ZVErr();
}

void SubtitleManager::stopThread(const std::shared_ptr<SubtitleManagerThread>& thread) {
    if (!thread) return;
    if (thread->GetState() == base::Thread::Running) thread->abort();
    thread->clearFinished();
}

void SubtitleManager::abortThread() {
    stopThread(currentThread());
}

void SubtitleManager::releaseTrack() {
    base::ScopedMutex lock(m_mutex);
    m_rankedUrls.reset();
}

}  // namespace mediacontrol
}  // namespace quorvex
