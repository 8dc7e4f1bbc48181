#ifndef QUORVEX_ASE_SCORTRACKDOWNLOADER2_H
#define QUORVEX_ASE_SCORTRACKDOWNLOADER2_H

#include <list>
#include <memory>

#include "BaseTrackDownloader2.h"
#include "ByteRangeDownloader.h"

namespace quorvex {
namespace ase {

// A track over one connection carrying one open-ended GET at a time:
// consecutive ranges of one URL are read from the same response, and a
// range that does not continue it closes the connection and opens it again
// at the new place. Never more than one request outstanding.
class ScorTrackDownloader2 : public BaseTrackDownloader2,
                             public std::enable_shared_from_this<ScorTrackDownloader2> {
public:
    enum State { WAITING_FOR_URL_REQUEST = 0, WORKING = 1, WAITING_FOR_MEDIA_BUFFER = 2 };

    ScorTrackDownloader2(uint32_t trackId, int32_t mediaType,
                         const std::shared_ptr<IHttpRequestManager>& requestManager,
                         const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                         const std::shared_ptr<ITransportReporter>& transportReporter,
                         const std::shared_ptr<IAseConfigParameter>& config,
                         const ConnectionSettings& settings);
    // Hands the tasks back and closes the connection when the owner did not stop it.
    ~ScorTrackDownloader2() override;

    int start() override;
    int stop() override;
    net::MicroTime nextWakeTime() override { return m_wakeTime; }
    void askForUrlRequestAt(const net::MicroTime& now) override;
    int onConnectionEvents(const net::MicroTime& now,
                           const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) override;
    int process(const net::MicroTime& now) override;
    int pause(const net::MicroTime& now) override;
    int resume(const net::MicroTime& now) override;
    int setConnectionSettings(const ConnectionSettings& settings) override;

    int32_t getState() const { return m_state; }
    static const char* stateName(int32_t state);
    const std::shared_ptr<ByteRangeDownloader>& getByteRangeDownloader() const {
        return m_byteRangeDownloader;
    }
    size_t pendingTaskCount() const { return m_pendingTasks.size(); }

private:
    void setState(const net::MicroTime& now, int32_t state);
    void backOff(const net::MicroTime& now, int64_t ms);
    // The back-off after a failure of the server: doubles with every failure
    // in a row, from "domainReconnectBackoffTime" up to kMaxBackoffMs.
    void failureBackOff(const net::MicroTime& now);
    void restart(const net::MicroTime& now);
    void releaseTasks();
    void disconnect(const net::MicroTime& now);
    void queueRange(const net::MicroTime& now, const std::shared_ptr<UrlRequestTask>& task,
                    const ByteRange& range);
    void connectionEvent(const net::MicroTime& now);
    void responseEvent(const net::MicroTime& now);
    int connectionState() const;
    static bool continues(const ByteRange& previous, const ByteRange& next);

    int32_t m_state = WAITING_FOR_URL_REQUEST;
    net::AseUrl m_connectionUrl;
    ByteRange m_lastQueuedRange{-1, -2};
    std::list<std::shared_ptr<UrlRequestTask>> m_pendingTasks;
    std::shared_ptr<ByteRangeDownloader> m_byteRangeDownloader;
    net::MicroTime m_wakeTime;
    // The wake time of the last poll for a URL request (no other wait).
    net::MicroTime m_pollWake;
    uint32_t m_failuresInRow = 0;
    int m_redirectsInRow = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
