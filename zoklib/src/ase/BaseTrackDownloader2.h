#ifndef QUORVEX_ASE_BASETRACKDOWNLOADER2_H
#define QUORVEX_ASE_BASETRACKDOWNLOADER2_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "AseUrl.h"
#include "ByteRangeDownloaderEventListener.h"
#include "ConnectionSettings.h"
#include "HttpResponseChecks.h"
#include "IAseConfigParameter.h"
#include "IAsyncHttpClient.h"
#include "IHttpRequestManager.h"
#include "ILocationSetMonitor.h"
#include "IStreamingLocationSet.h"
#include "ITransportReporter.h"

namespace quorvex {
namespace ase {

class ByteRangeDownloader;

// What the three download strategies of a track share: identity,
// collaborators, connection settings, location set and monitor, the learned
// redirects and the tunables; it turns connection events into reports to
// the transport reporter, the location set, its monitor and the request
// manager. Download thread only.
class BaseTrackDownloader2 : public ByteRangeDownloaderEventListener {
public:
    enum Kind { SINGLE_CONNECTION = 0, PIPELINED = 1, MULTI_LOCATION = 2 };
    // The most redirects followed from one URL before the chain is refused.
    static constexpr int kMaxRedirectHops = 5;
    // A server that keeps failing is retried no faster than this.
    static constexpr int64_t kMaxBackoffMs = 10000;

    BaseTrackDownloader2(uint32_t trackId, int32_t kind, int32_t mediaType,
                         const std::shared_ptr<IHttpRequestManager>& requestManager,
                         const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                         const std::shared_ptr<ITransportReporter>& transportReporter,
                         const std::shared_ptr<IAseConfigParameter>& config,
                         const ConnectionSettings& settings);
    ~BaseTrackDownloader2() override = default;

    void onConnected(uint32_t id, int socketId, int connectionId, int32_t serverId,
                     const std::string& localAddress, uint16_t localPort, const std::string& host,
                     const std::string& remoteAddress, uint16_t remotePort,
                     const net::MicroTime& resolutionTime, const net::MicroTime& attemptTime) override;
    void onConnectFailed(uint32_t id, int attemptId, int connectionId, int32_t serverId, int errorCode,
                         int systemError, const std::string& localAddress, uint16_t localPort,
                         const std::string& host, const std::string& remoteAddress, uint16_t remotePort,
                         const net::MicroTime& resolutionTime, const net::MicroTime& attemptTime) override;
    void onConnectionClosed(uint32_t id, const UrlPtr& frontUrl, int socketId, int connectionId,
                            int32_t serverId, int errorCode, int systemError, int closeCode,
                            bool pending) override;
    void onBytesArrived(uint32_t id, const net::MicroTime& time, int bytes, bool afterPause) override;
    void onDownloadStarted(uint32_t id) override;
    void onDownloadStopped(uint32_t id) override;
    void onHttpAttempt(uint32_t id, const HttpAttemptRecord& attempt) override;
    void onConnectionFailure(uint32_t id, const UrlPtr& frontUrl, int code, const std::string& host) override;
    void onDataReceived(uint32_t id, const UrlPtr& url) override;
    void onRequestFailed(uint32_t id, const UrlPtr& url, int code, int httpStatus) override;

    // 0 started; -2 when no connection could be made.
    virtual int start() { return 0; }
    // Hands unfinished tasks back and closes the connections.
    virtual int stop() { return 0; }
    virtual void setLocationSet(const std::shared_ptr<IStreamingLocationSet>& locationSet);
    virtual net::MicroTime nextWakeTime() = 0;
    // -69: pipelining does not work here; replace by a single connection.
    virtual int onConnectionEvents(const net::MicroTime& now,
                                   const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) = 0;
    virtual int process(const net::MicroTime& now) = 0;
    virtual int pause(const net::MicroTime&) {
        m_paused = true;
        return 0;
    }
    virtual int resume(const net::MicroTime&) {
        m_paused = false;
        return 0;
    }
    // A request finished, so the presentation may have new ones: a
    // downloader that sits out the poll interval for its next URL request
    // asks again at now. Nothing otherwise.
    virtual void askForUrlRequestAt(const net::MicroTime& now) { (void)now; }
    virtual int setConnectionSettings(const ConnectionSettings& settings) = 0;
    virtual bool isPaused() const { return m_paused; }
    virtual int downloadingCount() const { return m_downloadingConnections; }

    uint32_t getTrackId() const { return m_trackId; }
    int32_t getKind() const { return m_kind; }
    int32_t getMediaType() const { return m_mediaType; }
    const std::shared_ptr<IStreamingLocationSet>& getLocationSet() const { return m_locationSet; }

    // Learned redirects: a request to from is sent to to. A target that is
    // itself redirected is followed, at most kMaxRedirectHops times.
    void addRedirect(const net::AseUrl& from, const net::AseUrl& to);
    void removeRedirect(const net::AseUrl& url);
    net::AseUrl resolveUrl(const net::AseUrl& url) const;

    // The tunables, as read at construction.
    struct Parameters {
        int32_t mediaBufferCheckInterval = 200;
        int32_t mediaBufferTargetAvailableSize = 1048576;
        int32_t domainReconnectBackoffTime = 200;
        int32_t syncDomainReconnectBackoffTime = 2000;
        int32_t maxSyncConnectFailures = 4;
        int32_t transportReportInterval = 1000;
        int32_t urlRequestGetInterval = 100;
        int64_t initialThroughput = 3000000;
        int32_t throughputFilterHalfLife = 1000;
        int32_t throughputMeasurementInterval = 100;
        int32_t wholeResourceSkipLimit = static_cast<int32_t>(kDefaultWholeResourceSkipLimit);
    };
    const Parameters& parameters() const { return m_parameters; }

protected:
    // Gives a new connection the tunables and settings every strategy passes on.
    void configure(ByteRangeDownloader& downloader) const;
    // The back-off after the failuresInRow-th failure of a server in a row
    // (counting from 0): "domainReconnectBackoffTime", doubled per earlier
    // failure, up to kMaxBackoffMs.
    int64_t failureBackoffMs(uint32_t failuresInRow) const;
    // now + ms, infinite staying infinite.
    static net::MicroTime after(const net::MicroTime& now, int64_t ms);

    uint32_t m_trackId;
    int32_t m_kind;
    int32_t m_mediaType;
    std::shared_ptr<IHttpRequestManager> m_requestManager;
    std::shared_ptr<net::IAsyncHttpClient> m_asyncClient;
    std::shared_ptr<ITransportReporter> m_transportReporter;
    std::shared_ptr<IAseConfigParameter> m_config;
    ConnectionSettings m_trackConnectionSettings;
    std::shared_ptr<IStreamingLocationSet> m_locationSet;
    std::shared_ptr<ILocationSetMonitor> m_locationSetMonitor;
    std::map<net::AseUrl, net::AseUrl> m_redirects;
    bool m_paused = false;
    int32_t m_downloadingConnections = 0;
    bool m_bytesArrived = false;
    Parameters m_parameters;
};

}  // namespace ase
}  // namespace quorvex

#endif
