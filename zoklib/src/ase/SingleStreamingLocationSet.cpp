#include "SingleStreamingLocationSet.h"

#include "ServingStream.h"
#include "SimpleLocationSelector.h"

namespace quorvex {
namespace ase {

ServingUrl::ServingUrl(const std::shared_ptr<const ManifestUrl>& url,
                       const std::shared_ptr<CdnParam>& cdnParam,
                       const std::shared_ptr<IAseConfigParameter>& config)
    : config(config),
      url(url),
      text(url->url.str()),
      failureThreshold(cdnParam ? static_cast<uint32_t>(cdnParam->connectionFailureThreshold) : 3) {}

bool ServingUrl::isPermanentError(int32_t error) {
    return (error >= -78 && error <= -70) || error == -54 || error == -52;
}

void ServingUrl::recordFailure(int32_t error, int32_t detail, int32_t kind) {
    if (!(detail == 0 && kind != 0 && kind != 3 && kind != 4)) {
        ++failureCount;
        ++consecutiveFailures;
    }
    if (consecutiveFailures >= failureThreshold)
        status = isPermanentError(error) ? LOCATION_PERMANENTLY_FAILED : LOCATION_FAILED;
}

void ServingUrl::reset() {
    if (status == LOCATION_PERMANENTLY_FAILED) return;
    status = LOCATION_USABLE;
    consecutiveFailures = 0;
}

SingleStreamingLocationSet::SingleStreamingLocationSet(
    const std::shared_ptr<ServingStream>& stream, const CdnParamTable& cdnParams,
    const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
    const std::shared_ptr<ManifestServingLocation>& servingLocation,
    const std::shared_ptr<ILocationSetMonitor>& monitor, const std::shared_ptr<IAseConfigParameter>& config)
    : m_stream(stream),
      m_cdnParams(cdnParams),
      m_key(servingLocation->id),
      m_streamKey(stream->streamKey()),
      m_locationRank(servingLocation->rank),
      m_weight(servingLocation->weight),
      m_monitor(monitor),
      m_config(config) {
    const std::map<uint32_t, std::shared_ptr<ManifestServer>> servers = stream->servers();
    for (const auto& url : urls) {
        // A URL whose server the manifest lacks has no CDN type and so
        // the default threshold.
        std::shared_ptr<CdnParam> param;
        const auto server = servers.find(url->serverId);
        if (server != servers.end() && server->second) {
            const auto found = m_cdnParams.find(server->second->type);
            if (found != m_cdnParams.end()) param = found->second;
        }
        m_urls.push_back(std::make_shared<ServingUrl>(url, param, config));
    }
}

bool SingleStreamingLocationSet::matches(const std::shared_ptr<const ManifestUrl>& url) const {
    return !url || url->url.str() == m_urls[m_currentUrl]->text;
}

int32_t SingleStreamingLocationSet::downloadSucceeded(const std::shared_ptr<const ManifestUrl>& url) {
    if (matches(url)) m_urls[m_currentUrl]->clearFailures();
    if (const auto stream = m_stream.lock()) stream->clearNetworkError();
    return 0;
}

int32_t SingleStreamingLocationSet::downloadFailed(const std::shared_ptr<const ManifestUrl>& url,
                                                   int32_t error, int32_t detail, int32_t kind,
                                                   bool /*flag*/) {
    if (matches(url)) {
        m_urls[m_currentUrl]->recordFailure(error, detail, kind);
        nextUrlIndex();
    }
    if (const auto stream = m_stream.lock()) stream->recordNetworkError(error);
    return 0;
}

int32_t SingleStreamingLocationSet::urlRejected(const std::shared_ptr<const ManifestUrl>& url,
                                                int32_t /*unused*/, int32_t statusCode) {
    if (matches(url)) {
        m_urls[m_currentUrl]->markPermanentlyFailed();
        nextUrlIndex();
    }
    if (const auto stream = m_stream.lock()) stream->setHttpStatus(statusCode);
    return 0;
}

uint32_t SingleStreamingLocationSet::nextUrlIndex() {
    if (!isFailedStatus(m_urls[m_currentUrl]->status)) return m_currentUrl;
    const uint32_t candidate = nextUsableEntry(m_currentUrl, static_cast<uint32_t>(m_urls.size()),
                                               [this](uint32_t i) { return m_urls[i]->status; });
    m_currentUrl = candidate;
    m_status = m_urls[candidate]->status;
    if (isFailedStatus(m_status))
        if (const auto stream = m_stream.lock()) stream->reportLocationStatus(m_key, m_status);
    return candidate;
}

void SingleStreamingLocationSet::refreshStatus() {
    const auto stream = m_stream.lock();
    if (!stream) return;
    const std::shared_ptr<LocationRecord> record = stream->getLocationRecord(m_key);
    if (record && record->failed && !m_failuresReset && m_status != LOCATION_PERMANENTLY_FAILED)
        m_status = LOCATION_FAILED;
}

int32_t SingleStreamingLocationSet::status() {
    refreshStatus();
    return m_status;
}

void SingleStreamingLocationSet::resetFailures() {
    if (m_status != LOCATION_FAILED) return;
    m_currentUrl = nextUrlIndex();
    for (const auto& url : m_urls) url->reset();
    m_status = LOCATION_UNUSED;
    m_failuresReset = true;
}

int32_t SingleStreamingLocationSet::currentServers(std::list<std::shared_ptr<const ManifestUrl>>& out) {
    out.clear();
    out.push_back(m_urls[m_currentUrl]->url);
    return 0;
}

uint32_t SingleStreamingLocationSet::currentServerId() const {
    return m_urls[m_currentUrl]->url->serverId;
}

bool SingleStreamingLocationSet::sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const {
    return other && m_key == other->key() && m_streamKey == other->streamKey();
}

}  // namespace ase
}  // namespace quorvex
