#ifndef QUORVEX_TRELK_TESTS_RECORDINGLISTENER_H
#define QUORVEX_TRELK_TESTS_RECORDINGLISTENER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ITrelk.h"
#include "Variant.h"

namespace quorvex {
namespace trelk {

// Writes every callback of the multi-device core as one line, for tests
// that wait for events raised on the transport's threads.
class RecordingListener : public ITrelk::Listener {
public:
    void stateChanged(int32_t state, const std::string&) override { add("state " + std::to_string(state)); }
    void advertisingStateChanged(int32_t state) override { add("advertising " + std::to_string(state)); }
    void discoveryStateChanged(int32_t state) override { add("discovery " + std::to_string(state)); }
    void deviceFound(const std::string& location, const std::string& serviceType, const std::string& usn,
                     const std::string& friendlyName, const HeaderPairs& headers, bool, bool) override {
        std::string line = "found " + location + " " + serviceType + " " + usn + " " + friendlyName;
        for (const auto& h : headers) line += " " + h.first + "=" + h.second;
        add(line);
    }
    void deviceByeBye(const std::string& serviceType, const std::string& usn) override {
        add("byebye " + serviceType + " " + usn);
    }
    void httpResponse(const std::string& url, int32_t method, int64_t xid, int32_t code,
                      const std::string& headers, const std::string& body) override {
        add("http " + std::to_string(xid) + " " + std::to_string(code) + " " + url + " " +
            std::to_string(method) + "\n" + headers + "\n" + body);
    }
    void incomingMessage(const std::string& url, const base::Variant& headers,
                         const std::string& body) override {
        std::string line = "incoming " + url;
        for (const auto& h : headers.map()) line += " " + h.first + "=" + h.second.string();
        add(line + "\n" + body);
    }
    void webSocketMessage(const base::Variant& headers, const std::string& body) override {
        add("message " + headers["client"].string() + " " + headers["host"].string() + " " +
            headers["subprotocol"].string() + "\n" + body);
    }
    void interfaceChanged(const std::string& previous, const std::string& current, bool connected) override {
        add("interface " + previous + " " + current + " " + (connected ? "1" : "0"));
    }
    void error(int32_t code) override { add("error " + std::to_string(code)); }
    void upnpInitComplete() override { add("upnp up"); }
    void upnpDeinitComplete() override { add("upnp down"); }
    void dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                const std::string& serviceType, const base::Variant& headers,
                                const base::Variant& desc) override {
        add("dial " + url + " " + usn + " " + serviceType + "\n" + headers.toString() + "\n" +
            desc.toString());
    }
    void webSocketConnect(const std::string& host) override { add("connect " + host); }
    void webSocketDisconnect(const std::string& host) override { add("disconnect " + host); }
    void webSocketSent(const std::string& host, int64_t xid) override {
        add("sent " + host + " " + std::to_string(xid));
    }

    // Waits for a line that starts with the prefix; empty after 10 s.
    std::string waitFor(const std::string& prefix, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& line : m_lines)
                if (line.compare(0, prefix.size(), prefix) == 0) return !(found = line).empty();
            return false;
        });
        return found;
    }
    // Waits until count lines have come.
    bool waitCount(size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_lines.size() >= count; });
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

}  // namespace trelk
}  // namespace quorvex

#endif
