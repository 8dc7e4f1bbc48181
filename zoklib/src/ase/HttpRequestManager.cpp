#include "HttpRequestManager.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "AseConfig.h"
#include "AsyncHttpSocketClient.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "McplTrackDownloader2.h"
#include "MsplTrackDownloader2.h"
#include "ScorTrackDownloader2.h"
#include "TraceArea.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

namespace {

const char* commandName(uint32_t kind) {
    switch (kind) {
        case HttpRequestManager::ADD:
            return "addTrack";
        case HttpRequestManager::REMOVE:
            return "removeTrack";
        case HttpRequestManager::PAUSE:
            return "pauseTrack";
        default:
            return "resumeTrack";
    }
}

MicroTime afterMs(const MicroTime& now, int64_t ms) {
    return now + MicroTime(ms * 1000);
}

// Location selection numbers audio 1 and every other type 0.
uint32_t selectionMode(int32_t mediaType) {
    return mediaType == MEDIA_AUDIO ? 1 : 0;
}

}  // namespace

int HttpRequestManager::create(const std::shared_ptr<IMediaConsumer>& presentation,
                               const std::shared_ptr<ILocationSelector>& locationSelector,
                               const std::shared_ptr<IAseConfigParameter>& config,
                               const std::shared_ptr<ITransportReporter>& transportReporter,
                               const std::shared_ptr<IConnectionConfiguration>& connectionConfiguration,
                               std::shared_ptr<HttpRequestManager>& out) {
    out = std::make_shared<HttpRequestManager>(presentation, locationSelector, config, transportReporter,
                                               connectionConfiguration);
    return out ? 0 : -2;
}

HttpRequestManager::HttpRequestManager(
    const std::shared_ptr<IMediaConsumer>& presentation,
    const std::shared_ptr<ILocationSelector>& locationSelector,
    const std::shared_ptr<IAseConfigParameter>& config,
    const std::shared_ptr<ITransportReporter>& transportReporter,
    const std::shared_ptr<IConnectionConfiguration>& connectionConfiguration)
    : base::Thread(&base::THREAD_HTTPREQUEST_MANAGER, ""),
      m_presentation(presentation),
      m_locationSelector(locationSelector),
      m_config(config),
      m_transportReporter(transportReporter),
      m_connectionConfiguration(connectionConfiguration),
      m_commandMutex(MutexRank_HttpRequestManagerCommand, "HttpRequestManagerCommand"),
      m_signalMutex(MutexRank_HttpRequestManagerSignal, "HttpRequestManagerSignal") {
    if (m_connectionConfiguration) {
        m_audioSettings = m_connectionConfiguration->getConnectionSettings(MEDIA_AUDIO);
        m_videoSettings = m_connectionConfiguration->getConnectionSettings(MEDIA_VIDEO);
    }
    if (m_config) {
        const IAseConfigParameter& c = *m_config;
        m_multiCdnDownloader = getConfigBool(c, "multiCdnDownloader", false);
        m_bwSampleWindow = readUnsignedParameter(c, "bwSampleWindow", 10000);
        m_traceRouteEnabled = getConfigBool(c, "traceRouteEnabled", false);
        m_pipeliningBlacklist = parseBlacklist(c.getParameter("blackListCdnsForPipelining"));
    }
    m_bandwidthSamples.intervalMs = m_bwSampleWindow;
}

HttpRequestManager::~HttpRequestManager() {
    if (m_running || m_asyncClient) stop();
}

std::vector<std::string> HttpRequestManager::parseBlacklist(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    std::vector<std::string> names;
    std::string name;
    std::istringstream pieces(word);
    while (std::getline(pieces, name, ':'))
        if (!name.empty()) names.push_back(name);
    return names;
}

int HttpRequestManager::start() {
    std::shared_ptr<net::IAsyncHttpClient> client;
    const int created = net::AsyncHttpSocketClient::create(
        client, net::IpConnectivityManager::instance(), nullptr, this, m_traceRouteEnabled ? this : nullptr);
    if (client) client->setDefaultHeaders(m_requestHeaders);
    if (created != 0) return created;
    const int initialised = client->init();
    if (initialised != 0) return initialised;
    m_asyncClient = client;
    m_running = true;
    Start();
    WaitRunning();
    return 0;
}

