#include "MessageRate.h"

#include "TrelkLog.h"

namespace quorvex {
namespace trelk {

bool MessageRate::admit(const std::string& source, bool paired) {
    uint64_t count = 0;
    bool report;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_rate.admit(source, base::SourceRate::Clock::now(), paired)) return true;
        ++m_refusedTotal;
        report = m_refused.add(count);
    }
    if (report)
        trelkLog(40, "Messages refused over their rate (of one client or of all): %llu",
                 static_cast<unsigned long long>(count));
    return false;
}

uint64_t MessageRate::refused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedTotal;
}

}  // namespace trelk
}  // namespace quorvex
