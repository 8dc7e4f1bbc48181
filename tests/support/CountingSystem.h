#ifndef QUORVEX_TEST_COUNTINGSYSTEM_H
#define QUORVEX_TEST_COUNTINGSYSTEM_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "LinuxSystem.h"

namespace quorvex {
namespace test {

// The Linux device system, counting how often the secure store was written
// (each write replaces the whole sealed map) and made permanent. Header
// only: the includer links the device system.
class CountingSystem : public platform::LinuxSystem {
public:
    using LinuxSystem::LinuxSystem;

    ZVErr storeEncrypted(const StoreMap& map) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.push_back(map);
        }
        ++m_writes;
        return LinuxSystem::storeEncrypted(map);
    }
    void flush() override {
        ++m_flushes;
        LinuxSystem::flush();
    }

    int writes() const { return m_writes; }
    int flushes() const { return m_flushes; }
    // The maps written, in order.
    std::vector<StoreMap> written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    std::atomic<int> m_writes{0};
    std::atomic<int> m_flushes{0};
    mutable std::mutex m_mutex;
    std::vector<StoreMap> m_written;
};

}  // namespace test
}  // namespace quorvex

#endif