int HttpRequestManager::stop() {
    m_running = false;
    if (m_asyncClient) m_asyncClient->wake();
    Wait(base::Time(0));
    stopAllDownloaders();
    m_trackRecords.clear();
    m_waitingForTrack.clear();
    if (m_bwSampleWindow != 0 && !m_bandwidthSamples.bytesPerInterval.empty()) flushBandwidthSamples();
    if (m_asyncClient) m_asyncClient->deinit();
    m_asyncClient.reset();
    return 0;
}

bool HttpRequestManager::onDownloadThread() const {
    return CurrentThread() == this;
}

// Commands.

int HttpRequestManager::addTrack(int32_t mediaType, uint32_t trackIndex) {
    return command(ADD, trackIndex, mediaType);
}

int HttpRequestManager::removeTrack(uint32_t trackIndex) {
    return command(REMOVE, trackIndex, 0);
}

int HttpRequestManager::pauseTrack(uint32_t trackIndex) {
    return command(PAUSE, trackIndex, 0);
}

int HttpRequestManager::resumeTrack(uint32_t trackIndex) {
    return command(RESUME, trackIndex, 0);
}

int HttpRequestManager::command(uint32_t kind, uint32_t trackIndex, int32_t mediaType) {
    base::ScopedMutex commandLock(m_commandMutex);
    base::ScopedMutex signalLock(m_signalMutex);
    const uint64_t sequence = ++m_nextSequence;
    m_slot.kind = kind;
    m_slot.trackIndex = trackIndex;
    m_slot.mediaType = mediaType;
    m_slot.sequence = sequence;
    m_slot.pending = true;
    if (!m_asyncClient || m_asyncClient->wake() != 0) {
        m_slot.pending = false;
        return -50;
    }
    const base::Deadline deadline{base::Time(kCommandTimeoutMs)};
    while (m_slot.answered != sequence) {
        const ZVErr waited = m_commandDone.waitUntil(&m_signalMutex, deadline);
        if (m_slot.answered == sequence) break;
        if (!waited.ok()) {
            // Withdrawn: the thread skips a slot that is no longer pending,
            // so the command never runs after its caller gave up.
            m_slot.pending = false;
            if (waited.code() == ZVErr_TimedOut) {
                base::Log::info(TRACE_STREAMINGMANAGER, "TimedOut in HttpRequestManager::%s",
                                commandName(kind));
                return -13;
            }
            return -1;
        }
    }
    return m_slot.result;
}

int HttpRequestManager::notifyTrackDownloader(uint32_t trackIndex) {
    if (onDownloadThread()) return resumeDownloader(trackIndex);
    base::ScopedMutex lock(m_signalMutex);
    m_postedResumes.push_back(trackIndex);
    if (m_asyncClient) m_asyncClient->wake();
    return 0;
}

void HttpRequestManager::askDownloadersNow() {
    base::ScopedMutex lock(m_signalMutex);
    m_askPosted = true;
    if (m_asyncClient) m_asyncClient->wake();
}

void HttpRequestManager::executeCommands() {
    base::ScopedMutex lock(m_signalMutex);
    const int consumed = m_asyncClient->consumeWake();
    std::vector<uint32_t> resumes;
    resumes.swap(m_postedResumes);
    for (uint32_t index : resumes) resumeDownloader(index);
    if (m_askPosted) {
        m_askPosted = false;
        askDownloaders(MicroTime::now());
    }
    if (!m_slot.pending) return;
    m_slot.pending = false;
    m_slot.result = consumed != 0 ? -50 : runCommand(m_slot.kind, m_slot.trackIndex, m_slot.mediaType);
    m_slot.answered = m_slot.sequence;
    m_commandDone.signal();
}

int HttpRequestManager::runCommand(uint32_t kind, uint32_t trackIndex, int32_t mediaType) {
    switch (kind) {
        case ADD:
            return addDownloader(mediaType, trackIndex);
        case REMOVE:
            return removeDownloader(trackIndex);
        case PAUSE:
            return pauseDownloader(trackIndex);
        case RESUME:
            return resumeDownloader(trackIndex);
        default:
            return -1;
    }
}

