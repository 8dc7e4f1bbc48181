#include "AseTraceAreas.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "AseConfig.h"
#include "Log.h"

namespace quorvex {
namespace ase {

namespace {

// Switches of the engine components whose source registers none itself.
// Names are those the configuration's "logger.<name>" keys use.
const char* const ENGINE_LOGGERS[] = {
    "SimpleConnectionConfiguration",
    "ConnectionConfigurationLog",
    "LocationSetMonitorLog",
    "SimpleLocationSetMonitorLog",
    "HttpRequestManager",
    "MediaPresentationLog",
    "MediaRequestTask",
    "ScorTrackDownloader2",
    "McplTrackDownloader2",
    "MsplTrackDownloader2",
    "HttpAttempt",
    "MediaFragmentLog",
    "MediaStreamLog",
    "ByteRangeDownloader",
    "ByteRangeDownloaderStates",
    "BaseTrackDownloader",
};
bool s_enabled[sizeof(ENGINE_LOGGERS) / sizeof(ENGINE_LOGGERS[0])];

struct Registration {
    Registration() { registerEngineLoggers(); }
} s_registration;

}  // namespace

void registerEngineLoggers() {
    static bool done = false;
    if (done) return;
    done = true;
    for (size_t i = 0; i < sizeof(ENGINE_LOGGERS) / sizeof(ENGINE_LOGGERS[0]); ++i) {
        s_enabled[i] = true;
        configLoggerList().emplace_back(ENGINE_LOGGERS[i], &s_enabled[i]);
    }
}

void logEngineError(const char* logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    base::Log::error(TRACE_STREAMINGMANAGER, "%s: %s", logger, text.c_str());
}

}  // namespace ase
}  // namespace quorvex
