#include "MsplTrackDownloader2.h"

#include <algorithm>

#include "AseConfig.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

MsplTrackDownloader2::MsplTrackDownloader2(uint32_t trackId, int32_t mediaType,
                                           const std::shared_ptr<IHttpRequestManager>& requestManager,
                                           const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                                           const std::shared_ptr<ITransportReporter>& transportReporter,
                                           const std::shared_ptr<IAseConfigParameter>& config,
                                           const ConnectionSettings& settings)
    : BaseTrackDownloader2(trackId, MULTI_LOCATION, mediaType, requestManager, asyncClient, transportReporter,
                           config, settings) {
    if (!m_config) return;
    const IAseConfigParameter& c = *m_config;
    LocationParameters& p = m_location;
    readSchedulingParameters(c, p);
    p.minThroughput = readIntParameter(c, "minThroughput", static_cast<int32_t>(p.minThroughput));
    p.domainThroughputFilterHalfLife =
        readIntParameter(c, "domainThroughputFilterHalfLife", p.domainThroughputFilterHalfLife);
    p.domainThroughputMeasurementInterval =
        readIntParameter(c, "domainThroughputMeasurementInterval ", p.domainThroughputMeasurementInterval);
}

MsplTrackDownloader2::~MsplTrackDownloader2() {
    if (!m_locationRecords.empty() || !m_urlRequestTasks.empty()) stop();
}

int MsplTrackDownloader2::start() {
    m_receiveAllowed = true;
    m_pendingBytes = 0;
    m_urlCheckTime = MicroTime::ZERO;
    m_connectionDeadline = MicroTime::INFINITE;
    m_nextWake = MicroTime::ZERO;
    m_paused = false;
    return 0;
}

int MsplTrackDownloader2::stop() {
    const MicroTime now = MicroTime::now();
    for (auto it = m_urlRequestTasks.rbegin(); it != m_urlRequestTasks.rend(); ++it)
        if (m_requestManager) m_requestManager->returnUrlRequest(it->second);
    m_urlRequestTasks.clear();
    m_pendingBytes = 0;
    for (LocationRecord& record : m_locationRecords)
        for (auto& entry : record.connections) entry.second->disconnect(now);
    m_locationRecords.clear();
    return 0;
}

int MsplTrackDownloader2::setConnectionSettings(const ConnectionSettings& settings) {
    m_trackConnectionSettings = settings;
    stop();
    return start();
}

int MsplTrackDownloader2::pause(const MicroTime& now) {
    BaseTrackDownloader2::pause(now);
    for (LocationRecord& record : m_locationRecords)
        for (auto& entry : record.connections) entry.second->suspend(now);
    m_connectionDeadline = earliestConnectionDeadline();
    m_nextWake = std::min(m_urlCheckTime, m_connectionDeadline);
    return 0;
}

int MsplTrackDownloader2::resume(const MicroTime& now) {
    BaseTrackDownloader2::resume(now);
    for (LocationRecord& record : m_locationRecords)
        for (auto& entry : record.connections) entry.second->resume(now);
    m_connectionDeadline = earliestConnectionDeadline();
    m_nextWake = std::min(m_urlCheckTime, m_connectionDeadline);
    return 0;
}

MsplTrackDownloader2::LocationRecord* MsplTrackDownloader2::recordOf(uint32_t connectionId) {
    for (LocationRecord& record : m_locationRecords)
        if (record.connections.count(connectionId)) return &record;
    return nullptr;
}

void MsplTrackDownloader2::onResponseTime(uint32_t connectionId, const MicroTime& duration) {
    if (LocationRecord* record = recordOf(connectionId)) record->responseTime = duration;
}

void MsplTrackDownloader2::reclaimRequests(ByteRangeDownloader& connection) {
    ByteRangeDownloader::ReceivingTaskList queued;
    connection.takeReceivingTasks(queued);
    for (const ByteRangeReceivingTask& receiving : queued) {
        if (!receiving.urlRequestTask || receiving.urlRequestTask->returnRange(receiving.range) != 0)
            continue;
        m_pendingBytes += bookkeepingLength(receiving.range) - static_cast<uint64_t>(receiving.received);
    }
}

void MsplTrackDownloader2::applyReceiveAllowed(const MicroTime& now) {
    for (LocationRecord& record : m_locationRecords)
        for (auto& entry : record.connections) entry.second->setReceiveAllowed(now, m_receiveAllowed);
}

MicroTime MsplTrackDownloader2::earliestConnectionDeadline() const {
    MicroTime earliest = MicroTime::INFINITE;
    for (const LocationRecord& record : m_locationRecords)
        for (const auto& entry : record.connections)
            earliest = std::min(earliest, entry.second->getNextDeadline());
    return earliest;
}

