#ifndef QUORVEX_TESTS_RECORDINGTRANSPORTREPORTER_H
#define QUORVEX_TESTS_RECORDINGTRANSPORTREPORTER_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ITransportReporter.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// Counts the streaming engine's transport reports by name and keeps the
// network monitor's states and the bytes received; safe to read while the
// engine's threads report.
class RecordingTransportReporter : public ase::ITransportReporter {
public:
    void connectionOpened(int32_t, int32_t, const std::string&, uint16_t, const std::string&,
                          const std::string&, const std::string&, int32_t, int32_t) override {
        count("connectionOpened");
    }
    void connectionFailed(int32_t, int32_t, const std::string&, uint16_t, const std::string&,
                          const std::string&, const std::string&, int32_t, int32_t, int32_t errorCode,
                          int32_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts["connectionFailed"];
        m_failures.push_back(errorCode);
    }
    void connectionClosed(int32_t, int32_t, int32_t, int32_t, bool) override { count("connectionClosed"); }
    void httpAttempt(const ase::HttpAttemptRecord&) override { count("httpAttempt"); }
    void bandwidthSample(const ase::BwEntry&) override { count("bandwidthSample"); }
    void traceRoute(const std::string&, const std::vector<ase::RouteHop>&) override { count("traceRoute"); }
    void dnsLookupCompleted(int32_t, const std::vector<std::string>&, uint32_t,
                            const std::vector<std::string>&,
                            const std::vector<net::IpAddressTtlRecord>&) override {
        count("dnsLookupCompleted");
    }
    void dnsLookupFailed(int32_t, const std::vector<std::string>&, uint32_t, const std::string&,
                         int32_t) override {
        count("dnsLookupFailed");
    }
    void networkMonitorState(const base::Variant& state) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts["networkMonitorState"];
        m_states.push_back(state);
    }
    void setNetworkBytes(uint32_t bytes) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes = bytes;
    }
    void addNetworkBytes(uint32_t bytes) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bytes += bytes;
    }

    int counted(const std::string& name) const {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_counts.find(name);
        return found == m_counts.end() ? 0 : found->second;
    }
    std::vector<base::Variant> states() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_states;
    }
    std::vector<int32_t> connectionFailures() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failures;
    }
    uint64_t bytes() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bytes;
    }

private:
    void count(const char* name) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[name];
    }
    mutable std::mutex m_lock;
    std::map<std::string, int> m_counts;
    std::vector<base::Variant> m_states;
    std::vector<int32_t> m_failures;
    uint64_t m_bytes = 0;
};

}  // namespace test
}  // namespace quorvex

#endif
