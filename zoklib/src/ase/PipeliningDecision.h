#ifndef QUORVEX_ASE_PIPELININGDECISION_H
#define QUORVEX_ASE_PIPELININGDECISION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HttpPipeliningSupportDetector.h"
#include "IAseConfigParameter.h"
#include "IConnectionConfiguration.h"
#include "IPersistentStore.h"
#include "IStreamingReporter.h"
#include "Manifest.h"

namespace quorvex {
namespace ase {

// Whether a session may pipeline its HTTP requests. The answer is kept in
// the persistent store as "F:S" (F 1 works, 0 does not; S the decision's
// time in seconds of the server-corrected wall clock, so that the record
// ages across reboots) and renewed by probing the media servers once it is
// older than its interval. Too many failed playbacks in a row keep
// pipelining off without a probe. Runs on the thread that opens the
// presentation; abort may come from any other.
class PipeliningDecision {
public:
    typedef std::vector<std::shared_ptr<const ManifestUrl>> UrlList;

    // Each probe's time-out.
    static constexpr int64_t kProbeTimeoutUs = 30000000;

    PipeliningDecision(const std::shared_ptr<IAseConfigParameter>& config,
                       const std::shared_ptr<IPersistentStore>& store,
                       const std::shared_ptr<IConnectionConfiguration>& connectionConfiguration,
                       const std::shared_ptr<IStreamingReporter>& reporter);

    // Decides from the record or, when it is missing, stale, from the
    // future or unreadable, by probing urls (the first stream's of the
    // current manifest); tells the connection configuration and, when off,
    // the reporter; rewrites the record. 0, or the probe's failure (then
    // pipelining is off).
    int decide(const UrlList& urls);
    // The first track's first stream's URLs of a manifest; empty when it has none.
    static UrlList probeUrls(const Manifest& manifest);
    // Probes the first two URLs (the first twice when alone): one server
    // that works is enough, one that does not turns pipelining off, and so
    // do two undecided ones. 0, or the detector's failure.
    int runDetection(const UrlList& urls, bool& supported);
    void storeRecord(int32_t flag, uint64_t nowSeconds);
    // From any thread: ends a running probe (it then fails with -14, and
    // the record stays as it was: an aborted probe decided nothing).
    int abort() { return m_detector.abort(); }
    // The probe ends by this point of the monotonic clock at the latest,
    // its unfinished tests undecided. Set before decide.
    void setDeadline(const net::MicroTime& deadline) { m_deadline = deadline; }

    // "F:S" read; false for any other text.
    static bool parseRecord(const std::string& text, int64_t& flag, uint64_t& seconds);
    // Seconds of the server-corrected wall clock.
    static uint64_t nowSeconds();

    uint32_t refreshInterval() const { return m_refreshInterval; }
    uint32_t retryInterval() const { return m_retryInterval; }
    uint32_t maxFailures() const { return m_maxFailures; }

    // The detector's answer to an abort.
    static constexpr int ABORTED = -14;

private:
    // Tells the connection configuration and the reporter; rewrites the
    // record unless the decision was cut short.
    void conclude(bool supported, uint64_t now, bool keepRecord = false);

    std::shared_ptr<IPersistentStore> m_store;
    std::shared_ptr<IConnectionConfiguration> m_connectionConfiguration;
    std::shared_ptr<IStreamingReporter> m_reporter;
    HttpPipeliningSupportDetector m_detector;
    net::MicroTime m_deadline = net::MicroTime::INFINITE;
    uint32_t m_retryInterval = 604800;
    uint32_t m_refreshInterval = 86400;
    uint32_t m_maxFailures = 3;
};

}  // namespace ase
}  // namespace quorvex

#endif
