#include "BaseTrackDownloader2.h"

#include <algorithm>
#include <cstdio>

#include "AseConfig.h"
#include "ByteRangeDownloader.h"

namespace quorvex {
namespace ase {

using net::MicroTime;

namespace {

std::string serverIdText(int32_t serverId) {
    char text[64];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(serverId));
    return text;
}

int32_t milliseconds(const MicroTime& time) {
    return static_cast<int32_t>(time.microseconds() / 1000);
}

int32_t millisecondsOrNone(const MicroTime& time) {
    return time.isInfinite() ? -1 : milliseconds(time);
}

}  // namespace

BaseTrackDownloader2::BaseTrackDownloader2(uint32_t trackId, int32_t kind, int32_t mediaType,
                                           const std::shared_ptr<IHttpRequestManager>& requestManager,
                                           const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                                           const std::shared_ptr<ITransportReporter>& transportReporter,
                                           const std::shared_ptr<IAseConfigParameter>& config,
                                           const ConnectionSettings& settings)
    : m_trackId(trackId),
      m_kind(kind),
      m_mediaType(mediaType),
      m_requestManager(requestManager),
      m_asyncClient(asyncClient),
      m_transportReporter(transportReporter),
      m_config(config),
      m_trackConnectionSettings(settings) {
    if (!m_config) return;
    const IAseConfigParameter& c = *m_config;
    Parameters& p = m_parameters;
    p.mediaBufferCheckInterval = readIntParameter(c, "mediaBufferCheckInterval", p.mediaBufferCheckInterval);
    p.mediaBufferTargetAvailableSize =
        readIntParameter(c, "mediaBufferTargetAvailableSize", p.mediaBufferTargetAvailableSize);
    p.domainReconnectBackoffTime =
        readIntParameter(c, "domainReconnectBackoffTime", p.domainReconnectBackoffTime);
    p.syncDomainReconnectBackoffTime =
        readIntParameter(c, "syncDomainReconnectBackoffTime", p.syncDomainReconnectBackoffTime);
    p.maxSyncConnectFailures = readIntParameter(c, "maxSyncConnectFailures", p.maxSyncConnectFailures);
    p.transportReportInterval = readIntParameter(c, "transportReportInterval", p.transportReportInterval);
    p.urlRequestGetInterval = readIntParameter(c, "urlRequestGetInterval", p.urlRequestGetInterval);
    p.initialThroughput = readIntParameter(c, "initialThroughput", static_cast<int32_t>(p.initialThroughput));
    p.throughputFilterHalfLife = readIntParameter(c, "throughputFilterHalfLife", p.throughputFilterHalfLife);
    p.throughputMeasurementInterval =
        readIntParameter(c, "throughputMeasurementInterval ", p.throughputMeasurementInterval);
    p.wholeResourceSkipLimit = readIntParameter(c, "wholeResourceSkipLimit", p.wholeResourceSkipLimit);
}

MicroTime BaseTrackDownloader2::after(const MicroTime& now, int64_t ms) {
    return now + MicroTime(static_cast<int64_t>(static_cast<uint32_t>(ms)) * 1000);
}

int64_t BaseTrackDownloader2::failureBackoffMs(uint32_t failuresInRow) const {
    const int64_t first = std::max<int64_t>(m_parameters.domainReconnectBackoffTime, 0);
    int64_t ms = first;
    for (uint32_t i = 0; i < failuresInRow && ms < kMaxBackoffMs; ++i) ms *= 2;
    return std::min(ms, std::max(kMaxBackoffMs, first));
}

void BaseTrackDownloader2::configure(ByteRangeDownloader& downloader) const {
    const Parameters& p = m_parameters;
    downloader.setSocketReceiveBufferSize(
        static_cast<int32_t>(m_trackConnectionSettings.socketReceiveBufferSize));
    downloader.setReconnectParameters(p.domainReconnectBackoffTime, p.syncDomainReconnectBackoffTime,
                                      p.maxSyncConnectFailures);
    downloader.setTransportReportInterval(p.transportReportInterval);
    downloader.setWholeResourceSkipLimit(p.wholeResourceSkipLimit);
    downloader.setThroughputFilterInitialValue(0, p.initialThroughput);
    downloader.setThroughputFilterHalfLife(0, p.throughputFilterHalfLife);
    downloader.setThroughputFilterInterval(0, p.throughputMeasurementInterval);
}

void BaseTrackDownloader2::onConnected(uint32_t, int socketId, int connectionId, int32_t serverId,
                                       const std::string& localAddress, uint16_t, const std::string& host,
                                       const std::string& remoteAddress, uint16_t remotePort,
                                       const MicroTime& resolutionTime, const MicroTime& attemptTime) {
    if (m_locationSetMonitor) m_locationSetMonitor->connectionEstablished(attemptTime, remoteAddress);
    // The reporters know a connection by its connection id, which every
    // attempt record of it carries; the socket's id changes per attempt.
    if (m_transportReporter)
        m_transportReporter->connectionOpened(connectionId, socketId, host, remotePort,
                                              serverIdText(serverId), localAddress, remoteAddress,
                                              milliseconds(attemptTime), milliseconds(resolutionTime));
    if (m_requestManager) m_requestManager->flushBandwidthSamples();
}

void BaseTrackDownloader2::onConnectFailed(uint32_t, int attemptId, int connectionId, int32_t serverId,
                                           int errorCode, int systemError, const std::string& localAddress,
                                           uint16_t, const std::string& host,
                                           const std::string& remoteAddress, uint16_t remotePort,
                                           const MicroTime& resolutionTime, const MicroTime& attemptTime) {
    if (m_transportReporter)
        m_transportReporter->connectionFailed(
            connectionId, attemptId, host, remotePort, serverIdText(serverId), localAddress, remoteAddress,
            millisecondsOrNone(attemptTime), millisecondsOrNone(resolutionTime), errorCode, systemError);
}

void BaseTrackDownloader2::onConnectionClosed(uint32_t, const UrlPtr& frontUrl, int socketId,
                                              int connectionId, int32_t, int errorCode, int, int closeCode,
                                              bool pending) {
    if (m_transportReporter)
        m_transportReporter->connectionClosed(connectionId, socketId, errorCode, closeCode, pending);
    if (m_locationSet) m_locationSet->downloadFailed(frontUrl, errorCode, pending ? 1 : 0, closeCode, false);
}

void BaseTrackDownloader2::onBytesArrived(uint32_t, const MicroTime& time, int bytes, bool afterPause) {
    if (bytes <= 0) return;
    if (m_requestManager) m_requestManager->addBandwidthSample(m_trackId, static_cast<uint32_t>(bytes), time);
    if (m_transportReporter) m_transportReporter->addNetworkBytes(static_cast<uint32_t>(bytes));
    if (m_locationSetMonitor)
        m_locationSetMonitor->dataReceived(static_cast<MediaType>(m_mediaType), static_cast<uint32_t>(bytes),
                                           afterPause);
    m_bytesArrived = true;
}

void BaseTrackDownloader2::onDownloadStarted(uint32_t) {
    if (++m_downloadingConnections != 1) return;
    if (m_requestManager) m_requestManager->addActiveTransfer(m_trackId, m_mediaType);
    // The monitor's measuring period opens when the request goes out. Opened
    // by the first bytes instead, it would leave those bytes uncounted; a
    // response read whole in one pass (a small fragment after the pass
    // sleep) would then count nothing at all, and a low stream would measure
    // no throughput for ever and never switch up.
    if (m_locationSetMonitor && m_mediaType == MEDIA_VIDEO) {
        m_locationSetMonitor->dataReceived(MEDIA_VIDEO, 0, false);
        m_bytesArrived = true;  // the stop closes the period
    }
}

void BaseTrackDownloader2::onDownloadStopped(uint32_t) {
    if (--m_downloadingConnections != 0) return;
    if (m_requestManager) m_requestManager->removeActiveTransfer(m_trackId, m_mediaType);
    if (m_bytesArrived) {
        if (m_locationSetMonitor) m_locationSetMonitor->downloadStopped(static_cast<MediaType>(m_mediaType));
        m_bytesArrived = false;
    }
}

void BaseTrackDownloader2::onHttpAttempt(uint32_t, const HttpAttemptRecord& attempt) {
    if (m_transportReporter) m_transportReporter->httpAttempt(attempt);
}

void BaseTrackDownloader2::onConnectionFailure(uint32_t, const UrlPtr& frontUrl, int code,
                                               const std::string&) {
    if (m_locationSet) m_locationSet->downloadFailed(frontUrl, code, 0, 0, true);
}

void BaseTrackDownloader2::onDataReceived(uint32_t, const UrlPtr& url) {
    if (m_locationSet) m_locationSet->downloadSucceeded(url);
}

void BaseTrackDownloader2::onRequestFailed(uint32_t, const UrlPtr& url, int code, int httpStatus) {
    if (m_locationSet) m_locationSet->urlRejected(url, code, httpStatus);
}

void BaseTrackDownloader2::setLocationSet(const std::shared_ptr<IStreamingLocationSet>& locationSet) {
    m_locationSet = locationSet;
    m_locationSetMonitor = locationSet ? locationSet->monitor() : nullptr;
}

void BaseTrackDownloader2::addRedirect(const net::AseUrl& from, const net::AseUrl& to) {
    m_redirects[from] = to;
}

void BaseTrackDownloader2::removeRedirect(const net::AseUrl& url) {
    m_redirects.erase(url);
}

net::AseUrl BaseTrackDownloader2::resolveUrl(const net::AseUrl& url) const {
    net::AseUrl current = url;
    for (int hop = 0; hop < kMaxRedirectHops; ++hop) {
        auto it = m_redirects.find(current);
        if (it == m_redirects.end() || it->second == current) break;
        current = it->second;
    }
    return current;
}

}  // namespace ase
}  // namespace quorvex
