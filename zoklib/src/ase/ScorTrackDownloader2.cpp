#include "ScorTrackDownloader2.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

ScorTrackDownloader2::ScorTrackDownloader2(uint32_t trackId, int32_t mediaType,
                                           const std::shared_ptr<IHttpRequestManager>& requestManager,
                                           const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                                           const std::shared_ptr<ITransportReporter>& transportReporter,
                                           const std::shared_ptr<IAseConfigParameter>& config,
                                           const ConnectionSettings& settings)
    : BaseTrackDownloader2(trackId, SINGLE_CONNECTION, mediaType, requestManager, asyncClient,
                           transportReporter, config, settings) {}

ScorTrackDownloader2::~ScorTrackDownloader2() {
    if (m_byteRangeDownloader || !m_pendingTasks.empty()) stop();
}

const char* ScorTrackDownloader2::stateName(int32_t state) {
    switch (state) {
        case WAITING_FOR_URL_REQUEST:
            return "Waiting For URL Request State";
        case WORKING:
            return "Working State";
        case WAITING_FOR_MEDIA_BUFFER:
            return "Waiting For Media Buffer State";
        default:
            return "Unknown State";
    }
}

int ScorTrackDownloader2::start() {
    m_byteRangeDownloader = std::make_shared<ByteRangeDownloader>(static_cast<int32_t>(m_trackId),
                                                                  m_asyncClient, shared_from_this());
    if (!m_byteRangeDownloader) return -2;
    m_state = WAITING_FOR_URL_REQUEST;
    m_paused = false;
    m_wakeTime = MicroTime::ZERO;
    configure(*m_byteRangeDownloader);
    return 0;
}

void ScorTrackDownloader2::releaseTasks() {
    for (auto it = m_pendingTasks.rbegin(); it != m_pendingTasks.rend(); ++it)
        if (m_requestManager) m_requestManager->returnUrlRequest(*it);
    m_pendingTasks.clear();
}

int ScorTrackDownloader2::stop() {
    releaseTasks();
    int result = 0;
    if (m_byteRangeDownloader) result = m_byteRangeDownloader->disconnect(MicroTime::now());
    m_byteRangeDownloader.reset();
    return result;
}

int ScorTrackDownloader2::pause(const MicroTime& now) {
    BaseTrackDownloader2::pause(now);
    return m_byteRangeDownloader ? m_byteRangeDownloader->suspend(now) : 0;
}

int ScorTrackDownloader2::resume(const MicroTime& now) {
    BaseTrackDownloader2::resume(now);
    return m_byteRangeDownloader ? m_byteRangeDownloader->resume(now) : 0;
}

int ScorTrackDownloader2::setConnectionSettings(const ConnectionSettings& settings) {
    m_trackConnectionSettings = settings;
    releaseTasks();
    stop();
    return start();
}

int ScorTrackDownloader2::connectionState() const {
    return m_byteRangeDownloader ? m_byteRangeDownloader->getStateId() : ByteRangeDownloader::DISCONNECTED;
}

void ScorTrackDownloader2::setState(const MicroTime& now, int32_t state) {
    if (state == m_state) return;
    if (state == WORKING && m_byteRangeDownloader) m_wakeTime = m_byteRangeDownloader->getNextDeadline();
    if (state == WAITING_FOR_MEDIA_BUFFER) m_wakeTime = after(now, m_parameters.mediaBufferCheckInterval);
    m_state = state;
}

void ScorTrackDownloader2::backOff(const MicroTime& now, int64_t ms) {
    m_wakeTime = after(now, ms);
    setState(now, WAITING_FOR_URL_REQUEST);
}

void ScorTrackDownloader2::failureBackOff(const MicroTime& now) {
    backOff(now, failureBackoffMs(m_failuresInRow++));
}

void ScorTrackDownloader2::askForUrlRequestAt(const MicroTime& now) {
    if (m_state == WAITING_FOR_URL_REQUEST && m_wakeTime == m_pollWake && now < m_wakeTime) m_wakeTime = now;
}