// Downloaders.

const ConnectionSettings& HttpRequestManager::settingsOf(int32_t mediaType) const {
    return mediaType == MEDIA_AUDIO ? m_audioSettings : m_videoSettings;
}

std::shared_ptr<BaseTrackDownloader2> HttpRequestManager::makeSingleConnection(uint32_t trackIndex,
                                                                               int32_t mediaType) {
    return std::make_shared<ScorTrackDownloader2>(trackIndex, mediaType, shared_from_this(), m_asyncClient,
                                                  m_transportReporter, m_config, settingsOf(mediaType));
}

int HttpRequestManager::addDownloader(int32_t mediaType, uint32_t trackIndex) {
    if (m_downloadPaused) {
        m_trackRecords[trackIndex] = TrackRecord();
        m_trackRecords[trackIndex].mediaType = mediaType;
        claimWaitingTasks(trackIndex);
        return 0;
    }
    const ConnectionSettings& settings = settingsOf(mediaType);
    std::shared_ptr<BaseTrackDownloader2> made;
    if (!settings.pipelined) {
        made = makeSingleConnection(trackIndex, mediaType);
        if (made) made->start();
    } else if (m_multiCdnDownloader) {
        made = std::make_shared<MsplTrackDownloader2>(trackIndex, mediaType, shared_from_this(),
                                                      m_asyncClient, m_transportReporter, m_config, settings);
        if (made) made->start();
    } else {
        made = std::make_shared<McplTrackDownloader2>(trackIndex, mediaType, shared_from_this(),
                                                      m_asyncClient, m_transportReporter, m_config, settings);
        if (made && made->start() != 0) {
            made->stop();
            made = makeSingleConnection(trackIndex, mediaType);
            if (made) made->start();
        }
    }
    if (!made) return -2;
    // The old downloader hands its tasks back and closes its connections
    // before it goes; dropped unstopped, its fragments would never complete.
    const auto old = m_downloaders.find(trackIndex);
    if (old != m_downloaders.end() && old->second) old->second->stop();
    m_downloaders[trackIndex] = made;
    const auto found = m_trackRecords.find(trackIndex);
    if (found != m_trackRecords.end()) {
        found->second.streamKey.clear();
        found->second.locationSet.reset();
    } else {
        m_trackRecords[trackIndex].mediaType = mediaType;
    }
    claimWaitingTasks(trackIndex);
    return 0;
}

void HttpRequestManager::claimWaitingTasks(uint32_t trackIndex) {
    const auto waiting = m_waitingForTrack.find(trackIndex);
    if (waiting == m_waitingForTrack.end()) return;
    auto& queue = m_trackRecords[trackIndex].queue;
    queue.insert(queue.end(), waiting->second.begin(), waiting->second.end());
    m_waitingForTrack.erase(waiting);
}

int HttpRequestManager::removeDownloader(uint32_t trackIndex) {
    const auto found = m_downloaders.find(trackIndex);
    if (found != m_downloaders.end()) {
        const std::shared_ptr<BaseTrackDownloader2> removed = found->second;
        m_downloaders.erase(found);
        if (removed) removed->stop();
    }
    if (m_trackRecords.erase(trackIndex) == 0) return -3;
    return 0;
}

int HttpRequestManager::pauseDownloader(uint32_t trackIndex) {
    const auto found = m_downloaders.find(trackIndex);
    if (found == m_downloaders.end()) return -3;
    found->second->pause(MicroTime::now());
    return 0;
}

int HttpRequestManager::resumeDownloader(uint32_t trackIndex) {
    const auto found = m_downloaders.find(trackIndex);
    if (found == m_downloaders.end()) return -3;
    found->second->resume(MicroTime::now());
    return 0;
}

void HttpRequestManager::fallBackToSingleConnection(uint32_t trackIndex, const MicroTime& now) {
    const auto found = m_downloaders.find(trackIndex);
    if (found == m_downloaders.end()) return;
    const std::shared_ptr<BaseTrackDownloader2> old = found->second;
    const bool paused = old->isPaused();
    const int32_t mediaType = old->getMediaType();
    old->stop();
    std::shared_ptr<BaseTrackDownloader2> single = makeSingleConnection(trackIndex, mediaType);
    m_downloaders[trackIndex] = single;
    single->start();
    clearBinding(trackIndex);
    if (paused) single->pause(now);
}

