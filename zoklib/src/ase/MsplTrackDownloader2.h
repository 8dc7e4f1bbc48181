#ifndef QUORVEX_ASE_MSPLTRACKDOWNLOADER2_H
#define QUORVEX_ASE_MSPLTRACKDOWNLOADER2_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "BaseTrackDownloader2.h"
#include "ByteRangeDownloader.h"
#include "RequestScheduling.h"

namespace quorvex {
namespace ase {

// A track from every location its location set lists at once: one record per
// location holding that location's share of the track's connections, each
// pointed at the location's server, and a scheduling pass that hands ranges
// of the held tasks to whichever connection is ready. Records follow the set
// at every step; a dropped location gives its ranges back before its
// connections close. Download thread only.
class MsplTrackDownloader2 : public BaseTrackDownloader2,
                             public std::enable_shared_from_this<MsplTrackDownloader2>,
                             private ScheduleSource {
public:
    struct LocationRecord {
        std::shared_ptr<const ManifestUrl> location;
        uint32_t targetConnections = 0;
        net::MicroTime responseTime;
        std::map<uint32_t, std::shared_ptr<ByteRangeDownloader>> connections;
        int64_t initialConnectionThroughput = 0;
        int64_t initialDomainThroughput = 0;
    };

    struct LocationParameters : SchedulingParameters {
        int64_t minThroughput = 100000;
        int32_t domainThroughputFilterHalfLife = 10000;
        int32_t domainThroughputMeasurementInterval = 100;
    };

    MsplTrackDownloader2(uint32_t trackId, int32_t mediaType,
                         const std::shared_ptr<IHttpRequestManager>& requestManager,
                         const std::shared_ptr<net::IAsyncHttpClient>& asyncClient,
                         const std::shared_ptr<ITransportReporter>& transportReporter,
                         const std::shared_ptr<IAseConfigParameter>& config,
                         const ConnectionSettings& settings);
    // Hands the tasks back and closes the connections when the owner did not stop it.
    ~MsplTrackDownloader2() override;

    void onResponseTime(uint32_t connectionId, const net::MicroTime& duration) override;

    int start() override;
    int stop() override;
    net::MicroTime nextWakeTime() override { return m_nextWake; }
    void askForUrlRequestAt(const net::MicroTime& now) override;
    int onConnectionEvents(const net::MicroTime& now,
                           const std::vector<std::shared_ptr<net::IAsyncHttpConnection>>& ready) override;
    int process(const net::MicroTime& now) override;
    int pause(const net::MicroTime& now) override;
    int resume(const net::MicroTime& now) override;
    int setConnectionSettings(const ConnectionSettings& settings) override;

    const std::list<LocationRecord>& getLocationRecords() const { return m_locationRecords; }
    uint64_t getPendingBytes() const { return m_pendingBytes; }
    size_t heldTaskCount() const { return m_urlRequestTasks.size(); }
    bool isReceiveAllowed() const { return m_receiveAllowed; }
    const LocationParameters& locationParameters() const { return m_location; }

    // Follows the location set: a record per listed location, in its order,
    // the connection budget spread over them, surplus connections dropped.
    void updateLocationRecords();
    // The scheduling pass; always 0.
    int scheduleRequests(const net::MicroTime& now);

private:
    int fetchTask() override;
    std::shared_ptr<UrlRequestTask> nextTask() override;
    bool requestTarget(const ScheduleEntry& entry, const UrlRequestTask& task,
                       std::shared_ptr<const ManifestUrl>& manifestUrl, net::AseUrl& url) override;
    int requestRefused(const net::MicroTime& now, ScheduleEntry& entry) override;

    void maintainConnections(const net::MicroTime& now);
    void connectTo(const net::MicroTime& now, ByteRangeDownloader& connection, const net::AseUrl& url,
                   const LocationRecord& record);
    void reclaimRequests(ByteRangeDownloader& connection);
    void applyReceiveAllowed(const net::MicroTime& now);
    net::MicroTime earliestConnectionDeadline() const;
    void schedulingStep(const net::MicroTime& now);
    void trim(LocationRecord& record, const net::MicroTime& now);
    void handleResponse(const net::MicroTime& now, ByteRangeDownloader& connection);
    void holdTask(const std::shared_ptr<UrlRequestTask>& task);
    LocationRecord* recordOf(uint32_t connectionId);
    std::shared_ptr<ByteRangeDownloader> connectionOf(const net::IAsyncHttpConnection& handle) const;
    std::shared_ptr<ByteRangeDownloader> makeConnection(const LocationRecord& record);

    std::map<uint32_t, std::shared_ptr<UrlRequestTask>> m_urlRequestTasks;
    std::list<LocationRecord> m_locationRecords;
    // The records of this pass by position, for the schedule entries.
    std::vector<LocationRecord*> m_passRecords;
    uint64_t m_pendingBytes = 0;
    bool m_receiveAllowed = true;
    LocationParameters m_location;
    net::MicroTime m_urlCheckTime;
    net::MicroTime m_connectionDeadline;
    net::MicroTime m_nextWake;
};

}  // namespace ase
}  // namespace quorvex

#endif