void MsplTrackDownloader2::holdTask(const std::shared_ptr<UrlRequestTask>& task) {
    m_urlRequestTasks[static_cast<uint32_t>(task->getSequenceNumber())] = task;
    m_pendingBytes += nonNegative(task->totalBytes());
}

void MsplTrackDownloader2::schedulingStep(const MicroTime& now) {
    updateLocationRecords();
    scheduleRequests(now);
    maintainConnections(now);
    m_connectionDeadline = earliestConnectionDeadline();
    m_nextWake = std::min(m_urlCheckTime, m_connectionDeadline);
}

void MsplTrackDownloader2::askForUrlRequestAt(const MicroTime& now) {
    // Receiving, a finite check time is the poll's (else it is the media
    // buffer's, or none).
    if (!m_receiveAllowed || m_urlCheckTime.isInfinite() || !(now < m_urlCheckTime)) return;
    m_urlCheckTime = now;
    m_nextWake = std::min(m_urlCheckTime, m_connectionDeadline);
}

int MsplTrackDownloader2::process(const MicroTime& now) {
    if (!(now < m_urlCheckTime)) {
        if (m_receiveAllowed) {
            std::shared_ptr<UrlRequestTask> task;
            if (m_requestManager->getUrlRequest(m_trackId, task) != 0 || !task) {
                m_urlCheckTime = after(now, m_parameters.urlRequestGetInterval);
            } else {
                holdTask(task);
                m_urlCheckTime = MicroTime::INFINITE;
            }
        } else if (!m_requestManager->mayDownload(m_mediaType)) {
            m_urlCheckTime = after(now, m_parameters.mediaBufferCheckInterval);
        } else {
            m_receiveAllowed = true;
            applyReceiveAllowed(now);
            m_urlCheckTime = MicroTime::INFINITE;
            m_connectionDeadline = earliestConnectionDeadline();
        }
    }
    if (!(now < m_connectionDeadline)) {
        for (LocationRecord& record : m_locationRecords) {
            for (auto& entry : record.connections) {
                ByteRangeDownloader& connection = *entry.second;
                const int result = connection.onTimer(now);
                if (result == -13) {
                    reclaimRequests(connection);
                    connection.disconnect(now);
                } else if (result != 0) {
                    connection.scheduleReconnect(now);
                }
            }
        }
    }
    if (m_nextWake < now) schedulingStep(now);
    return 0;
}

std::shared_ptr<ByteRangeDownloader> MsplTrackDownloader2::connectionOf(
    const net::IAsyncHttpConnection& handle) const {
    for (const LocationRecord& record : m_locationRecords)
        for (const auto& entry : record.connections)
            if (entry.second->getConnection().get() == &handle) return entry.second;
    return nullptr;
}

void MsplTrackDownloader2::handleResponse(const MicroTime& now, ByteRangeDownloader& connection) {
    ByteRangeDownloader::ReceivingTaskList done;
    const int r = connection.onResponseEvent(now, done);
    if (r == 0) {
        if (done.empty()) return;
        const std::shared_ptr<UrlRequestTask>& task = done.front().urlRequestTask;
        if (!task || !task->isComplete()) return;
        auto held = m_urlRequestTasks.find(static_cast<uint32_t>(task->getSequenceNumber()));
        if (held == m_urlRequestTasks.end() || held->second != task) return;
        m_requestManager->urlRequestDone(task);
        m_urlRequestTasks.erase(held);
        if (m_urlRequestTasks.empty()) m_urlCheckTime = after(now, m_parameters.urlRequestGetInterval);
        return;
    }
    if (r == -120) {
        m_receiveAllowed = false;
        return;
    }
    if (r == -65 || r == -66 || r == -67 || r == -63) {
        net::AseUrl failed;
        if (r == -65) {
            net::AseUrl to;
            connection.getRedirect(failed, to);
            addRedirect(failed, to);
        } else {
            failed = connection.getLastCompletedUrl();
            removeRedirect(failed);
        }
        for (const ByteRangeReceivingTask& receiving : done) {
            if (!receiving.urlRequestTask || receiving.urlRequestTask->returnRange(receiving.range) != 0)
                continue;
            m_pendingBytes += bookkeepingLength(receiving.range) - static_cast<uint64_t>(receiving.received);
        }
        bool otherUrl = false;
        if (r != -63)
            for (const net::AseUrl& url : connection.getRequestUrls())
                otherUrl = otherUrl || !(url == failed);
        if (!otherUrl) {
            reclaimRequests(connection);
            connection.disconnect(now);
        }
        return;
    }
    reclaimRequests(connection);
    connection.scheduleReconnect(now);
}

