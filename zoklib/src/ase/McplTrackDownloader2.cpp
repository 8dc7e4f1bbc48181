#include "McplTrackDownloader2.h"

#include <algorithm>

#include "AseConfig.h"
#include "RequestScheduling.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

McplTrackDownloader2::McplTrackDownloader2(uint32_t trackId, int32_t mediaType,
                                           const std::shared_ptr<IHttpRequestManager>& requestManager,
                                           const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                                           const std::shared_ptr<ITransportReporter>& transportReporter,
                                           const std::shared_ptr<IAseConfigParameter>& config,
                                           const ConnectionSettings& settings)
    : BaseTrackDownloader2(trackId, PIPELINED, mediaType, requestManager, asyncClient, transportReporter,
                           config, settings) {
    m_trackThroughput = m_parameters.initialThroughput;
    if (!m_config) return;
    const IAseConfigParameter& c = *m_config;
    PipelineParameters& p = m_pipeline;
    readSchedulingParameters(c, p);
    p.responseTimeFreshnessDuration =
        readIntParameter(c, "responseTimeFreshnessDuration", p.responseTimeFreshnessDuration);
    p.pipeliningStabilityRequestThreshold =
        readIntParameter(c, "pipeliningStabilityRequestThreshold", p.pipeliningStabilityRequestThreshold);
    p.pipeliningStabilityConnectionThreshold = readIntParameter(c, "pipeliningStabilityConnectionThreshold",
                                                                p.pipeliningStabilityConnectionThreshold);
}

McplTrackDownloader2::~McplTrackDownloader2() {
    if (!m_connections.empty() || !m_urlRequestTasks.empty()) stop();
}

