// A network request that records its completions for tests.
#ifndef QUORVEX_VELMAR_TESTS_NETWORKTESTREQUEST_H
#define QUORVEX_VELMAR_TESTS_NETWORKTESTREQUEST_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "NetworkRequest.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class RecordingRequest : public NetworkRequest {
public:
    struct Completion {
        int32_t networkError;
        int32_t status;
        int32_t errorCode;
        int32_t source;
        std::string body;
        net::HttpHeaderList headers;
    };

    RecordingRequest(const std::string& url, uint32_t flags = 0, int32_t operation = Get)
        : NetworkRequest(url, base::DataBuffer(), operation, flags) {}

    void finished(int32_t networkError, int32_t status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_completions.push_back(
            {networkError, status, errorCode, source, responseBody.toString(), responseHeaders});
        m_condition.notify_all();
    }

    // Waits until the request finished count times; false after the time-out.
    bool waitFinished(size_t count = 1, int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return m_completions.size() >= count; });
    }
    std::vector<Completion> completions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }
    Completion last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions.empty() ? Completion{-1, -1, -1, -1, "", {}} : m_completions.back();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Completion> m_completions;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