int MsplTrackDownloader2::onConnectionEvents(
    const MicroTime& now, const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) {
    for (const auto& handle : ready) {
        if (!handle) continue;
        const std::shared_ptr<ByteRangeDownloader> connection = connectionOf(*handle);
        if (!connection) continue;
        const int event = handle->takeEvent();
        if (event == net::EVENT_STATE_CHANGED) {
            if (connection->onConnectionEvent(now) == 0) {
                if (m_paused) connection->suspend(now);
                if (!m_receiveAllowed) connection->setReceiveAllowed(now, false);
            } else {
                reclaimRequests(*connection);
                connection->scheduleReconnect(now);
            }
        } else if (event == net::EVENT_RESPONSE_READY) {
            handleResponse(now, *connection);
        }
    }
    if (!m_receiveAllowed) {
        applyReceiveAllowed(now);
        m_urlCheckTime = after(now, m_parameters.mediaBufferCheckInterval);
    }
    schedulingStep(now);
    return 0;
}

void MsplTrackDownloader2::trim(LocationRecord& record, const MicroTime& now) {
    // Disconnected first, then waiting, connecting, idle and busy ones, the
    // slowest first within a state; a connection that is down is kept.
    const std::vector<std::vector<int32_t>> order = {
        {ByteRangeDownloader::DISCONNECTED},
        {ByteRangeDownloader::WAITING_TO_RECONNECT},
        {ByteRangeDownloader::CONNECTING},
        {ByteRangeDownloader::IDLE},
        {ByteRangeDownloader::DOWNLOADING, ByteRangeDownloader::SUSPENDED}};
    for (const std::vector<int32_t>& states : order) {
        std::vector<std::shared_ptr<ByteRangeDownloader>> chosen;
        for (const auto& entry : record.connections) {
            if (std::find(states.begin(), states.end(), entry.second->getStateId()) == states.end()) continue;
            const int64_t estimate = entry.second->getThroughput(0, now);
            auto at = std::find_if(chosen.begin(), chosen.end(), [&](const auto& other) {
                return other->getThroughput(0, now) > estimate;
            });
            chosen.insert(at, entry.second);
        }
        for (const auto& connection : chosen) {
            if (record.connections.size() <= record.targetConnections) return;
            const int32_t state = connection->getStateId();
            if (state == ByteRangeDownloader::DOWNLOADING || state == ByteRangeDownloader::SUSPENDED)
                reclaimRequests(*connection);
            if (state != ByteRangeDownloader::DISCONNECTED) connection->disconnect(now);
            record.connections.erase(connection->getId());
        }
    }
}

