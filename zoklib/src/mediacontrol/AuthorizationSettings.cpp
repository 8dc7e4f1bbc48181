#include "AuthorizationSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// A decimal integer; false when the text has no leading number or it does
// not fit.
bool parseDecimal(const std::string& text, int32_t& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

AuthorizationSettings AuthorizationSettings::fromTexts(const std::string& useManifestCache,
                                                       const std::string& retryCount,
                                                       const std::string& retryDelay) {
    AuthorizationSettings settings;
    settings.useManifestCache = useManifestCache.empty() || useManifestCache == "true" ||
                                useManifestCache == "t" || useManifestCache == "1";
    if (!retryCount.empty() && !parseDecimal(retryCount, settings.retryCount)) {
        base::Log::warn(TRACE_MEDIACONTROL, "zelpNetworkRetryCount \"%s\" is not a number, using %d",
                        retryCount.c_str(), 2);
        settings.retryCount = 2;
    }
    if (settings.retryCount < 1) settings.retryCount = 1;
    if (!retryDelay.empty() && !parseDecimal(retryDelay, settings.retryDelaySeconds))
        settings.retryDelaySeconds = 0;
    if (settings.retryDelaySeconds < 0) settings.retryDelaySeconds = 0;
    return settings;
}

}  // namespace mediacontrol
}  // namespace quorvex
