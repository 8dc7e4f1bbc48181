#include "DownloadReporter.h"

#include <algorithm>

#include "ErrorNames.h"
#include "IZokLib.h"
#include "Log.h"
#include "LogMsgGen.h"
#include "NumberText.h"
#include "ReportClock.h"
#include "ReportUrl.h"
#include "SystemData.h"
#include "Variant.h"

namespace quorvex {
namespace zoklog {

using base::Variant;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int64_t subtract(int64_t a, int64_t b) {
    return a == UNSET_MS || b == UNSET_MS ? UNSET_MS : a - b;
}
int64_t add(int64_t a, int64_t b) {
    return a == UNSET_MS || b == UNSET_MS ? UNSET_MS : a + b;
}

// Sets the key unless the value derives from an unset time.
void setTime(Variant& map, const char* key, int64_t value) {
    if (value != UNSET_MS) map[key] = static_cast<long long>(value);
}

bool isGapEntry(const TimelineEntry& entry) {
    return entry.size() == 2 && entry[1] < 0;
}

Variant timelineVariant(const Timeline& timeline) {
    Variant trace = Variant::Array();
    for (const TimelineEntry& entry : timeline) {
        Variant values = Variant::Array();
        for (int32_t value : entry) values.array().push_back(static_cast<long long>(value));
        trace.array().push_back(std::move(values));
    }
    return trace;
}

Variant rangeVariant(int64_t first, int64_t last) {
    return Variant::Array{Variant(static_cast<long long>(first)), Variant(static_cast<long long>(last))};
}

std::string arrayText(const Variant& array) {
    return array.size() ? array.toString() : "[]";
}

}  // namespace

// The engine's microsecond clock is the monotonic clock in finer units, so
// the start moves onto it unchanged.
DownloadReporter::DownloadReporter(IZokLib* core, int64_t startMonoMs)
    : m_core(core), m_start(startMonoMs * 1000) {}

int64_t DownloadReporter::elapsed(const net::MicroTime& time) const {
    if (time.isInfinite()) return UNSET_MS;
    return (time - m_start).microseconds() / 1000;
}

void DownloadReporter::setParameters(bool errorsOnly, int32_t minimumGap, int32_t minimumData,
                                     const std::string& tcpinfoFields) {
    m_errorsOnly = errorsOnly;
    m_minimumGap = minimumGap;
    m_minimumData = minimumData;
    m_tcpFields.clear();
    m_tcpFieldsJson.clear();
    size_t start = 0;
    while (start <= tcpinfoFields.size()) {
        size_t end = tcpinfoFields.find(',', start);
        if (end == std::string::npos) end = tcpinfoFields.size();
        size_t word = start;
        while (word < end && isBlank(tcpinfoFields[word])) ++word;
        size_t wordEnd = word;
        while (wordEnd < end && !isBlank(tcpinfoFields[wordEnd])) ++wordEnd;
        if (wordEnd > word) m_tcpFields.push_back(tcpinfoFields.substr(word, wordEnd - word));
        start = end + 1;
    }
    if (!m_tcpFields.empty()) {
        Variant names = Variant::Array();
        for (const std::string& name : m_tcpFields) names.array().push_back(name);
        m_tcpFieldsJson = names.toString();
    }
    base::Log::info(TRACE_PLAYBACK_REPORTER, "DownloadReporter::setParameters(%s,%d,%d,'%s'): %s",
                    errorsOnly ? "true" : "false", minimumGap, minimumData, tcpinfoFields.c_str(),
                    m_tcpFieldsJson.c_str());
}

DownloadReporter::Connection DownloadReporter::makeConnection(const std::string& host, uint16_t port,
                                                              const std::string& cdnId,
                                                              const std::string& sourceAddress,
                                                              const std::string& destinationAddress,
                                                              int32_t connectMs, int32_t dnsMs) {
    auto record = std::make_shared<ConnectionRecord>();
    record->id = m_nextConnectionId++;
    record->host = host;
    record->port = port;
    record->cdnId = base::fromString(cdnId);
    record->sourceAddress = sourceAddress;
    record->destinationAddress = destinationAddress;
    if (m_core) {
        if (std::shared_ptr<config::SystemData> data = m_core->getSystemData())
            record->networkType = data->getNetworkType();
    }
    record->dnsTime = dnsMs;
    record->connectTime = connectMs;
    record->startTime = elapsed(ReportClock::micro()) - dnsMs - connectMs;
    return record;
}

void DownloadReporter::connectionOpened(int32_t connectionId, int32_t, const std::string& host, uint16_t port,
                                        const std::string& cdnId, const std::string& sourceAddress,
                                        const std::string& destinationAddress, int32_t connectMs,
                                        int32_t dnsMs) {
    Connection& slot = m_open[connectionId];
    // A connection the engine never closed is still reported, as open.
    if (slot && !slot->closed) m_finished.push_back(slot);
    slot = makeConnection(host, port, cdnId, sourceAddress, destinationAddress, connectMs, dnsMs);
}

void DownloadReporter::connectionFailed(int32_t, int32_t, const std::string& host, uint16_t port,
                                        const std::string& cdnId, const std::string& sourceAddress,
                                        const std::string& destinationAddress, int32_t connectMs,
                                        int32_t dnsMs, int32_t errorCode, int32_t causeCode) {
    Connection record =
        makeConnection(host, port, cdnId, sourceAddress, destinationAddress, connectMs, dnsMs);
    record->closed = true;
    record->error = errorCode;
    record->cause = causeCode;
    m_finished.push_back(record);
}

void DownloadReporter::connectionClosed(int32_t connectionId, int32_t, int32_t errorCode, int32_t,
                                        bool nameTimeout) {
    auto found = m_open.find(connectionId);
    if (found == m_open.end() || found->second->closed) return;
    ConnectionRecord& record = *found->second;
    record.closed = true;
    record.closeTime = elapsed(ReportClock::micro()) - record.startTime;
    record.error = errorCode;
    record.nameTimeout = nameTimeout;
    m_finished.push_back(found->second);
}

void DownloadReporter::traceRoute(const std::string& destination, const std::vector<ase::RouteHop>& hops) {
    base::Log::info(TRACE_PLAYBACK_REPORTER, "TraceRoute: server: %s.", destination.c_str());
    for (const ase::RouteHop& hop : hops)
        base::Log::info(TRACE_PLAYBACK_REPORTER, "    %u %s %s %u.", hop.number, hop.source.c_str(),
                        hop.address.c_str(), hop.rtt);
}

DnsRecord& DownloadReporter::dnsRecord(const std::vector<std::string>& dnsServers) {
    std::shared_ptr<DnsRecord>& record = m_dns[std::set<std::string>(dnsServers.begin(), dnsServers.end())];
    if (!record) record = std::make_shared<DnsRecord>();
    return *record;
}

void DownloadReporter::dnsLookupCompleted(int32_t ipv6, const std::vector<std::string>& dnsServers,
                                          uint32_t lookupMs, const std::vector<std::string>& names,
                                          const std::vector<net::IpAddressTtlRecord>& addresses) {
    DnsLookup lookup;
    lookup.startTime = elapsed(ReportClock::micro()) - lookupMs;
    lookup.ipv6 = ipv6;
    lookup.lookupTime = lookupMs;
    lookup.names = names;
    lookup.addresses = addresses;
    dnsRecord(dnsServers).lookups.push_back(std::move(lookup));
}

void DownloadReporter::dnsLookupFailed(int32_t ipv6, const std::vector<std::string>& dnsServers,
                                       uint32_t lookupMs, const std::string& host, int32_t errorCode) {
    DnsFailure failure;
    failure.startTime = elapsed(ReportClock::micro()) - lookupMs;
    failure.ipv6 = ipv6;
    failure.lookupTime = lookupMs;
    failure.host = host;
    failure.error = errorCode;
    dnsRecord(dnsServers).failures.push_back(std::move(failure));
}

void DownloadReporter::appendTimelineEntry(int64_t value, int32_t interval, int32_t code,
                                           Timeline& timeline) const {
    if (value < 1) return;
    if (value >= m_minimumGap || timeline.empty()) {
        timeline.push_back({static_cast<int32_t>(value), code});
        return;
    }
    TimelineEntry& last = timeline.back();
    const int32_t lastCode = last[1];
    const bool merge =
        (code == -1 && lastCode >= 0) || code == lastCode || (code == -3 && value < 20 && lastCode >= 0);
    if (!merge) {
        timeline.push_back({static_cast<int32_t>(value), code});
        return;
    }
    last[0] += static_cast<int32_t>(value);
    if (isGapEntry(last)) return;
    // A pause that crossed an interval boundary opens a new, empty interval.
    if (value < last[0] && interval > 0) {
        const uint32_t rest = static_cast<uint32_t>(last[0]) % static_cast<uint32_t>(interval);
        if (value >= rest) last.push_back(0);
    }
}

Timeline DownloadReporter::buildTimeline(const ase::HttpAttemptRecord& attempt,
                                         const net::MicroTime& cursorStart, int64_t duration,
                                         UrlRecord& url) const {
    Timeline timeline;
    if (attempt.throughput.empty()) {
        if (duration != UNSET_MS) timeline.push_back({static_cast<int32_t>(duration), attempt.bodyBytes});
        return timeline;
    }
    if (cursorStart.isInfinite()) return timeline;
    net::MicroTime cursor = cursorStart;
    for (const ase::BwEntry& sample : attempt.throughput) {
        if (url.interval == 0) url.interval = static_cast<int32_t>(sample.intervalMs);
        if (sample.start.isInfinite() || sample.end.isInfinite()) continue;
        if (cursor < sample.start) {
            const int32_t gap = static_cast<int32_t>((sample.start - cursor).microseconds() / 1000);
            appendTimelineEntry(gap, static_cast<int32_t>(sample.intervalMs), -1, timeline);
            cursor = cursor + net::MicroTime(int64_t(gap) * 1000);
        }
        const int32_t stretch = static_cast<int32_t>((sample.end - cursor).microseconds() / 1000);
        TimelineEntry entry{stretch};
        for (uint32_t bytes : sample.bytesPerInterval) entry.push_back(static_cast<int32_t>(bytes));
        if (sample.bytesPerInterval.empty()) entry.push_back(0);
        timeline.push_back(std::move(entry));
        cursor = cursor + net::MicroTime(int64_t(stretch) * 1000);
    }
    return timeline;
}

void DownloadReporter::addDownload(const ase::HttpAttemptRecord& attempt, const std::string&, int32_t cdnId,
                                   const std::string& streamId, const std::string& mediaType,
                                   const std::string&, const std::string& contentError) {
    const int32_t status = attempt.httpStatus;
    const bool incomplete =
        attempt.lastByte >= 1 && attempt.bodyBytes != attempt.lastByte - attempt.firstByte + 1;
    const bool redirect = status >= 300 && status <= 399;
    const bool failed = status < 200 || status > 399 || attempt.aseErrorCode != 0 || incomplete;
    if (m_errorsOnly && !failed && !redirect) return;

    int32_t connectionId = 0;
    auto open = m_open.find(attempt.connectionId);
    if (open != m_open.end()) {
        if (failed) open->second->failedDownload = true;
        connectionId = open->second->id;
    }

    std::shared_ptr<UrlRecord>& slot = m_urls[reportUrl(attempt.url.str())];
    if (!slot) {
        slot = std::make_shared<UrlRecord>();
        slot->cdnId = cdnId;
        slot->mediaType = mediaType;
        slot->streamId = streamId;
    }
    UrlRecord& url = *slot;

    const bool noResponse = attempt.responseTime == net::MicroTime::ZERO;
    const int64_t requestTime = elapsed(attempt.requestTime);
    const int64_t responseTime = noResponse ? requestTime : elapsed(attempt.responseTime);

    if (status < 200 || status > 299) {
        if (redirect) {
            RedirectRecord record;
            record.responseTimed = attempt.responseTimed;
            record.requestTime = requestTime;
            record.responseTime = responseTime;
            record.connectionId = connectionId;
            record.location = reportUrl(attempt.redirectLocation);
            url.redirects.push_back(std::move(record));
            return;
        }
        FailureRecord record;
        record.responseTimed = attempt.responseTimed;
        record.requestTime = requestTime;
        record.responseTime = responseTime;
        record.connectionId = connectionId;
        record.firstByte = attempt.firstByte;
        record.lastByte = attempt.lastByte;
        const int32_t code = attempt.aseErrorCode;
        if (status > 0) {
            record.kind = "http";
            record.httpStatus = status;
        } else {
            record.kind = code == -153 || code == -13 || code == -62 ? "timeout" : "network";
        }
        record.networkErrorName =
            (code == -62 || code == -13) && status <= 0 ? "httptimeout" : aseErrorName(code);
        url.failures.push_back(std::move(record));
        return;
    }

    DownloadRecord record;
    record.responseTimed = attempt.responseTimed;
    record.requestTime = requestTime;
    record.responseTime = responseTime;
    record.firstByte = attempt.firstByte;
    record.lastByte = attempt.lastByte;
    record.duration = subtract(elapsed(attempt.completionTime), responseTime);
    record.headerBytes = attempt.headerBytes;
    record.serverTcp = attempt.serverTcpInfo;
    record.contentError = contentError;
    record.timeline =
        buildTimeline(attempt, noResponse ? attempt.requestTime : attempt.responseTime, record.duration, url);
    switch (attempt.aseErrorCode) {
        case 0:
            record.status = incomplete ? "abort" : "";
            break;
        case -62:
            record.status = "stall";
            break;
        case -61:
            record.status = "abort";
            break;
        case -60:
            record.status = "reset";
            break;
        default:
            record.status = "other";
    }
    url.downloads[connectionId].push_back(std::move(record));
}

std::vector<int64_t> DownloadReporter::parseServerTcpInfo(const std::string& text) const {
    std::vector<int64_t> values;
    if (m_tcpFields.empty() || text.empty()) return values;
    std::map<std::string, int64_t> pairs;
    std::string name;
    size_t at = 0;
    const size_t size = text.size();
    auto isSpace = [](char c) { return base::isCBlank(static_cast<unsigned char>(c)); };
    while (true) {
        while (at < size && isSpace(text[at])) ++at;
        if (at >= size) break;
        const char c = text[at++];
        if (c != '=') {
            name += c;
            continue;
        }
        // A signed decimal number, then ';' at once.
        while (at < size && isSpace(text[at])) ++at;
        bool negative = false;
        if (at < size && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        const size_t digits = at;
        uint64_t magnitude = 0;
        bool overflow = false;
        while (at < size && text[at] >= '0' && text[at] <= '9') {
            const uint64_t digit = static_cast<uint64_t>(text[at++] - '0');
            if (magnitude > (uint64_t(INT64_MAX) + (negative ? 1 : 0) - digit) / 10) overflow = true;
            magnitude = magnitude * 10 + digit;
        }
        if (at == digits || overflow || at >= size || text[at] != ';') break;
        ++at;
        pairs[name] = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        name.clear();
    }
    if (pairs.empty()) return values;
    for (const std::string& field : m_tcpFields) {
        auto found = pairs.find(field);
        values.push_back(found == pairs.end() ? 0 : found->second);
    }
    return values;
}

std::string DownloadReporter::buildUrlsJson() {
    Variant result = Variant::Array();
    for (const auto& item : m_urls) {
        const UrlRecord& url = *item.second;
        Variant object;
        object["url"] = item.first;
        object["cdnid"] = static_cast<long long>(static_cast<uint32_t>(url.cdnId));
        object["dltype"] = url.mediaType;
        object["id"] = url.streamId;
        if (url.interval != 0) object["interval"] = static_cast<long long>(url.interval);

        Variant downloads = Variant::Array();
        for (const auto& connection : url.downloads) {
            const std::vector<DownloadRecord>& list = connection.second;
            for (size_t start = 0; start < list.size();) {
                const DownloadRecord& d0 = list[start];
                std::vector<std::pair<int64_t, int64_t>> ranges{{d0.firstByte, d0.lastByte}};
                Variant headers = Variant::Array{Variant(static_cast<long long>(d0.headerBytes))};
                std::vector<std::vector<int64_t>> serverTcp{parseServerTcpInfo(d0.serverTcp)};
                Timeline timeline = d0.timeline;
                int64_t end = add(d0.responseTime, d0.duration);
                int64_t total = d0.duration;
                std::string status = d0.status, contentError = d0.contentError;
                size_t next = start + 1;
                for (; next < list.size(); ++next) {
                    const DownloadRecord& n = list[next];
                    if (end == UNSET_MS || n.responseTime == UNSET_MS || n.requestTime == UNSET_MS ||
                        n.duration == UNSET_MS || n.responseTime < end || !status.empty() ||
                        !contentError.empty() || ranges.back().second < 0)
                        break;
                    ranges.emplace_back(n.firstByte, n.lastByte);
                    headers.array().push_back(static_cast<long long>(n.headerBytes));
                    serverTcp.push_back(parseServerTcpInfo(n.serverTcp));
                    if (end < n.requestTime) {
                        const int64_t idle = n.requestTime - end;
                        appendTimelineEntry(idle, url.interval, -2, timeline);
                        total += idle;
                        end = n.requestTime;
                    }
                    const int64_t wait = n.responseTime - end;
                    appendTimelineEntry(wait, url.interval, -3, timeline);
                    for (const TimelineEntry& e : n.timeline) {
                        if (timeline.empty() || e[0] > m_minimumData || e[0] > url.interval) {
                            timeline.push_back(e);
                        } else if (e.back() < 0) {
                            appendTimelineEntry(e[0], url.interval, e.back(), timeline);
                        } else if (isGapEntry(timeline.back())) {
                            timeline.push_back(e);
                        } else {
                            TimelineEntry& last = timeline.back();
                            last[0] += e[0];
                            bool split = false;
                            if (e[0] > 0 && e[0] < last[0] && url.interval > 0) {
                                const uint32_t rest =
                                    static_cast<uint32_t>(last[0]) % static_cast<uint32_t>(url.interval);
                                if (static_cast<uint32_t>(e[0]) >= rest) {
                                    const int32_t part =
                                        static_cast<int32_t>(int64_t(rest) * e.back() / e[0]);
                                    last.back() += e.back() - part;
                                    last.push_back(part);
                                    split = true;
                                }
                            }
                            if (!split) last.back() += e.back();
                        }
                    }
                    status = n.status;
                    contentError = n.contentError;
                    total += wait + n.duration;
                    end += wait + n.duration;
                }

                Variant download;
                download["tcpid"] = static_cast<long long>(connection.first);
                setTime(download, "time", d0.responseTimed ? d0.responseTime : d0.requestTime);
                if (!d0.responseTimed) setTime(download, "tresp", subtract(d0.responseTime, d0.requestTime));
                int64_t first = 0;
                if (ranges.size() >= 2) {
                    first = ranges[0].first;
                    for (const auto& range : ranges) first = std::min(first, range.first);
                    download["first"] = static_cast<long long>(first);
                }
                Variant rangeList = Variant::Array();
                for (const auto& range : ranges)
                    rangeList.array().push_back(rangeVariant(range.first - first, range.second - first));
                download["ranges"] = std::move(rangeList);
                download["headers"] = std::move(headers);
                setTime(download, "dur", total);
                download["trace"] = timelineVariant(timeline);
                bool anyTcp = false;
                for (const auto& values : serverTcp) anyTcp = anyTcp || !values.empty();
                if (anyTcp) {
                    Variant tcp = Variant::Array();
                    for (const auto& values : serverTcp) {
                        Variant list = Variant::Array();
                        for (int64_t value : values) list.array().push_back(static_cast<long long>(value));
                        tcp.array().push_back(std::move(list));
                    }
                    download["servertcp"] = std::move(tcp);
                }
                if (!status.empty()) download["status"] = status;
                if (!contentError.empty()) download["contenterror"] = contentError;
                downloads.array().push_back(std::move(download));
                start = next;
            }
        }

        Variant redirects = Variant::Array();
        for (const RedirectRecord& r : url.redirects) {
            Variant redirect;
            setTime(redirect, "time", r.responseTimed ? r.responseTime : r.requestTime);
            if (!r.responseTimed) setTime(redirect, "tresp", subtract(r.responseTime, r.requestTime));
            redirect["tcpid"] = static_cast<long long>(r.connectionId);
            redirect["location"] = r.location;
            redirects.array().push_back(std::move(redirect));
        }

        Variant failures = Variant::Array();
        for (const FailureRecord& f : url.failures) {
            Variant failure;
            const bool fromResponse = f.responseTimed && f.responseTime != 0;
            setTime(failure, "time", fromResponse ? f.responseTime : f.requestTime);
            if (!f.responseTimed && f.responseTime != 0)
                setTime(failure, "tresp", subtract(f.responseTime, f.requestTime));
            failure["tcpid"] = static_cast<long long>(f.connectionId);
            failure["range"] = rangeVariant(f.firstByte, f.lastByte);
            failure["reason"] = f.kind;
            if (f.httpStatus > 0) failure["httpcode"] = static_cast<long long>(f.httpStatus);
            if (!f.networkErrorName.empty()) failure["nwerr"] = f.networkErrorName;
            failures.array().push_back(std::move(failure));
        }

        if (!downloads.size() && !redirects.size() && !failures.size()) continue;
        if (downloads.size()) object["downloads"] = std::move(downloads);
        if (redirects.size()) object["redirects"] = std::move(redirects);
        if (failures.size()) object["failures"] = std::move(failures);
        result.array().push_back(std::move(object));
    }
    m_urls.clear();
    return arrayText(result);
}

std::string DownloadReporter::buildConnectionsJson(bool force, int32_t& earliestOpen) {
    for (const auto& item : m_open) {
        const Connection& record = item.second;
        if (record->closed) continue;
        if (earliestOpen == -1 || record->startTime < earliestOpen)
            earliestOpen = static_cast<int32_t>(record->startTime);
        if (force) m_finished.push_back(record);
    }
    Variant result = Variant::Array();
    for (const Connection& record : m_finished) {
        if (m_errorsOnly && record->error == 0 && !record->failedDownload) continue;
        Variant object;
        object["id"] = static_cast<long long>(record->id);
        object["dest"] = record->destinationAddress;
        object["time"] = static_cast<long long>(record->startTime);
        object["host"] = record->host;
        object["cdnid"] = static_cast<long long>(record->cdnId);
        if (record->port != 80) object["port"] = static_cast<long long>(record->port);
        if (!record->sourceAddress.empty()) object["src"] = record->sourceAddress;
        if (!record->networkType.empty()) object["network"] = record->networkType;
        if (record->dnsTime > 0) object["tdns"] = static_cast<long long>(record->dnsTime);
        if (record->connectTime > 0) object["tconn"] = static_cast<long long>(record->connectTime);
        if (record->closed) object["tclose"] = static_cast<long long>(record->closeTime);
        if (record->error != 0)
            object["reason"] = (record->error == -62 || record->error == -13) && !record->nameTimeout
                                   ? std::string("httptimeout")
                                   : aseErrorName(record->error);
        if (record->cause != 0) object["cause"] = static_cast<long long>(record->cause);
        result.array().push_back(std::move(object));
    }
    m_finished.clear();
    return arrayText(result);
}

std::string DownloadReporter::buildDnsJson() {
    Variant result = Variant::Array();
    for (const auto& item : m_dns) {
        Variant lookups = Variant::Array();
        for (const DnsLookup& l : item.second->lookups) {
            Variant lookup;
            lookup["time"] = static_cast<long long>(l.startTime);
            lookup["type"] = l.ipv6 != 0 ? "AAAA" : "A";
            lookup["tdns"] = static_cast<long long>(l.lookupTime);
            Variant names = Variant::Array();
            for (const std::string& name : l.names) names.array().push_back(name);
            lookup["cnames"] = std::move(names);
            Variant ips = Variant::Array();
            for (const net::IpAddressTtlRecord& address : l.addresses)
                ips.array().push_back(Variant::StringMap{{"ip", address.address},
                                                         {"ttl", static_cast<long long>(address.ttl)}});
            lookup["ips"] = std::move(ips);
            lookups.array().push_back(std::move(lookup));
        }
        Variant failures = Variant::Array();
        for (const DnsFailure& f : item.second->failures) {
            Variant failure;
            failure["time"] = static_cast<long long>(f.startTime);
            failure["type"] = f.ipv6 != 0 ? "AAAA" : "A";
            failure["tdns"] = static_cast<long long>(f.lookupTime);
            failure["host"] = f.host;
            failure["error"] = dnsErrorName(f.error);
            failures.array().push_back(std::move(failure));
        }
        if (!lookups.size() && !failures.size()) continue;
        Variant object;
        Variant servers = Variant::Array();
        for (const std::string& server : item.first) servers.array().push_back(server);
        object["servers"] = std::move(servers);
        if (lookups.size()) object["lookups"] = std::move(lookups);
        if (failures.size()) object["failures"] = std::move(failures);
        result.array().push_back(std::move(object));
    }
    m_dns.clear();
    return result.size() ? result.toString() : std::string();
}

void DownloadReporter::writeReport(bool force) {
    const bool pending =
        !m_finished.empty() || (force && !m_open.empty()) || !m_urls.empty() || !m_dns.empty();
    if (!pending) return;
    int32_t earliestOpen = -1;
    const std::string urls = buildUrlsJson();
    const std::string connections = buildConnectionsJson(force, earliestOpen);
    const std::string dns = buildDnsJson();
    logDlReport(earliestOpen, urls, connections, dns, m_tcpFieldsJson);
    // Closed connections have been reported; only open ones stay.
    for (auto it = m_open.begin(); it != m_open.end();)
        it = it->second->closed ? m_open.erase(it) : std::next(it);
}

}  // namespace zoklog
}  // namespace quorvex
