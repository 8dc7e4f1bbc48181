#ifndef QUORVEX_ASE_SINGLESTREAMINGLOCATIONSET_H
#define QUORVEX_ASE_SINGLESTREAMINGLOCATIONSET_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IAseConfigParameter.h"
#include "IStreamingLocationSet.h"

namespace quorvex {
namespace ase {

class ServingStream;

// Per CDN type settings read from "cdnconfig".
struct CdnParam {
    int32_t connectionFailureThreshold = 3;
    int32_t httpConnectTimeout = 8000;
    int32_t httpStallTimeout = 8000;
};
typedef std::map<std::string, std::shared_ptr<CdnParam>> CdnParamTable;

// Status of a location set, a URL or a level's failed states.
enum LocationStatus : int32_t {
    LOCATION_UNUSED = 0,
    LOCATION_USABLE = 2,
    LOCATION_FAILED = 4,
    LOCATION_PERMANENTLY_FAILED = 5,
};

inline bool isFailedStatus(int32_t status) {
    return status == LOCATION_FAILED || status == LOCATION_PERMANENTLY_FAILED;
}

// The index to move to from a failed `current` among n entries: the next
// one after it (cyclically) that has not failed, else the first of status
// 4 met on the way, else the one after `current`.
template <typename StatusOf>
uint32_t nextUsableEntry(uint32_t current, uint32_t n, StatusOf statusOf) {
    const uint32_t start = (current + 1) % n;
    int64_t firstFailed = -1;
    for (uint32_t i = start; i != current; i = (i + 1) % n) {
        const int32_t status = statusOf(i);
        if (!isFailedStatus(status)) return i;
        if (status == LOCATION_FAILED && firstFailed < 0) firstFailed = i;
    }
    return firstFailed >= 0 ? static_cast<uint32_t>(firstFailed) : start;
}

// One URL of a location set with its failure state.
struct ServingUrl {
    ServingUrl(const std::shared_ptr<const ManifestUrl>& url, const std::shared_ptr<CdnParam>& cdnParam,
               const std::shared_ptr<IAseConfigParameter>& config);

    void recordFailure(int32_t error, int32_t detail, int32_t kind);
    void markPermanentlyFailed() { status = LOCATION_PERMANENTLY_FAILED; }
    void clearFailures() { consecutiveFailures = 0; }
    // A permanently failed URL stays failed.
    void reset();

    // Error codes of the downloads that no retry can mend.
    static bool isPermanentError(int32_t error);

    int32_t status = LOCATION_USABLE;
    std::shared_ptr<IAseConfigParameter> config;
    std::shared_ptr<const ManifestUrl> url;
    std::string text;
    uint32_t failureCount = 0;
    uint32_t consecutiveFailures = 0;
    uint32_t failureThreshold = 3;
};

// A location set of exactly one serving location. The serving stream it
// belongs to hears of its successes, errors and failed status.
class SingleStreamingLocationSet : public IStreamingLocationSet {
public:
    // `urls` is not empty; `stream` exists while the set is built.
    SingleStreamingLocationSet(const std::shared_ptr<ServingStream>& stream, const CdnParamTable& cdnParams,
                               const std::vector<std::shared_ptr<const ManifestUrl>>& urls,
                               const std::shared_ptr<ManifestServingLocation>& servingLocation,
                               const std::shared_ptr<ILocationSetMonitor>& monitor,
                               const std::shared_ptr<IAseConfigParameter>& config);

    const std::string& key() const override { return m_key; }
    std::shared_ptr<ILocationSetMonitor> monitor() const override { return m_monitor; }
    std::string streamKey() const override { return m_streamKey; }
    int32_t downloadSucceeded(const std::shared_ptr<const ManifestUrl>& url) override;
    int32_t currentServers(std::list<std::shared_ptr<const ManifestUrl>>& out) override;
    uint32_t currentServerId() const override;
    int32_t downloadFailed(const std::shared_ptr<const ManifestUrl>& url, int32_t error, int32_t detail,
                           int32_t kind, bool flag) override;
    int32_t urlRejected(const std::shared_ptr<const ManifestUrl>& url, int32_t unused,
                        int32_t statusCode) override;
    bool sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const override;

    // The status after taking over the selector's failed mark of the location.
    int32_t status();
    uint32_t weight() const { return m_weight; }
    uint32_t rank() const { return m_locationRank; }
    // Revives a failed (not a permanently failed) set and its URLs.
    void resetFailures();

private:
    bool matches(const std::shared_ptr<const ManifestUrl>& url) const;
    void refreshStatus();
    uint32_t nextUrlIndex();

    std::weak_ptr<ServingStream> m_stream;
    CdnParamTable m_cdnParams;
    std::string m_key;
    std::string m_streamKey;
    uint32_t m_locationRank;
    uint32_t m_weight;
    int32_t m_status = LOCATION_UNUSED;
    std::shared_ptr<ILocationSetMonitor> m_monitor;
    std::shared_ptr<IAseConfigParameter> m_config;
    uint32_t m_currentUrl = 0;
    std::vector<std::shared_ptr<ServingUrl>> m_urls;
    bool m_failuresReset = false;
};

}  // namespace ase
}  // namespace quorvex

#endif
