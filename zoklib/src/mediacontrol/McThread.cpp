#include "McThread.h"

namespace quorvex {
namespace mediacontrol {

McThread::McThread(base::ThreadConfig& config)
    : base::Thread(&config, std::string()), m_mutex(MutexRank_McThread, config.getName().c_str()) {}

McThread::~McThread() = default;

void McThread::start() {
    m_running.store(true, std::memory_order_release);
    Start();
    WaitRunning();
}

void McThread::stop() {
    m_running.store(false, std::memory_order_release);
    base::ScopedMutex lock(m_mutex);
    m_condition.signal();
}

}  // namespace mediacontrol
}  // namespace quorvex
