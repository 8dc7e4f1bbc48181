#ifndef QUORVEX_ZOKLOG_DOWNLOADREPORTER_H
#define QUORVEX_ZOKLOG_DOWNLOADREPORTER_H

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ITransportReporter.h"
#include "MicroTime.h"

namespace quorvex {

class IZokLib;

namespace zoklog {

// A time in ms since the reporter's start that derives from an engine time
// the engine left unset; what derives from it is left out of the report.
constexpr int64_t UNSET_MS = std::numeric_limits<int64_t>::min();

// One stretch of a download: its duration in ms, then either one negative
// code naming a gap (-1 pause, -2 idle between downloads, -3 waiting for the
// response) or the bytes of each sampling interval.
typedef std::vector<int32_t> TimelineEntry;
typedef std::vector<TimelineEntry> Timeline;

struct ConnectionRecord {
    int32_t id = 0;
    std::string host;
    uint16_t port = 0;
    uint32_t cdnId = 0;
    std::string sourceAddress;
    std::string destinationAddress;
    std::string networkType;
    int32_t dnsTime = 0;
    int64_t startTime = 0;
    int64_t connectTime = 0;
    bool closed = false;
    int64_t closeTime = 0;
    int32_t error = 0;
    int32_t cause = 0;
    bool nameTimeout = false;
    bool failedDownload = false;
};

struct DownloadRecord {
    bool responseTimed = false;
    int64_t requestTime = 0;
    int64_t responseTime = 0;
    int64_t firstByte = 0;
    int64_t lastByte = 0;
    int64_t duration = 0;
    uint32_t headerBytes = 0;
    Timeline timeline;
    std::string serverTcp;
    std::string status;  // "stall", "abort", "reset", "other" or empty
    std::string contentError;
};

struct RedirectRecord {
    bool responseTimed = false;
    int64_t requestTime = 0;
    int64_t responseTime = 0;
    int32_t connectionId = 0;
    std::string location;
};

struct FailureRecord {
    bool responseTimed = false;
    int64_t requestTime = 0;
    int64_t responseTime = 0;
    int32_t connectionId = 0;
    int64_t firstByte = 0;
    int64_t lastByte = 0;
    std::string kind;  // "http", "timeout" or "network"
    int32_t httpStatus = 0;
    std::string networkErrorName;
};

// Everything about one URL since the last report.
struct UrlRecord {
    int32_t cdnId = 0;
    std::string mediaType;
    std::string streamId;
    int32_t interval = 0;
    std::map<int32_t, std::vector<DownloadRecord>> downloads;
    std::vector<RedirectRecord> redirects;
    std::vector<FailureRecord> failures;
};

struct DnsLookup {
    int64_t startTime = 0;
    int32_t ipv6 = 0;
    uint32_t lookupTime = 0;
    std::vector<std::string> names;
    std::vector<net::IpAddressTtlRecord> addresses;
};

struct DnsFailure {
    int64_t startTime = 0;
    int32_t ipv6 = 0;
    uint32_t lookupTime = 0;
    std::string host;
    int32_t error = 0;
};

struct DnsRecord {
    std::vector<DnsLookup> lookups;
    std::vector<DnsFailure> failures;
};

// Gathers, for one playback, what its downloads did on the network: the
// connections, the HTTP attempts grouped by URL and the name look-ups
// grouped by DNS servers, and writes them from time to time as one
// "dlreport" record. Owned by the playback reporter, which calls every
// operation under its own lock; it has no lock of its own. Times are ms
// since the reporter's start. URLs enter it without query or fragment.
class DownloadReporter : public ase::ITransportReporter {
public:
    // startMonoMs: the start on the monotonic clock (base::Time::mono).
    // core gives the network type; it is not owned and may be null.
    DownloadReporter(IZokLib* core, int64_t startMonoMs);

    // The errors-only switch, the minimum gap and data (ms) and the names of
    // the server TCP values, separated by ",".
    void setParameters(bool errorsOnly, int32_t minimumGap, int32_t minimumData,
                       const std::string& tcpinfoFields);
    // Files one HTTP attempt: a download, a redirect or a failure of its URL.
    void addDownload(const ase::HttpAttemptRecord& attempt, const std::string& url, int32_t cdnId,
                     const std::string& streamId, const std::string& mediaType, const std::string& errorName,
                     const std::string& contentError);
    // Writes a "dlreport" record when anything is pending (with force, also
    // for connections that are only open) and forgets what it reported.
    void writeReport(bool force);

    void connectionOpened(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& sourceAddress,
                          const std::string& destinationAddress, int32_t connectMs, int32_t dnsMs) override;
    void connectionFailed(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& sourceAddress,
                          const std::string& destinationAddress, int32_t connectMs, int32_t dnsMs,
                          int32_t errorCode, int32_t causeCode) override;
    void connectionClosed(int32_t connectionId, int32_t value, int32_t errorCode, int32_t status,
                          bool nameTimeout) override;
    void httpAttempt(const ase::HttpAttemptRecord&) override {}
    void bandwidthSample(const ase::BwEntry&) override {}
    void traceRoute(const std::string& destination, const std::vector<ase::RouteHop>& hops) override;
    void dnsLookupCompleted(int32_t ipv6, const std::vector<std::string>& dnsServers, uint32_t lookupMs,
                            const std::vector<std::string>& names,
                            const std::vector<net::IpAddressTtlRecord>& addresses) override;
    void dnsLookupFailed(int32_t ipv6, const std::vector<std::string>& dnsServers, uint32_t lookupMs,
                         const std::string& host, int32_t errorCode) override;
    void networkMonitorState(const base::Variant&) override {}
    void setNetworkBytes(uint32_t) override {}
    void addNetworkBytes(uint32_t) override {}

    // The configured server TCP values read from a server's "name=number;"
    // text, 0 for a name it does not carry; empty when no name is configured
    // or no pair could be read. Reading stops at the first malformed pair.
    std::vector<int64_t> parseServerTcpInfo(const std::string& text) const;
    // Adds a gap or a short stretch to a timeline: values below the minimum
    // gap merge into the last entry where they continue it.
    void appendTimelineEntry(int64_t value, int32_t interval, int32_t code, Timeline& timeline) const;

private:
    typedef std::shared_ptr<ConnectionRecord> Connection;

    // ms since the start; UNSET_MS for an unset engine time.
    int64_t elapsed(const net::MicroTime& time) const;
    Connection makeConnection(const std::string& host, uint16_t port, const std::string& cdnId,
                              const std::string& sourceAddress, const std::string& destinationAddress,
                              int32_t connectMs, int32_t dnsMs);
    Timeline buildTimeline(const ase::HttpAttemptRecord& attempt, const net::MicroTime& cursorStart,
                           int64_t duration, UrlRecord& url) const;
    DnsRecord& dnsRecord(const std::vector<std::string>& dnsServers);

    std::string buildUrlsJson();
    std::string buildConnectionsJson(bool force, int32_t& earliestOpen);
    std::string buildDnsJson();

    IZokLib* const m_core;
    net::MicroTime m_start;
    bool m_errorsOnly = false;
    int32_t m_minimumGap = 0;
    int32_t m_minimumData = 0;
    std::vector<std::string> m_tcpFields;
    std::string m_tcpFieldsJson;
    int32_t m_nextConnectionId = 1;
    std::map<int32_t, Connection> m_open;
    std::vector<Connection> m_finished;
    std::map<std::string, std::shared_ptr<UrlRecord>> m_urls;
    std::map<std::set<std::string>, std::shared_ptr<DnsRecord>> m_dns;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
