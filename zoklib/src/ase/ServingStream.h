#ifndef QUORVEX_ASE_SERVINGSTREAM_H
#define QUORVEX_ASE_SERVINGSTREAM_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IAseConfigParameter.h"
#include "IStreamingLocationLevel.h"
#include "IStreamingLocationSet.h"
#include "Manifest.h"

namespace quorvex {
namespace ase {

class INetworkMonitor;
class SimpleLocationSelector;
struct LocationRecord;

// One audio or video stream of a manifest in location selection: its
// location levels, built from runs of URLs of equal location level with the
// low-grade servers' level in front, and the choice of the first usable one.
// It relays what its location sets learn about downloads to the selector.
// No lock: used on the thread that runs location selection.
class ServingStream : public std::enable_shared_from_this<ServingStream> {
public:
    typedef std::map<uint32_t, std::shared_ptr<ManifestServer>> ServerTable;

    static int32_t create(const std::shared_ptr<SimpleLocationSelector>& selector, int32_t mediaType,
                          const std::shared_ptr<ManifestStream>& stream,
                          const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations,
                          const ServerTable& servers, const std::shared_ptr<INetworkMonitor>& networkMonitor,
                          const std::shared_ptr<IAseConfigParameter>& config,
                          std::shared_ptr<ServingStream>& result);

    // 0 with `out` set; -305 when no level is usable and none can be revived;
    // a level's own failure code passes through.
    int32_t selectLocation(std::shared_ptr<IStreamingLocationSet>& out, bool audio);

    void enterLowGradeMode();
    void exitLowGradeMode();
    void playbackStateChanged();
    void setImmediateSelection(bool immediate);

    // From the location sets.
    void clearNetworkError();
    void recordNetworkError(int32_t error);
    void setHttpStatus(int32_t status) { m_lastHttpStatus = status; }
    void reportLocationStatus(const std::string& locationKey, int32_t status);
    std::shared_ptr<LocationRecord> getLocationRecord(const std::string& locationKey);

    // From the levels: a new choice of location, passed on to the selector.
    void reportSelection(const std::shared_ptr<const ManifestUrl>& url, int32_t rtt, int32_t bandwidth,
                         const std::string& cause, const std::string& method, int32_t param);

    const std::string& streamKey() const { return m_streamKey; }
    const ServerTable& servers() const { return m_servers; }
    int32_t mediaType() const { return m_mediaType; }
    const std::shared_ptr<ManifestStream>& stream() const { return m_stream; }
    int32_t lastError() const { return m_lastError; }
    int32_t lastHttpStatus() const { return m_lastHttpStatus; }
    bool multiCdnSelector() const { return m_multiCdnSelector; }
    const std::list<std::shared_ptr<IStreamingLocationLevel>>& levels() const { return m_levels; }

private:
    ServingStream(const std::shared_ptr<SimpleLocationSelector>& selector, int32_t mediaType,
                  const std::shared_ptr<ManifestStream>& stream,
                  const std::vector<std::shared_ptr<ManifestServingLocation>>& servingLocations,
                  const ServerTable& servers, const std::shared_ptr<INetworkMonitor>& networkMonitor,
                  const std::shared_ptr<IAseConfigParameter>& config);

    void buildLevels();
    void addLevel(const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
                  const std::vector<std::shared_ptr<ManifestServingLocation>>& locations, uint32_t levelIndex,
                  bool lowGrade);
    std::shared_ptr<ManifestServingLocation> findLocation(const std::string& key) const;
    std::string serverName(uint32_t serverId) const;
    void logError(const std::string& message) const;

    std::weak_ptr<SimpleLocationSelector> m_selector;
    int32_t m_mediaType;
    std::shared_ptr<ManifestStream> m_stream;
    std::vector<std::shared_ptr<ManifestServingLocation>> m_servingLocations;
    ServerTable m_servers;
    std::string m_streamKey;
    std::list<std::shared_ptr<IStreamingLocationLevel>> m_levels;
    std::shared_ptr<IStreamingLocationLevel> m_currentLevel;
    bool m_suppressFailoverReport = true;
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    std::shared_ptr<IAseConfigParameter> m_config;
    bool m_multiCdnSelector = false;
    uint32_t m_cacheSelectionAlgorithmFlavor = 0;
    uint32_t m_seenLocationChangeCount = 0;
    int32_t m_lastError = 0;
    int32_t m_lastHttpStatus = 200;
};

}  // namespace ase
}  // namespace quorvex

#endif
