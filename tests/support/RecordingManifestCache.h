#ifndef QUORVEX_TEST_RECORDINGMANIFESTCACHE_H
#define QUORVEX_TEST_RECORDINGMANIFESTCACHE_H

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IManifestCache.h"

namespace quorvex {
namespace test {

// Stands in for the manifest cache: counts what it is asked, answers a
// re-authorisation with the result a test sets and manifest requests with
// scripted answers (each may first act on the handler as a transaction
// would). Header only.
class RecordingManifestCache : public mediacontrol::IManifestCache {
public:
    void clear() override { ++clears; }
    ZVErr reauthorize(std::shared_ptr<zelp::MTicketEntity>& /*ticket*/,
                      const std::shared_ptr<zelp::IZelpHandler>& handler) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++reauthorizations;
        lastHandler = handler;
        return reauthorizeResult;
    }
    void setReauthorizeResult(const ZVErr& result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        reauthorizeResult = result;
    }

    struct Answer {
        ZVErr result;
        std::shared_ptr<ase::Manifest> manifest;
        bool fromCache = false;
        uint64_t ageMs = 0;
        uint64_t durationMs = 0;
        std::function<void(const std::shared_ptr<zelp::IZelpHandler>&)> during;
    };
    static Answer answer(const ZVErr& result, std::shared_ptr<ase::Manifest> manifest = nullptr) {
        Answer a;
        a.result = result;
        a.manifest = std::move(manifest);
        return a;
    }
    struct Request {
        uint32_t movieId = 0;
        int32_t manifestType = 0;
        bool useCache = false;
    };
    // Answers in order; the last one repeats.
    void script(std::vector<Answer> answers) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.assign(answers.begin(), answers.end());
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    ZVErr getManifest(std::shared_ptr<ase::Manifest>& manifest,
                      std::shared_ptr<zelp::MTicketEntity>& /*ticket*/, bool& fromCache, uint64_t& cacheAgeMs,
                      uint64_t& authDurationMs, uint32_t movieId, int32_t /*videoType*/, int32_t manifestType,
                      const std::shared_ptr<zelp::IZelpHandler>& handler, bool useCache) override {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(Request{movieId, manifestType, useCache});
            if (!m_answers.empty()) {
                answer = m_answers.front();
                if (m_answers.size() > 1) m_answers.pop_front();
            }
        }
        if (answer.during) answer.during(handler);
        manifest = answer.manifest;
        fromCache = answer.fromCache;
        cacheAgeMs = answer.ageMs;
        authDurationMs = answer.durationMs;
        return answer.result;
    }
    void setEnabled(bool enabled) override { this->enabled = enabled; }
    void remove(uint32_t movieId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes.push_back("remove " + std::to_string(movieId));
    }
    void schedule(const std::vector<std::pair<uint32_t, IManifestCache::Request>>& elements) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string line = "schedule";
        for (const auto& element : elements)
            line += " " + std::to_string(element.first) + ":" + std::to_string(element.second.movieId);
        m_changes.push_back(line);
    }
    // The removals and prefetch lists asked for, in order.
    std::vector<std::string> changes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }

    std::atomic<bool> enabled{true};
    std::atomic<int> clears{0};
    std::atomic<int> reauthorizations{0};
    std::shared_ptr<zelp::IZelpHandler> lastHandler;

private:
    std::mutex m_mutex;
    ZVErr reauthorizeResult;
    std::deque<Answer> m_answers;
    std::vector<Request> m_requests;
    std::vector<std::string> m_changes;
};

}  // namespace test
}  // namespace quorvex

#endif
