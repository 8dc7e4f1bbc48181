#ifndef QUORVEX_ASE_MCPLTRACKDOWNLOADER2_H
#define QUORVEX_ASE_MCPLTRACKDOWNLOADER2_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BaseTrackDownloader2.h"
#include "ByteRangeDownloader.h"
#include "RequestScheduling.h"

namespace quorvex {
namespace ase {

// A track from one server over several persistent connections, each
// carrying pipelined byte-range requests. Held URL request tasks are cut into
// ranges and spread by a scheduling pass that fills every connection up to a
// few bandwidth-delay products. When connections keep failing after only a
// few completed requests, pipelining is judged not to work and the owner is
// told with -69 (it then falls back to a single connection).
// Download thread only.
class McplTrackDownloader2 : public BaseTrackDownloader2,
                             public std::enable_shared_from_this<McplTrackDownloader2>,
                             private ScheduleSource {
public:
    enum McplState { INIT = 0, WAITING_FOR_URL_REQUEST = 1, WORKING = 2, WAITING_FOR_MEDIA_BUFFER = 3 };

    struct UrlEntry {
        net::AseUrl url;
        int32_t refCount = 0;
        int32_t deferredCode = 0;
        int32_t deferredValue = 0;
    };

    struct PipelineParameters : SchedulingParameters {
        int32_t responseTimeFreshnessDuration = 30000;
        int32_t pipeliningStabilityRequestThreshold = 5;
        int32_t pipeliningStabilityConnectionThreshold = 6;
    };

    McplTrackDownloader2(uint32_t trackId, int32_t mediaType,
                         const std::shared_ptr<IHttpRequestManager>& requestManager,
                         const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                         const std::shared_ptr<ITransportReporter>& transportReporter,
                         const std::shared_ptr<IAseConfigParameter>& config,
                         const ConnectionSettings& settings);
    // Hands the tasks back and closes the connections when the owner did not stop it.
    ~McplTrackDownloader2() override;

    void onResponseTime(uint32_t connectionId, const net::MicroTime& duration) override;

    // 0; -2 for no connection; -69 for exactly one.
    int start() override;
    int stop() override;
    void setLocationSet(const std::shared_ptr<IStreamingLocationSet>& locationSet) override;
    net::MicroTime nextWakeTime() override { return m_wakeTime; }
    void askForUrlRequestAt(const net::MicroTime& now) override;
    int onConnectionEvents(const net::MicroTime& now,
                           const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) override;
    int process(const net::MicroTime& now) override;
    int pause(const net::MicroTime& now) override;
    int resume(const net::MicroTime& now) override;
    int setConnectionSettings(const ConnectionSettings& settings) override;

    static const char* stateName(int32_t state);
    int32_t getState() const { return m_state; }
    const std::map<uint32_t, std::shared_ptr<ByteRangeDownloader>>& getConnections() const {
        return m_connections;
    }
    uint64_t getPendingBytes() const { return m_pendingBytes; }
    size_t heldTaskCount() const { return m_urlRequestTasks.size(); }
    const std::list<UrlEntry>& getUrlEntries() const { return m_urlEntries; }
    bool isResultPending() const { return m_resultPending; }
    int32_t getExcludedConnectionId() const { return m_excludedConnectionId; }
    const net::MicroTime& getResponseTime() const { return m_responseTime; }
    int64_t getTrackThroughput() const { return m_trackThroughput; }
    uint32_t getConnectionFailureCount() const { return m_connectionFailureCount; }
    uint32_t getCompletedRequestAverage() const { return m_completedRequestAverage; }
    const PipelineParameters& pipelineParameters() const { return m_pipeline; }

    // The pipelining-stability rule over one failure of a connection that
    // completed `completed` of its `issued` requests: true when pipelining is
    // judged unstable. Counts only failures after some but not all requests.
    bool countConnectionFailure(uint32_t issued, uint32_t completed);

    // The scheduling pass: hands ranges of the held tasks to the connections
    // that need more in flight. 0, or -69 when pipelining proved unstable.
    int schedule(const net::MicroTime& now);

private:
    int fetchTask() override { return fetchUrlRequestTask(); }
    std::shared_ptr<UrlRequestTask> nextTask() override;
    bool requestTarget(const ScheduleEntry& entry, const UrlRequestTask& task,
                       std::shared_ptr<const ManifestUrl>& manifestUrl, net::AseUrl& url) override;
    int requestRefused(const net::MicroTime& now, ScheduleEntry& entry) override;
    int fetchUrlRequestTask();
    int releaseUrlEntry(int code, int32_t& value, const std::shared_ptr<UrlRequestTask>& task);
    int recoverConnection(const net::MicroTime& now, ByteRangeDownloader& connection);
    void setState(const net::MicroTime& now, int32_t state);
    void enterState(const net::MicroTime& now);
    void applyServer(const net::MicroTime& now);
    void stopConnections(const net::MicroTime& now);
    void clearRequests();
    void updateConnectionDeadline();
    void updateWakeTime();
    // onTimer on every connection; a refusing one reconnects after its back-off.
    void runConnectionTimers(const net::MicroTime& now);
    // Back to Init after a refused answer: not at once, but after a back-off
    // that grows while the server keeps refusing.
    void restartAfterFailure(const net::MicroTime& now);
    void holdTask(const std::shared_ptr<UrlRequestTask>& task, bool newEntry);
    int handleResponse(const net::MicroTime& now, ByteRangeDownloader& connection);
    int pipeliningFailed();
    std::shared_ptr<ByteRangeDownloader> connectionOf(const net::IAsyncHttpConnection& handle) const;
    int64_t readInitialThroughput() const;

    int32_t m_state = INIT;
    std::list<std::shared_ptr<UrlRequestTask>> m_urlRequestTasks;
    uint64_t m_pendingBytes = 0;
    std::string m_serverHost;
    uint16_t m_serverPort = 0;
    int32_t m_serverId = 0;
    uint32_t m_connectionsMade = 0;
    std::map<uint32_t, std::shared_ptr<ByteRangeDownloader>> m_connections;
    int32_t m_excludedConnectionId = -1;
    net::MicroTime m_responseTime;
    net::MicroTime m_responseTimeUpdated;
    std::list<UrlEntry> m_urlEntries;
    bool m_resultPending = false;
    bool m_downloadAllowed = true;
    uint32_t m_connectionFailureCount = 0;
    uint32_t m_completedRequestAverage = 0;
    PipelineParameters m_pipeline;
    net::MicroTime m_urlCheckTime;
    // The URL check time of the last poll for a URL request (no other wait).
    net::MicroTime m_pollCheckTime;
    net::MicroTime m_connectionDeadline;
    net::MicroTime m_wakeTime;
    int64_t m_trackThroughput = 3000000;
    uint32_t m_failuresInRow = 0;
    int m_redirectsInRow = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