const char* McplTrackDownloader2::stateName(int32_t state) {
    switch (state) {
        case INIT:
            return "Init State";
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

int64_t McplTrackDownloader2::readInitialThroughput() const {
    return m_config ? readIntParameter(*m_config, "initialThroughput", 3000000) : 3000000;
}

int McplTrackDownloader2::pipeliningFailed() {
    if (m_requestManager) m_requestManager->pipeliningFailed(m_trackId);
    return -69;
}

int McplTrackDownloader2::start() {
    m_connectionsMade = 0;
    const uint32_t count = m_trackConnectionSettings.connectionCount;
    if (count == 0) return -2;
    const Parameters& p = m_parameters;
    for (uint32_t i = 0; i < count; ++i) {
        auto connection = std::make_shared<ByteRangeDownloader>(static_cast<int32_t>(m_trackId),
                                                                m_asyncClient, shared_from_this());
        configure(*connection);
        connection->setThroughputFilterHalfLife(2, p.throughputFilterHalfLife);
        connection->setThroughputFilterInterval(2, p.throughputMeasurementInterval);
        m_connections[connection->getId()] = connection;
        ++m_connectionsMade;
    }
    if (m_connectionsMade == 1) return pipeliningFailed();
    m_excludedConnectionId = -1;
    m_downloadAllowed = true;
    m_pendingBytes = 0;
    m_state = INIT;
    m_responseTime = MicroTime(static_cast<int64_t>(m_pipeline.minResponseTime) * 1000);
    m_resultPending = false;
    m_connectionFailureCount = 0;
    m_downloadingConnections = 0;
    m_completedRequestAverage = 0;
    m_responseTimeUpdated = MicroTime::now();
    m_urlCheckTime = m_wakeTime = MicroTime::ZERO;
    // No connection has a deadline before it is connected.
    m_connectionDeadline = MicroTime::INFINITE;
    m_failuresInRow = 0;
    m_redirectsInRow = 0;
    return 0;
}

int McplTrackDownloader2::stop() {
    clearRequests();
    stopConnections(MicroTime::now());
    m_connections.clear();
    return 0;
}

int McplTrackDownloader2::setConnectionSettings(const ConnectionSettings& settings) {
    m_trackConnectionSettings = settings;
    stop();
    return start();
}

void McplTrackDownloader2::setLocationSet(const std::shared_ptr<IStreamingLocationSet>& locationSet) {
    BaseTrackDownloader2::setLocationSet(locationSet);
    m_trackThroughput = readInitialThroughput();
}

int McplTrackDownloader2::pause(const MicroTime& now) {
    BaseTrackDownloader2::pause(now);
    for (auto& entry : m_connections) entry.second->suspend(now);
    updateConnectionDeadline();
    updateWakeTime();
    return 0;
}

int McplTrackDownloader2::resume(const MicroTime& now) {
    BaseTrackDownloader2::resume(now);
    for (auto& entry : m_connections) entry.second->resume(now);
    updateConnectionDeadline();
    updateWakeTime();
    return 0;
}

void McplTrackDownloader2::onResponseTime(uint32_t, const MicroTime& duration) {
    m_excludedConnectionId = -1;
    m_responseTime = duration;
    m_responseTimeUpdated = MicroTime::now();
}

void McplTrackDownloader2::clearRequests() {
    for (auto it = m_urlRequestTasks.rbegin(); it != m_urlRequestTasks.rend(); ++it)
        if (m_requestManager) m_requestManager->returnUrlRequest(*it);
    m_urlRequestTasks.clear();
    m_pendingBytes = 0;
    m_urlEntries.clear();
}

void McplTrackDownloader2::stopConnections(const MicroTime& now) {
    uint64_t sum = 0;
    for (auto& entry : m_connections) {
        sum += nonNegative(entry.second->getThroughput(0, now));
        entry.second->disconnect(now);
    }
    m_trackThroughput =
        m_connections.empty() ? readInitialThroughput() : static_cast<int64_t>(sum / m_connections.size());
}

void McplTrackDownloader2::updateConnectionDeadline() {
    m_connectionDeadline = MicroTime::INFINITE;
    for (const auto& entry : m_connections)
        m_connectionDeadline = std::min(m_connectionDeadline, entry.second->getNextDeadline());
}

void McplTrackDownloader2::askForUrlRequestAt(const MicroTime& now) {
    if ((m_state != INIT && m_state != WAITING_FOR_URL_REQUEST) || m_urlCheckTime != m_pollCheckTime ||
        !(now < m_urlCheckTime))
        return;
    m_urlCheckTime = now;
    updateWakeTime();
}

void McplTrackDownloader2::updateWakeTime() {
    m_wakeTime = std::min(m_urlCheckTime, m_connectionDeadline);
}

void McplTrackDownloader2::setState(const MicroTime& now, int32_t state) {
    if (state == m_state) return;
    if (state == INIT) {
        m_resultPending = false;
        m_urlCheckTime = now;
        m_state = INIT;
        m_downloadAllowed = true;
        m_connectionDeadline = MicroTime::INFINITE;
        return;
    }
    m_state = state;
    enterState(now);
}

void McplTrackDownloader2::enterState(const MicroTime& now) {
    switch (m_state) {
        case WAITING_FOR_URL_REQUEST:
            m_urlCheckTime = m_pollCheckTime = after(now, m_parameters.urlRequestGetInterval);
            break;
        case WORKING:
            m_urlCheckTime = MicroTime::INFINITE;
            break;
        case WAITING_FOR_MEDIA_BUFFER:
            m_urlCheckTime = after(now, m_parameters.mediaBufferCheckInterval);
            break;
        default:
            return;
    }
    updateConnectionDeadline();
}

void McplTrackDownloader2::restartAfterFailure(const MicroTime& now) {
    clearRequests();
    stopConnections(now);
    setState(now, INIT);
    m_urlCheckTime = after(now, failureBackoffMs(m_failuresInRow++));
}

void McplTrackDownloader2::holdTask(const std::shared_ptr<UrlRequestTask>& task, bool newEntry) {
    m_urlRequestTasks.push_back(task);
    m_pendingBytes += nonNegative(task->totalBytes());
    if (!newEntry) return;
    UrlEntry entry;
    entry.url = task->currentUrl()->url;
    entry.refCount = 1;
    m_urlEntries.push_back(entry);
}

int McplTrackDownloader2::fetchUrlRequestTask() {
    if (m_resultPending) return -10;
    std::shared_ptr<UrlRequestTask> task;
    const int result = m_requestManager->getUrlRequest(m_trackId, task);
    if (result != 0) return result;
    if (!task || !task->currentUrl()) {
        // A task without a URL cannot be fetched here; it waits for the next try.
        if (task) m_requestManager->returnUrlRequest(task);
        return -10;
    }
    const net::AseUrl& url = task->currentUrl()->url;
    for (UrlEntry& entry : m_urlEntries) {
        if (entry.url == url) {
            holdTask(task, false);
            ++entry.refCount;
            return 0;
        }
    }
    if (resolveUrl(url).sameHostAndPort(m_serverHost, m_serverPort)) {
        holdTask(task, true);
        return 0;
    }
    m_requestManager->returnUrlRequest(task);
    m_resultPending = true;
    return 0;
}

int McplTrackDownloader2::releaseUrlEntry(int code, int32_t& value,
                                          const std::shared_ptr<UrlRequestTask>& task) {
    if (!task || !task->currentUrl()) return code;
    const net::AseUrl& url = task->currentUrl()->url;
    auto it = std::find_if(m_urlEntries.begin(), m_urlEntries.end(),
                           [&](const UrlEntry& entry) { return entry.url == url; });
    if (it == m_urlEntries.end()) return code;
    const bool first = it == m_urlEntries.begin();
    if (code != 0) {
        if (first) return code;
        it->deferredCode = code;
        it->deferredValue = value;
        m_resultPending = true;
        return 0;
    }
    if (--it->refCount > 0) return 0;
    m_urlEntries.erase(it);
    if (!first) return 0;
    if (m_urlEntries.empty()) {
        m_resultPending = false;
        return 0;
    }
    const UrlEntry& next = m_urlEntries.front();
    if (next.deferredCode != 0) value = next.deferredValue;
    return next.deferredCode;
}

bool McplTrackDownloader2::countConnectionFailure(uint32_t issued, uint32_t completed) {
    if (completed == 0 || completed >= issued) return false;
    ++m_connectionFailureCount;
    m_completedRequestAverage =
        (completed + (m_connectionFailureCount - 1) * m_completedRequestAverage) / m_connectionFailureCount;
    const int64_t average = m_completedRequestAverage;
    const int64_t failures = m_connectionFailureCount;
    return average < m_pipeline.pipeliningStabilityRequestThreshold &&
           failures > m_pipeline.pipeliningStabilityConnectionThreshold;
}

int McplTrackDownloader2::recoverConnection(const MicroTime& now, ByteRangeDownloader& connection) {
    ByteRangeDownloader::ReceivingTaskList queued;
    connection.takeReceivingTasks(queued);
    for (const ByteRangeReceivingTask& receiving : queued) {
        if (!receiving.urlRequestTask) continue;
        // A range of a task no longer held (handed back already) needs nothing.
        if (std::find(m_urlRequestTasks.begin(), m_urlRequestTasks.end(), receiving.urlRequestTask) ==
            m_urlRequestTasks.end())
            continue;
        if (receiving.urlRequestTask->returnRange(receiving.range) != 0) continue;
        m_pendingBytes += bookkeepingLength(receiving.range) - static_cast<uint64_t>(receiving.received);
    }
    if (m_excludedConnectionId == static_cast<int32_t>(connection.getId())) m_excludedConnectionId = -1;
    if (countConnectionFailure(connection.getRequestsIssued(), connection.getRequestsCompleted())) return -69;
    connection.scheduleReconnect(now);
    return 0;
}

void McplTrackDownloader2::applyServer(const MicroTime& now) {
    for (auto& entry : m_connections) {
        ByteRangeDownloader& connection = *entry.second;
        connection.setThroughputFilterInitialValue(0, m_trackThroughput);
        if (connection.connect(now, m_serverHost, m_serverPort, m_serverId) != 0)
            connection.scheduleReconnect(now);
    }
}

void McplTrackDownloader2::runConnectionTimers(const MicroTime& now) {
    if (now < m_connectionDeadline) return;
    for (auto& entry : m_connections)
        if (entry.second->onTimer(now) != 0) entry.second->scheduleReconnect(now);
    updateConnectionDeadline();
}

int McplTrackDownloader2::process(const MicroTime& now) {
    if (now < m_wakeTime) return 0;
    int result = 0;
    switch (m_state) {
        case INIT: {
            if (!(now > m_urlCheckTime)) break;
            std::shared_ptr<UrlRequestTask> task;
            if (!m_urlRequestTasks.empty()) {
                task = m_urlRequestTasks.front();
            } else {
                if (m_requestManager->getUrlRequest(m_trackId, task) != 0 || !task || !task->currentUrl()) {
                    if (task) m_requestManager->returnUrlRequest(task);
                    m_urlCheckTime = m_pollCheckTime = after(now, m_parameters.urlRequestGetInterval);
                    break;
                }
                m_urlRequestTasks.push_back(task);
            }
            m_pendingBytes += nonNegative(task->totalBytes());
            const net::AseUrl target = resolveUrl(task->currentUrl()->url);
            m_serverHost = target.getHost();
            m_serverPort = target.getPort();
            m_serverId = static_cast<int32_t>(task->currentUrl()->serverId);
            UrlEntry entry;
            entry.url = task->currentUrl()->url;
            entry.refCount = 1;
            m_urlEntries.push_back(entry);
            applyServer(now);
            setState(now, WORKING);
            break;
        }
        case WAITING_FOR_URL_REQUEST: {
            runConnectionTimers(now);
            if (now < m_urlCheckTime) break;
            std::shared_ptr<UrlRequestTask> task;
            if (m_requestManager->getUrlRequest(m_trackId, task) != 0 || !task || !task->currentUrl()) {
                if (task) m_requestManager->returnUrlRequest(task);
                m_urlCheckTime = m_pollCheckTime = after(now, m_parameters.urlRequestGetInterval);
                break;
            }
            if (resolveUrl(task->currentUrl()->url).sameHostAndPort(m_serverHost, m_serverPort)) {
                holdTask(task, true);
                setState(now, WORKING);
                result = schedule(now);
                updateConnectionDeadline();
            } else {
                m_urlRequestTasks.push_back(task);
                stopConnections(now);
                setState(now, INIT);
            }
            break;
        }
        case WORKING: {
            if (now < m_connectionDeadline) break;
            for (auto& entry : m_connections) {
                const int timer = entry.second->onTimer(now);
                if (timer == -13) {
                    // A response deadline passed: all work starts over.
                    stopConnections(now);
                    clearRequests();
                    setState(now, INIT);
                    updateWakeTime();
                    return 0;
                }
                if (timer != 0) entry.second->scheduleReconnect(now);
            }
            updateConnectionDeadline();
            break;
        }
        case WAITING_FOR_MEDIA_BUFFER: {
            runConnectionTimers(now);
            if (now < m_urlCheckTime) break;
            if (m_requestManager->mayDownload(m_mediaType)) {
                for (auto& entry : m_connections) entry.second->setReceiveAllowed(now, true);
                m_downloadAllowed = true;
                setState(now, WORKING);
            } else {
                m_urlCheckTime = after(now, m_parameters.mediaBufferCheckInterval);
            }
            break;
        }
        default:
            break;
    }
    updateWakeTime();
    return result;
}

std::shared_ptr<ByteRangeDownloader> McplTrackDownloader2::connectionOf(
    const net::IAsyncHttpConnection& handle) const {
    for (const auto& entry : m_connections)
        if (entry.second->getConnection().get() == &handle) return entry.second;
    return nullptr;
}

int McplTrackDownloader2::handleResponse(const MicroTime& now, ByteRangeDownloader& connection) {
    ByteRangeDownloader::ReceivingTaskList done;
    const int r = connection.onResponseEvent(now, done);
    int32_t status = connection.getLastHttpStatus();
    const std::shared_ptr<UrlRequestTask> task = done.empty() ? nullptr : done.front().urlRequestTask;
    if (r == 0) {
        int result = 0;
        for (const ByteRangeReceivingTask& receiving : done) {
            const auto& finished = receiving.urlRequestTask;
            if (!finished || !finished->isComplete()) continue;
            auto held = std::find(m_urlRequestTasks.begin(), m_urlRequestTasks.end(), finished);
            if (held == m_urlRequestTasks.end()) continue;
            const int released = releaseUrlEntry(0, status, finished);
            if (result == 0) result = released;
            m_requestManager->urlRequestDone(finished);
            m_urlRequestTasks.erase(held);
            m_failuresInRow = 0;
            m_redirectsInRow = 0;
            if (m_urlRequestTasks.empty()) setState(now, WAITING_FOR_URL_REQUEST);
        }
        return result;
    }
    if (r == -120) {
        for (auto& entry : m_connections)
            if (entry.second.get() != &connection) entry.second->setReceiveAllowed(now, false);
        m_downloadAllowed = false;
        return -120;
    }
    if (r == -65) {
        net::AseUrl from, to;
        connection.getRedirect(from, to);
        // A chain longer than the hop limit, or a loop, is refused like an
        // unusable answer.
        if (++m_redirectsInRow > kMaxRedirectHops || from == to) {
            removeRedirect(from);
            m_redirectsInRow = 0;
            return releaseUrlEntry(-63, status, task);
        }
        addRedirect(from, to);
        return releaseUrlEntry(-65, status, task);
    }
    if (r == -63 || r == -66 || r == -67) {
        if (task && task->currentUrl()) removeRedirect(task->currentUrl()->url);
        return releaseUrlEntry(r, status, task);
    }
    return recoverConnection(now, connection);
}

int McplTrackDownloader2::onConnectionEvents(
    const MicroTime& now, const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) {
    int result = 0;
    for (const auto& handle : ready) {
        if (!handle) continue;
        const std::shared_ptr<ByteRangeDownloader> connection = connectionOf(*handle);
        if (!connection) continue;
        const int event = handle->takeEvent();
        if (event == net::EVENT_STATE_CHANGED) {
            const int r = connection->onConnectionEvent(now);
            if (r == 0) {
                if (!m_downloadAllowed) connection->setReceiveAllowed(now, false);
            } else {
                result = recoverConnection(now, *connection);
            }
        } else if (event == net::EVENT_RESPONSE_READY) {
            result = handleResponse(now, *connection);
        }
        if (result != 0) break;
    }
    switch (result) {
        case 0:
            if (m_state == WORKING) result = schedule(now);
            updateConnectionDeadline();
            break;
        case -120:
            setState(now, WAITING_FOR_MEDIA_BUFFER);
            result = 0;
            break;
        case -65:
            // The new target is taken through Init at once.
            clearRequests();
            stopConnections(now);
            setState(now, INIT);
            result = 0;
            break;
        case -63:
        case -66:
        case -67:
            restartAfterFailure(now);
            result = 0;
            break;
        case -69:
            pipeliningFailed();
            break;
        default:
            break;
    }
    updateWakeTime();
    return result;
}

std::shared_ptr<UrlRequestTask> McplTrackDownloader2::nextTask() {
    for (const auto& task : m_urlRequestTasks)
        if (!task->allRequested()) return task;
    return nullptr;
}

bool McplTrackDownloader2::requestTarget(const ScheduleEntry&, const UrlRequestTask& task,
                                         std::shared_ptr<const ManifestUrl>& manifestUrl, net::AseUrl& url) {
    manifestUrl = task.currentUrl();
    if (!manifestUrl) return false;
    url = resolveUrl(manifestUrl->url);
    return true;
}

int McplTrackDownloader2::requestRefused(const MicroTime& now, ScheduleEntry& entry) {
    return recoverConnection(now, *entry.connection) != 0 ? pipeliningFailed() : 0;
}

int McplTrackDownloader2::schedule(const MicroTime& now) {
    const PipelineParameters& p = m_pipeline;
    const uint64_t minRequestSize = nonNegative(p.minRequestSize);

    if (m_excludedConnectionId != -1) {
        auto excluded = m_connections.find(static_cast<uint32_t>(m_excludedConnectionId));
        if (excluded != m_connections.end() && excluded->second->getStateId() == ByteRangeDownloader::IDLE)
            m_excludedConnectionId = -1;
    }

    std::vector<ScheduleEntry> candidates;
    uint64_t throughputSum = 0, throughputCount = 0, outstandingSum = 0;
    bool anyIdle = false;
    for (const auto& item : m_connections) {
        const int32_t state = item.second->getStateId();
        if (state != ByteRangeDownloader::IDLE && state != ByteRangeDownloader::DOWNLOADING) continue;
        if (static_cast<int32_t>(item.first) == m_excludedConnectionId) continue;
        ScheduleEntry entry;
        entry.connection = item.second;
        entry.throughput = nonNegative(item.second->getThroughput(0, now));
        entry.idle = state == ByteRangeDownloader::IDLE;
        entry.timeInState = item.second->getTimeInState(now);
        entry.outstanding = nonNegative(item.second->getBytesOutstanding());
        if (entry.throughput != 0) {
            throughputSum += entry.throughput;
            ++throughputCount;
        }
        outstandingSum += entry.outstanding;
        anyIdle = anyIdle || entry.idle;
        candidates.push_back(entry);
    }

    // A response time not refreshed for a while: one busy connection is left
    // to drain so that its next request, sent on an idle connection, measures
    // it again.
    const MicroTime age = now - m_responseTimeUpdated;
    if (age > MicroTime(static_cast<int64_t>(p.responseTimeFreshnessDuration) * 1000)) {
        if (!candidates.empty() && candidates.size() == m_connectionsMade && !anyIdle) {
            m_excludedConnectionId = static_cast<int32_t>(candidates.front().connection->getId());
            candidates.erase(candidates.begin());
        }
        m_responseTimeUpdated = after(now, p.responseTimeFreshnessDuration);
    }
    if (candidates.empty()) return 0;

    std::vector<ScheduleEntry> ready;
    uint64_t totalTarget = 0, totalNeed = 0;
    int fetchResult = 0;
    if (throughputCount > 0) {
        const uint64_t average = throughputSum / throughputCount;
        for (ScheduleEntry& entry : candidates) {
            if (entry.throughput == 0) entry.throughput = average;
            if (addScheduleNeed(entry, m_responseTime, p, totalTarget, totalNeed))
                insertScheduleEntry(ready, entry);
        }
    } else {
        while (m_pendingBytes == 0 && fetchResult == 0) fetchResult = fetchUrlRequestTask();
        const uint64_t made = std::max<uint64_t>(m_connectionsMade, 1);
        const uint64_t share = (outstandingSum + m_pendingBytes + made) / made;
        for (ScheduleEntry& entry : candidates) {
            if (entry.outstanding >= share) continue;
            entry.need = share - entry.outstanding;
            entry.throughput = 0;
            totalTarget += share;
            totalNeed += entry.need;
            insertScheduleEntry(ready, entry);
        }
    }

    return handOutRanges(now, ready, totalTarget, totalNeed, minRequestSize, fetchResult, m_pendingBytes,
                         *this);
}

}  // namespace ase
}  // namespace quorvex
