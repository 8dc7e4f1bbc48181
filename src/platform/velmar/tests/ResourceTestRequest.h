// A resource request that records how it finished, for tests.
#ifndef QUORVEX_VELMAR_TESTS_RESOURCETESTREQUEST_H
#define QUORVEX_VELMAR_TESTS_RESOURCETESTREQUEST_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ResourceRequest.h"
#include "ResourceResponse.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

class RecordingResourceRequest : public ResourceRequest {
public:
    struct Finish {
        std::shared_ptr<ResourceResponse> response;
        ResourceSource source;
    };
    explicit RecordingResourceRequest(const std::string& url, ResourceType kind = ResourceTypeData)
        : ResourceRequest(url), m_type(kind) {}
    ResourceType type() const override { return m_type; }
    void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishes.push_back({response, source});
        m_condition.notify_all();
    }
    bool waitFinished(size_t count = 1, int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return m_finishes.size() >= count; });
    }
    std::vector<Finish> finishes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishes;
    }
    Finish last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finishes.empty() ? Finish{nullptr, ResourceSourceNone} : m_finishes.back();
    }

private:
    const ResourceType m_type;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Finish> m_finishes;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