void ScorTrackDownloader2::restart(const MicroTime& now) {
    releaseTasks();
    m_wakeTime = now;
    setState(now, WAITING_FOR_URL_REQUEST);
}

void ScorTrackDownloader2::disconnect(const MicroTime& now) {
    if (m_byteRangeDownloader) m_byteRangeDownloader->disconnect(now);
}

bool ScorTrackDownloader2::continues(const ByteRange& previous, const ByteRange& next) {
    return previous.first >= 0 && previous.last >= previous.first && next.first >= 0 &&
           (next.last < 0 || next.last >= next.first) && next.first == previous.last + 1;
}

void ScorTrackDownloader2::queueRange(const MicroTime& now, const std::shared_ptr<UrlRequestTask>& task,
                                      const ByteRange& range) {
    ByteRangeReceivingTask receiving;
    receiving.urlRequestTask = task;
    receiving.manifestUrl = task->currentUrl();
    receiving.range = range;
    m_byteRangeDownloader->addReceivingTask(now, receiving);
    m_lastQueuedRange = range;
}

int ScorTrackDownloader2::process(const MicroTime& now) {
    if (now < m_wakeTime || !m_byteRangeDownloader) return 0;
    if (m_state == WORKING) {
        if (m_byteRangeDownloader->onTimer(now) != 0) {
            disconnect(now);
            restart(now);
        }
        return 0;
    }
    if (m_state == WAITING_FOR_MEDIA_BUFFER) {
        if (!m_requestManager->mayDownload(m_mediaType)) {
            m_wakeTime = after(now, m_parameters.mediaBufferCheckInterval);
        } else {
            m_byteRangeDownloader->setReceiveAllowed(now, true);
            setState(now, WORKING);
        }
        return 0;
    }
    std::shared_ptr<UrlRequestTask> task;
    if (m_requestManager->getUrlRequest(m_trackId, task) != 0 || !task || !task->currentUrl()) {
        if (task) m_requestManager->returnUrlRequest(task);
        m_wakeTime = m_pollWake = after(now, m_parameters.urlRequestGetInterval);
        return 0;
    }
    const net::AseUrl url = task->currentUrl()->url;
    if (connectionState() == ByteRangeDownloader::SUSPENDED) {
        ByteRange range;
        if (task->nextRange(UrlRequestTask::kWholeRange, range) == 0 && url == m_connectionUrl &&
            continues(m_lastQueuedRange, range)) {
            task->commitRange(UrlRequestTask::kWholeRange, range);
            m_pendingTasks.push_back(task);
            queueRange(now, task, range);
            setState(now, WORKING);
            return 0;
        }
        disconnect(now);
    }
    if (connectionState() == ByteRangeDownloader::DISCONNECTED) {
        const net::AseUrl target = resolveUrl(url);
        if (m_byteRangeDownloader->connect(now, target.getHost(), target.getPort(),
                                           static_cast<int32_t>(task->currentUrl()->serverId)) == 0) {
            m_pendingTasks.push_back(task);
            setState(now, WORKING);
        } else {
            disconnect(now);
            m_requestManager->returnUrlRequest(task);
            removeRedirect(url);
            m_wakeTime = after(now, m_parameters.syncDomainReconnectBackoffTime);
        }
    } else {
        // Not reachable by the ways into this state; keep the task safe.
        m_requestManager->returnUrlRequest(task);
        m_wakeTime = after(now, m_parameters.urlRequestGetInterval);
    }
    return 0;
}

int ScorTrackDownloader2::onConnectionEvents(
    const MicroTime& now, const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) {
    if (ready.empty() || !m_byteRangeDownloader) return 0;
    const int event = ready.front()->takeEvent();
    if (event == net::EVENT_STATE_CHANGED) connectionEvent(now);
    if (event == net::EVENT_RESPONSE_READY) responseEvent(now);
    return 0;
}