void HttpRequestManager::stopAllDownloaders() {
    std::map<uint32_t, std::shared_ptr<BaseTrackDownloader2>> stopping;
    stopping.swap(m_downloaders);
    for (auto& entry : stopping) entry.second->stop();
}

void HttpRequestManager::clearBinding(uint32_t trackIndex) {
    const auto found = m_trackRecords.find(trackIndex);
    if (found == m_trackRecords.end()) return;
    found->second.streamKey.clear();
    found->second.locationSet.reset();
}

const HttpRequestManager::TrackRecord* HttpRequestManager::record(uint32_t trackIndex) const {
    const auto found = m_trackRecords.find(trackIndex);
    return found == m_trackRecords.end() ? nullptr : &found->second;
}

std::shared_ptr<BaseTrackDownloader2> HttpRequestManager::downloader(uint32_t trackIndex) const {
    const auto found = m_downloaders.find(trackIndex);
    return found == m_downloaders.end() ? nullptr : found->second;
}

// The loop.

void HttpRequestManager::Run() {
    if (nice(10) == -1) {
        // Keeping the old priority is harmless; nothing to report.
    }
    while (m_running) {
        MicroTime now = MicroTime::now();
        computeDeadline(now);
        m_dataReceived = false;
        m_transfersAtPassStart = m_activeTransfers;
        const int bits = m_asyncClient->wait(m_readyConnections, m_selectTimeout);
        now = MicroTime::now();
        if (bits & net::IAsyncHttpClient::WAKE) {
            if (!m_running) break;
            executeCommands();
            locationStep(now);
            // Connection events of this pass are found again by the next wait.
            continue;
        }
        if (bits & net::IAsyncHttpClient::READY) {
            m_requestFinished = false;
            dispatchEvents(now);
            // While the presentation buffers (opening, starting, after an
            // underflow) a finished request is what lets it hand out the
            // next one (a header's data names the index, the index the
            // fragments): the downloaders ask for it in this pass rather
            // than after their poll interval. While it plays they keep the
            // interval's pace, which stream switches rely on. What the
            // events made due runs in this pass, not one sleep later.
            if (m_requestFinished && m_presentation &&
                m_presentation->getActivity() == IMediaConsumer::BUFFERING)
                askDownloaders(now);
            computeDeadline(now);
        }
        if (bits == 0 || now >= m_nextWake) {
            runConnectionTimer(now);
            std::vector<uint32_t> indexes;
            for (const auto& entry : m_downloaders) indexes.push_back(entry.first);
            for (uint32_t index : indexes) {
                const std::shared_ptr<BaseTrackDownloader2> current = downloader(index);
                if (current && current->process(now) == -69) fallBackToSingleConnection(index, now);
            }
        }
        locationStep(now);
        endPass(now);
    }
}

void HttpRequestManager::askDownloaders(const MicroTime& now) {
    for (const auto& entry : m_downloaders) entry.second->askForUrlRequestAt(now);
}

void HttpRequestManager::endPass(const MicroTime& now) {
    // Buffering, the header names the index, the index the fragments, and
    // playback starts once they are in: a sleep would hold each of these
    // answers and the request it makes possible. The next pass's wait on
    // the client ends on the next socket event or deadline instead.
    if (m_presentation && m_presentation->getActivity() == IMediaConsumer::BUFFERING) {
        if (!(now < m_budgetStart + MicroTime(kPassSleepUs))) {
            m_budgetStart = now;
            m_budgetPasses = 0;
        }
        if (++m_budgetPasses <= kBufferingPassBudget) return;
    }
    ++m_passPauses;
    usleep(kPassSleepUs);
}

