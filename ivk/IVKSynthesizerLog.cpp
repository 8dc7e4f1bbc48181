#include "IVKSynthesizerLog.h"

#include <fluidsynth.h>

#include "IVKLog.h"

namespace {

const char* const kLevelNames[IVKSynthesizerLog::kLevels] = {"panic", "error", "warning", "information",
                                                             "debug"};
const int kLogLevels[IVKSynthesizerLog::kLevels] = {IVK_LOG_ERROR, IVK_LOG_ERROR, IVK_LOG_WARNING,
                                                    IVK_LOG_INFO, IVK_LOG_DEBUG};

void LogMessage(int level, const char* message, void* data) {
    static_cast<IVKSynthesizerLog*>(data)->Message(level, message);
}

size_t LevelIndex(int level) {
    return level >= 0 && static_cast<size_t>(level) < IVKSynthesizerLog::kLevels
               ? static_cast<size_t>(level)
               : IVKSynthesizerLog::kLevels - 1;
}

}  // namespace

void IVKSynthesizerLog::Install() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, LogMessage, this);
}

void IVKSynthesizerLog::Uninstall() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, fluid_default_log_function, nullptr);
    std::unique_lock<std::mutex> hold(m_lock);
    m_EndIntervalLocked(Clock::now());
}

void IVKSynthesizerLog::Flush(Clock::time_point now) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (now - m_since >= kInterval) m_EndIntervalLocked(now);
}

void IVKSynthesizerLog::Message(int level, const char* text, Clock::time_point now) {
    const size_t index = LevelIndex(level);
    std::unique_lock<std::mutex> hold(m_lock);
    if (now - m_since >= kInterval) m_EndIntervalLocked(now);
    Counted& counted = m_levels[index];
    if (counted.written) {
        ++counted.more;
        counted.last.assign(text ? text : "", 0, kMaxTextBytes);
        return;
    }
    counted.written = true;
    IVK_LOG(kLogLevels[index], "synthesizer %s: %.200s", kLevelNames[index], text ? text : "");
}

void IVKSynthesizerLog::m_EndIntervalLocked(Clock::time_point now) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_since).count();
    for (size_t index = 0; index < kLevels; ++index) {
        Counted& counted = m_levels[index];
        if (counted.more)
            IVK_LOG(kLogLevels[index], "synthesizer %s: %lu more in %lld s, the last: %s", kLevelNames[index],
                    counted.more, seconds, counted.last.c_str());
        counted = Counted();
    }
    m_since = now;
}