void MsplTrackDownloader2::updateLocationRecords() {
    const MicroTime now = MicroTime::now();
    std::list<std::shared_ptr<const ManifestUrl>> listed;
    if (!m_locationSet || m_locationSet->currentServers(listed) != 0) return;
    std::list<LocationRecord> records;
    for (const auto& location : listed) {
        auto existing =
            std::find_if(m_locationRecords.begin(), m_locationRecords.end(),
                         [&](const LocationRecord& record) { return record.location == location; });
        if (existing != m_locationRecords.end()) {
            records.splice(records.end(), m_locationRecords, existing);
            continue;
        }
        LocationRecord record;
        record.location = location;
        record.responseTime = MicroTime(static_cast<int64_t>(m_location.minResponseTime) * 1000);
        record.initialConnectionThroughput = record.initialDomainThroughput = m_parameters.initialThroughput;
        records.push_back(record);
    }
    // Locations no longer listed: their ranges go back before the connections close.
    for (LocationRecord& gone : m_locationRecords) {
        for (auto& entry : gone.connections) {
            reclaimRequests(*entry.second);
            entry.second->disconnect(now);
        }
    }
    m_locationRecords.swap(records);
    const uint32_t total = m_trackConnectionSettings.connectionCount;
    const uint32_t count = static_cast<uint32_t>(m_locationRecords.size());
    uint32_t index = 0;
    for (auto it = m_locationRecords.begin(); it != m_locationRecords.end(); ++index) {
        it->targetConnections = count ? total / count + (index < total % count ? 1 : 0) : 0;
        trim(*it, now);
        if (it->targetConnections == 0)
            it = m_locationRecords.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<ByteRangeDownloader> MsplTrackDownloader2::makeConnection(const LocationRecord& record) {
    auto connection = std::make_shared<ByteRangeDownloader>(static_cast<int32_t>(m_trackId), m_asyncClient,
                                                            shared_from_this());
    const Parameters& p = m_parameters;
    configure(*connection);
    connection->setThroughputFilterInitialValue(0, record.initialConnectionThroughput);
    connection->setThroughputFilterHalfLife(1, m_location.domainThroughputFilterHalfLife);
    connection->setThroughputFilterInterval(1, m_location.domainThroughputMeasurementInterval);
    connection->setThroughputFilterInitialValue(1, record.initialDomainThroughput);
    connection->setThroughputFilterHalfLife(2, p.throughputFilterHalfLife);
    connection->setThroughputFilterInterval(2, p.throughputMeasurementInterval);
    return connection;
}

void MsplTrackDownloader2::connectTo(const MicroTime& now, ByteRangeDownloader& connection,
                                     const net::AseUrl& url, const LocationRecord& record) {
    if (connection.connect(now, url.getHost(), url.getPort(),
                           static_cast<int32_t>(record.location->serverId)) != 0)
        connection.scheduleReconnect(now);
}

void MsplTrackDownloader2::maintainConnections(const MicroTime& now) {
    if (m_urlRequestTasks.empty()) return;
    for (LocationRecord& record : m_locationRecords) {
        const net::AseUrl url = resolveUrl(record.location->url);
        for (auto& entry : record.connections) {
            ByteRangeDownloader& connection = *entry.second;
            switch (connection.getStateId()) {
                case ByteRangeDownloader::DISCONNECTED:
                    connectTo(now, connection, url, record);
                    break;
                case ByteRangeDownloader::CONNECTING:
                case ByteRangeDownloader::WAITING_TO_RECONNECT:
                case ByteRangeDownloader::IDLE:
                    if (connection.getHost() == url.getHost() && connection.getPort() == url.getPort()) break;
                    connection.disconnect(now);
                    connectTo(now, connection, url, record);
                    break;
                default:
                    break;
            }
        }
        while (record.connections.size() < record.targetConnections) {
            std::shared_ptr<ByteRangeDownloader> connection = makeConnection(record);
            record.connections[connection->getId()] = connection;
            connectTo(now, *connection, url, record);
        }
    }
}

int MsplTrackDownloader2::fetchTask() {
    std::shared_ptr<UrlRequestTask> task;
    if (m_requestManager->getUrlRequest(m_trackId, task) != 0 || !task) return -10;
    std::list<std::shared_ptr<const ManifestUrl>> listed;
    if (m_locationSet && m_locationSet->currentServers(listed) == 0) {
        for (const auto& location : listed) {
            const bool known =
                std::any_of(m_locationRecords.begin(), m_locationRecords.end(),
                            [&](const LocationRecord& record) { return record.location == location; });
            if (!known) {
                // The set changed since the records were made: the next pass fetches again.
                m_requestManager->returnUrlRequest(task);
                return -10;
            }
        }
    }
    holdTask(task);
    if (m_receiveAllowed) m_urlCheckTime = MicroTime::INFINITE;
    return 0;
}

std::shared_ptr<UrlRequestTask> MsplTrackDownloader2::nextTask() {
    for (const auto& entry : m_urlRequestTasks)
        if (!entry.second->allRequested()) return entry.second;
    return nullptr;
}

bool MsplTrackDownloader2::requestTarget(const ScheduleEntry& entry, const UrlRequestTask&,
                                         std::shared_ptr<const ManifestUrl>& manifestUrl, net::AseUrl& url) {
    const LocationRecord& record = *m_passRecords[entry.owner];
    manifestUrl = record.location;
    url = resolveUrl(manifestUrl->url);
    // A connection still pointed elsewhere is re-pointed after the pass.
    return entry.connection->getHost() == url.getHost() && entry.connection->getPort() == url.getPort();
}

int MsplTrackDownloader2::requestRefused(const MicroTime& now, ScheduleEntry& entry) {
    reclaimRequests(*entry.connection);
    entry.connection->scheduleReconnect(now);
    return 0;
}

int MsplTrackDownloader2::scheduleRequests(const MicroTime& now) {
    const LocationParameters& p = m_location;
    m_passRecords.clear();
    std::vector<ScheduleEntry> ready;
    uint64_t totalTarget = 0, totalNeed = 0;
    for (LocationRecord& record : m_locationRecords) {
        m_passRecords.push_back(&record);
        for (const auto& item : record.connections) {
            const int32_t state = item.second->getStateId();
            if (state != ByteRangeDownloader::IDLE && state != ByteRangeDownloader::DOWNLOADING &&
                state != ByteRangeDownloader::SUSPENDED)
                continue;
            ScheduleEntry entry;
            entry.connection = item.second;
            entry.owner = m_passRecords.size() - 1;
            entry.throughput =
                std::max(nonNegative(item.second->getThroughput(0, now)), nonNegative(p.minThroughput));
            entry.idle = state == ByteRangeDownloader::IDLE;
            entry.timeInState = item.second->getTimeInState(now);
            entry.outstanding = nonNegative(item.second->getBytesOutstanding());
            if (addScheduleNeed(entry, record.responseTime, p, totalTarget, totalNeed))
                insertScheduleEntry(ready, entry);
        }
    }
    return handOutRanges(now, ready, totalTarget, totalNeed, nonNegative(p.minRequestSize), 0, m_pendingBytes,
                         *this);
}

}  // namespace ase
}  // namespace quorvex