void HttpRequestManager::computeDeadline(const MicroTime& now) {
    m_nextWake = MicroTime::INFINITE;
    for (const auto& entry : m_downloaders) m_nextWake = std::min(m_nextWake, entry.second->nextWakeTime());
    m_nextWake = std::min(m_nextWake, m_recheckTime);
    if (m_connectionConfiguration)
        m_nextWake = std::min(m_nextWake, m_connectionConfiguration->nextTimerDeadline());
    if (now >= m_nextWake) {
        m_nextWake = now;
        m_selectTimeout = MicroTime::ZERO;
    } else {
        m_selectTimeout = m_nextWake.isInfinite() ? MicroTime::INFINITE : m_nextWake - now;
    }
}

void HttpRequestManager::dispatchEvents(const MicroTime& now) {
    std::map<uint32_t, std::vector<std::shared_ptr<net::IAsyncHttpConnection>>> byOwner;
    for (const auto& connection : m_readyConnections)
        byOwner[static_cast<uint32_t>(connection->getUserValue())].push_back(connection);
    for (const auto& entry : byOwner) {
        // A connection of a track without downloader has no one to serve it.
        const std::shared_ptr<BaseTrackDownloader2> owner = downloader(entry.first);
        if (owner && owner->onConnectionEvents(now, entry.second) == -69)
            fallBackToSingleConnection(entry.first, now);
    }
}

void HttpRequestManager::runConnectionTimer(const MicroTime& now) {
    if (!m_connectionConfiguration || now < m_connectionConfiguration->nextTimerDeadline()) return;
    m_connectionConfiguration->onTimer();
    const ConnectionSettings audio = m_connectionConfiguration->getConnectionSettings(MEDIA_AUDIO);
    const ConnectionSettings video = m_connectionConfiguration->getConnectionSettings(MEDIA_VIDEO);
    const bool audioChanged = !(audio == m_audioSettings);
    const bool videoChanged = !(video == m_videoSettings);
    m_audioSettings = audio;
    m_videoSettings = video;
    if (!audioChanged && !videoChanged) return;
    std::vector<uint32_t> indexes;
    for (const auto& entry : m_downloaders) indexes.push_back(entry.first);
    for (uint32_t index : indexes) {
        const std::shared_ptr<BaseTrackDownloader2> current = downloader(index);
        const bool audioTrack = current->getMediaType() == MEDIA_AUDIO;
        if (!(audioTrack ? audioChanged : videoChanged)) continue;
        const bool paused = current->isPaused();
        const int result = current->setConnectionSettings(settingsOf(current->getMediaType()));
        clearBinding(index);
        if (result == -69) {
            fallBackToSingleConnection(index, now);
        } else if (paused) {
            current->pause(now);
        }
    }
}

// For the downloaders.

bool HttpRequestManager::mayDownload(int32_t mediaType) {
    return m_presentation ? m_presentation->mayDownload(mediaType) : true;
}

void HttpRequestManager::pipeliningFailed(uint32_t) {
    if (m_connectionConfiguration) m_connectionConfiguration->disableParallelConnections();
}

void HttpRequestManager::addBandwidthSample(uint32_t, uint32_t bytes, const MicroTime& time) {
    m_dataReceived = true;
    if (m_bwSampleWindow != 0) m_bandwidthSamples.addBytes(time, bytes);
}

void HttpRequestManager::flushBandwidthSamples() {
    if (m_bwSampleWindow == 0 || m_bandwidthSamples.bytesPerInterval.empty()) return;
    m_bandwidthSamples.close(MicroTime::now());
    if (m_transportReporter) m_transportReporter->bandwidthSample(m_bandwidthSamples);
    m_bandwidthSamples = BwEntry();
    m_bandwidthSamples.intervalMs = m_bwSampleWindow;
}

void HttpRequestManager::flushIfTransfersEnded() {
    if ((m_transfersAtPassStart != 0 || m_dataReceived) && m_activeTransfers == 0) flushBandwidthSamples();
}

void HttpRequestManager::addActiveTransfer(uint32_t, int32_t) {
    ++m_activeTransfers;
}

void HttpRequestManager::removeActiveTransfer(uint32_t, int32_t) {
    if (m_activeTransfers > 0) --m_activeTransfers;
}

// Listeners.

void HttpRequestManager::routeTraced(const std::string& destination,
                                     const std::vector<net::PacketTrace>& hops) {
    if (!m_transportReporter) return;
    m_transportReporter->traceRoute(destination, routeHops(hops));
}

