#ifndef TESTS_SUPPORT_JSONLINEHOST_H
#define TESTS_SUPPORT_JSONLINEHOST_H

#include <json/json.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "PeerProcess.h"

namespace quorvex::test {

// A content-manager host (vb-host, nv-host) under test: one JSON command
// per line in, one answer line per command and completion lines
// ({"done": op, ...}) whenever they come.
class JsonLineHost {
public:
    // Starts argv; true once the host said it is ready. A few text lines
    // before its first JSON line (a platform library's banner) are passed
    // over: at most kBannerLines, all within the one time-out (a host whose
    // output ended reads as empty lines).
    bool launch(const std::vector<std::string>& argv) {
        if (!m_process.launch(argv)) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string line;
        for (int read = 0; read <= kBannerLines && line.compare(0, 1, "{") != 0; ++read) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            line = m_process.readLine(static_cast<int>(left.count()));
        }
        return parseJsonLine(line)["ready"].asBool();
    }
    // Sends a command; its answer line (completions that come first wait
    // for done()).
    Json::Value run(const Json::Value& command) { return runLine(jsonText(command)); }
    Json::Value run(const char* command) { return run(parseJsonLine(command)); }
    // The same for a line as it is, a command or not.
    Json::Value runLine(const std::string& text) {
        for (std::string line = m_process.command(text, 30000); !line.empty();
             line = m_process.readLine(30000)) {
            Json::Value value = parseJsonLine(line);
            if (!value.isMember("done")) return value;
            m_completions.push_back(value);
        }
        return Json::Value();
    }
    // The next completion of the operation (null after the time-out).
    Json::Value done(const std::string& op, int timeoutMs = 30000) {
        for (;;) {
            for (auto it = m_completions.begin(); it != m_completions.end(); ++it) {
                if ((*it)["done"].asString() != op) continue;
                Json::Value found = *it;
                m_completions.erase(it);
                return found;
            }
            const std::string line = m_process.readLine(timeoutMs);
            if (line.empty()) return Json::Value();
            m_completions.push_back(parseJsonLine(line));
        }
    }
    // The next completion of any operation, in the order the host wrote
    // them (null after the time-out).
    Json::Value next(int timeoutMs = 30000) {
        if (m_completions.empty()) {
            const std::string line = m_process.readLine(timeoutMs);
            if (line.empty()) return Json::Value();
            m_completions.push_back(parseJsonLine(line));
        }
        Json::Value found = m_completions.front();
        m_completions.pop_front();
        return found;
    }
    // Completions seen but not yet taken.
    size_t pending() const { return m_completions.size(); }
    // Ends input; the host's exit status (LeakSanitizer makes leaks fail it).
    int finish() { return m_process.finish(60000); }
    pid_t pid() const { return m_process.pid(); }

private:
    static constexpr int kBannerLines = 16;

    PeerProcess m_process;
    std::deque<Json::Value> m_completions;
};

}  // namespace quorvex::test

#endif