void ScorTrackDownloader2::connectionEvent(const MicroTime& now) {
    const int result = m_byteRangeDownloader->onConnectionEvent(now);
    if (result == 0) {
        if (connectionState() != ByteRangeDownloader::IDLE || m_pendingTasks.empty()) return;
        std::shared_ptr<UrlRequestTask> task = m_pendingTasks.front();
        ByteRange next;
        if (task->nextRange(UrlRequestTask::kWholeRange, next) != 0) {
            disconnect(now);
            restart(now);
            return;
        }
        const net::AseUrl url = task->currentUrl()->url;
        if (m_byteRangeDownloader->issueRequest(now, task->currentUrl(), resolveUrl(url),
                                                ByteRange{next.first, -1}) != 0) {
            disconnect(now);
            releaseTasks();
            failureBackOff(now);
            return;
        }
        task->commitRange(UrlRequestTask::kWholeRange, next);
        queueRange(now, task, next);
        m_connectionUrl = url;
        m_wakeTime = m_byteRangeDownloader->getNextDeadline();
        return;
    }
    // A time-out of the client (-62) included: a server that keeps failing
    // is not asked again on every pass.
    disconnect(now);
    releaseTasks();
    failureBackOff(now);
}

void ScorTrackDownloader2::responseEvent(const MicroTime& now) {
    ByteRangeDownloader::ReceivingTaskList done;
    const int result = m_byteRangeDownloader->onResponseEvent(now, done);
    if (result == 0) {
        for (const ByteRangeReceivingTask& receiving : done) {
            if (!receiving.urlRequestTask || !receiving.urlRequestTask->isComplete()) continue;
            m_requestManager->urlRequestDone(receiving.urlRequestTask);
            m_pendingTasks.remove(receiving.urlRequestTask);
            m_failuresInRow = 0;
            m_redirectsInRow = 0;
        }
        if (connectionState() == ByteRangeDownloader::IDLE) {
            disconnect(now);
            restart(now);
            return;
        }
        std::shared_ptr<UrlRequestTask> more;
        if (m_requestManager->getUrlRequest(m_trackId, more) == 0 && more) m_pendingTasks.push_back(more);
        std::shared_ptr<UrlRequestTask> task;
        for (const auto& pending : m_pendingTasks)
            if (!pending->allRequested()) {
                task = pending;
                break;
            }
        const bool downloading = connectionState() == ByteRangeDownloader::DOWNLOADING;
        if (!task) {
            if (downloading)
                m_wakeTime = m_byteRangeDownloader->getNextDeadline();
            else {
                backOff(now, m_parameters.urlRequestGetInterval);
                m_pollWake = m_wakeTime;
            }
            return;
        }
        ByteRange next;
        if (task->currentUrl() && task->currentUrl()->url == m_connectionUrl &&
            task->nextRange(UrlRequestTask::kWholeRange, next) == 0 && continues(m_lastQueuedRange, next)) {
            task->commitRange(UrlRequestTask::kWholeRange, next);
            queueRange(now, task, next);
            m_wakeTime = m_byteRangeDownloader->getNextDeadline();
        } else if (downloading) {
            m_wakeTime = m_byteRangeDownloader->getNextDeadline();
        } else {
            disconnect(now);
            restart(now);
        }
        return;
    }
    if (result == -120) {
        setState(now, WAITING_FOR_MEDIA_BUFFER);
        return;
    }
    if (result == -65) {
        net::AseUrl from, to;
        m_byteRangeDownloader->getRedirect(from, to);
        disconnect(now);
        // A chain longer than the hop limit, or a loop, is given up on like a
        // refused answer.
        if (++m_redirectsInRow > kMaxRedirectHops || from == to) {
            removeRedirect(from);
            m_redirectsInRow = 0;
            releaseTasks();
            failureBackOff(now);
            return;
        }
        addRedirect(from, to);
        restart(now);
        return;
    }
    disconnect(now);
    if ((result == -63 || result == -66 || result == -67) && !m_pendingTasks.empty() &&
        m_pendingTasks.front()->currentUrl())
        removeRedirect(m_pendingTasks.front()->currentUrl()->url);
    releaseTasks();
    failureBackOff(now);
}

}  // namespace ase
}  // namespace quorvex