void HttpRequestManager::lookupSucceeded(int reserved, const net::DnsManager::Config& config,
                                         const MicroTime& duration, const std::vector<std::string>& names,
                                         const std::vector<std::pair<std::string, int>>& addresses) {
    if (!m_transportReporter) return;
    m_transportReporter->dnsLookupCompleted(reserved, config.servers,
                                            static_cast<uint32_t>(duration.microseconds() / 1000), names,
                                            net::ttlRecords(addresses));
}

void HttpRequestManager::lookupFailed(int reserved, const net::DnsManager::Config& config,
                                      const MicroTime& duration, const net::DnsManager::Host& host,
                                      int status) {
    if (!m_transportReporter) return;
    m_transportReporter->dnsLookupFailed(
        reserved, config.servers, static_cast<uint32_t>(duration.microseconds() / 1000), host.name, status);
}

// URL requests and locations.

int32_t HttpRequestManager::takeTask(uint32_t trackIndex, std::shared_ptr<UrlRequestTask>& task) {
    const auto own = m_trackRecords.find(trackIndex);
    if (own != m_trackRecords.end() && !own->second.queue.empty()) {
        task = own->second.queue.front();
        own->second.queue.pop_front();
        return 0;
    }
    if (!m_presentation || !m_presentation->tick()) return -10;
    std::shared_ptr<IMediaRequest> request;
    if (m_presentation->nextRequest(request) != 0 || !request) return -10;
    auto mediaTask =
        std::make_shared<MediaRequestTask>(static_cast<int32_t>(m_nextMediaRequestTaskId++), request);
    auto made = std::make_shared<UrlRequestTask>(0, mediaTask);
    if (!made) return -2;
    if (made->getTrackId() == trackIndex) {
        task = made;
        return 0;
    }
    const auto other = m_trackRecords.find(made->getTrackId());
    if (other != m_trackRecords.end())
        other->second.queue.push_back(made);
    else
        m_waitingForTrack[made->getTrackId()].push_back(made);
    return -10;
}

int HttpRequestManager::getUrlRequest(uint32_t trackId, std::shared_ptr<UrlRequestTask>& out) {
    std::shared_ptr<UrlRequestTask> task;
    const int32_t taken = takeTask(trackId, task);
    if (taken != 0) return taken;
    const auto found = m_trackRecords.find(trackId);
    if (found == m_trackRecords.end()) return -10;
    TrackRecord& record = found->second;
    const uint32_t mode = selectionMode(record.mediaType);
    const std::string key = task->getStreamKey();
    std::shared_ptr<IStreamingLocationSet> set;
    if (record.streamKey.empty()) {
        const int32_t selected = m_locationSelector ? m_locationSelector->selectLocation(key, set, mode) : -2;
        if (selected != 0) {
            if (isLocationSelectionFailure(selected)) {
                m_locationFailed = true;
                m_locationFailureCode = selected;
            }
            record.queue.push_back(task);
            return selected;
        }
        record.streamKey = key;
        record.locationSet = set;
        if (const auto own = downloader(trackId)) own->setLocationSet(set);
    } else if (record.streamKey == key) {
        set = record.locationSet;
    } else {
        if (record.outstanding != 0) {
            record.queue.push_back(task);
            return -10;
        }
        const int32_t selected = m_locationSelector ? m_locationSelector->selectLocation(key, set, mode) : -2;
        if (selected != 0) {
            record.queue.push_back(task);
            return selected;
        }
        record.streamKey = key;
        if (!record.locationSet || !record.locationSet->sameAs(set)) {
            record.locationSet = set;
            if (const auto own = downloader(trackId)) own->setLocationSet(set);
        }
        set = record.locationSet;
    }
    ++record.outstanding;
    std::list<std::shared_ptr<const ManifestUrl>> servers;
    if (set) set->currentServers(servers);
    task->setSequenceNumber(static_cast<int32_t>(m_nextUrlRequestTaskId++));
    task->setUrls(UrlRequestTask::UrlList(servers.begin(), servers.end()));
    task->setCurrentUrlIndex(0);
    task->setTimeLimit(MicroTime::INFINITE);
    out = task;
    return 0;
}

