#ifndef QUORVEX_TEST_RECORDINGMANIFESTCACHE_H
#define QUORVEX_TEST_RECORDINGMANIFESTCACHE_H

#include <atomic>
#include <memory>
#include <mutex>

#include "IManifestCache.h"

namespace quorvex {
namespace test {

// Stands in for the manifest cache: counts what it is asked and answers a
// re-authorisation with the result a test sets. Header only.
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

    std::atomic<int> clears{0};
    std::atomic<int> reauthorizations{0};
    std::shared_ptr<zelp::IZelpHandler> lastHandler;

private:
    std::mutex m_mutex;
    ZVErr reauthorizeResult;
};

}  // namespace test
}  // namespace quorvex

#endif