void HttpRequestManager::returnUrlRequest(const std::shared_ptr<UrlRequestTask>& task) {
    if (!task) return;
    task->rewind();
    const auto found = m_trackRecords.find(task->getTrackId());
    if (found == m_trackRecords.end()) return;
    TrackRecord& record = found->second;
    const auto& front = record.queue.empty() ? nullptr : record.queue.front();
    if (front && front->getMediaRequestTask()->getId() == task->getMediaRequestTask()->getId()) {
        front->prependRanges(task->copyRanges());
    } else {
        task->setSequenceNumber(0);
        record.queue.push_front(task);
    }
    if (record.outstanding > 0) --record.outstanding;
}

void HttpRequestManager::urlRequestDone(const std::shared_ptr<UrlRequestTask>& task) {
    if (!task) return;
    const auto found = m_trackRecords.find(task->getTrackId());
    if (found != m_trackRecords.end() && found->second.outstanding > 0) --found->second.outstanding;
    m_requestFinished = true;
}

void HttpRequestManager::locationStep(const MicroTime& now) {
    if (m_downloadPaused) {
        if (now <= m_recheckTime) return;
        m_downloadPaused = m_presentation && m_presentation->checkDownloadPause();
        if (m_downloadPaused) {
            m_recheckTime = afterMs(now, kPauseRecheckMs);
            return;
        }
        std::vector<std::pair<uint32_t, int32_t>> tracks;
        for (const auto& entry : m_trackRecords) tracks.emplace_back(entry.first, entry.second.mediaType);
        for (const auto& track : tracks) addDownloader(track.second, track.first);
        m_recheckTime = MicroTime::INFINITE;
        return;
    }
    bool failure = false;
    int32_t walkFailure = 0;
    if (m_presentation && m_locationSelector) {
        m_locationSelector->setPlaybackState(m_presentation->getPlaybackState());
        uint32_t level = 0;
        bool flag = false;
        m_presentation->getBufferLevel(level, flag);
        m_locationSelector->updateBufferLevel(level, flag);
    }
    std::vector<uint32_t> indexes;
    for (const auto& entry : m_downloaders) indexes.push_back(entry.first);
    for (uint32_t index : indexes) {
        const auto found = m_trackRecords.find(index);
        if (found == m_trackRecords.end() || found->second.streamKey.empty() || !m_locationSelector) continue;
        TrackRecord& record = found->second;
        std::shared_ptr<IStreamingLocationSet> set;
        const int32_t selected =
            m_locationSelector->selectLocation(record.streamKey, set, selectionMode(record.mediaType));
        if (isLocationSelectionFailure(selected)) {
            walkFailure = selected;
            break;
        }
        if (selected != 0 || !set || set->sameAs(record.locationSet)) continue;
        std::shared_ptr<BaseTrackDownloader2> current = downloader(index);
        const bool paused = current->isPaused();
        const auto& blacklist = m_pipeliningBlacklist;
        current->stop();
        if (current->getKind() != BaseTrackDownloader2::SINGLE_CONNECTION &&
            std::find(blacklist.begin(), blacklist.end(), set->key()) != blacklist.end()) {
            current = makeSingleConnection(index, current->getMediaType());
            m_downloaders[index] = current;
        }
        current->start();
        if (paused) current->pause(now);
        record.streamKey.clear();
        record.locationSet.reset();
    }
    if (walkFailure != 0 || m_locationFailed) {
        failure = true;
    } else {
        m_downloadPaused = m_presentation && m_presentation->checkDownloadPause();
        if (m_downloadPaused) {
            stopAllDownloaders();
            m_recheckTime = afterMs(now, kPauseRecheckMs);
        }
    }
    if (failure) {
        stopAllDownloaders();
        m_trackRecords.clear();
        m_waitingForTrack.clear();
    }
    flushIfTransfersEnded();
    if (walkFailure != 0) {
        if (!m_locationFailed) m_locationFailureCode = walkFailure;
    }
    if ((walkFailure != 0 || m_locationFailed) && m_presentation)
        m_presentation->reportNetworkFailure(m_locationFailureCode, std::string());
}

}  // namespace ase
}  // namespace quorvex
