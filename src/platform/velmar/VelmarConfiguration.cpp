#include "VelmarConfiguration.h"

#include <cstdio>
#include <vector>

#include "Configuration.h"
#include "HTTPConfiguration.h"
#include "Resources.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// The built-in configuration file: every value at its default. A file
// "velmar" in the data folder, -x or ZV_CONFIG_FILE take its place.
const char kDefaultConfiguration[] = "<config_root></config_root>";

}  // namespace

base::ConfigurationOptions VelmarConfiguration::getOptions() {
    using O = base::ConfigurationOption;
    VelmarOptions& v = values;
    base::ConfigurationOptions options = HTTPConfiguration::getOptions();
    const base::ConfigurationOptions own = {
        O(0, nullptr, 0, nullptr, "Velmar Options"),
        O(0, "user-name", O::String, &v.userName, "Login username."),
        O(0, "user-password", O::String | O::Secret, &v.userPassword, "Login password."),
        O(0, "debug-flags", O::String, &v.debugFlags, "Debug flags for velmar rendering"),
        O(0, "surface-cache-capacity", O::Integer, &v.surfaceCacheCapacity, "Surface cache capacity."),
        O(0, "surface-cache-playback-capacity", O::Integer, &v.surfaceCachePlaybackCapacity,
          "Surface cache capacity during playback."),
        O(0, "text-cache-capacity", O::Integer, &v.textCacheCapacity, "Text cache capacity."),
        O(0, "text-cache-playback-capacity", O::Integer, &v.textCachePlaybackCapacity,
          "Text cache capacity during playback."),
        O(0, "disk-cache-capacity", O::Integer, &v.diskCacheCapacity, "Disk cache capacity."),
        O(0, "disk-cache-max-pending", O::Integer, &v.diskCacheMaxPending, "Disk cache pending capacity."),
        O(0, "disk-cache-max-writes", O::Integer, &v.diskCacheMaxWrites, "Disk cache max writes."),
        O(0, "resource-cache-capacity", O::Integer, &v.resourceCacheCapacity, "Resource cache capacity"),
        O(0, "disk-cache-path", O::String | O::Location | O::VarRelative, &v.diskCachePath,
          "Disk cache path."),
        O(0, "fps-target", O::Integer, &v.fpsTarget, "FPS target rate."),
        O(0, "key-repeat-style", O::String, &v.keyRepeatStyle, "Style for key repeats."),
        O(0, "key-repeat-interval", O::Integer, &v.keyRepeatInterval, "Interval for key repeats."),
        O(0, "key-repeat-delay", O::Integer, &v.keyRepeatDelay, "Delay before entering key repeat."),
        O(0, "cache-animations", O::Switch, &v.cacheAnimations,
          "Whether to cache animating widgets as rendered."),
        O(0, "image-threads", O::Integer, &v.imageThreads, "Number of threads used for image loading."),
        O(0, "no-linenoise", O::Switch | O::Inverted, &v.linenoise,
          "Disable linenoise (readline-emulation)."),
        O('K', "send-secure-cookies", O::Switch, &v.sendSecureCookies,
          "Send secure cookies over non-secure connections."),
        O(0, "no-splash-screen", O::Switch | O::Inverted, &v.splashScreen, "Don't show splash screen."),
        O(0, "no-platform-surface-decoders", O::Switch | O::Inverted, &v.platformSurfaceDecoders,
          "Disable platform surface decoders."),
        O(0, "garbage-collect-timeout", O::Integer, &v.garbageCollectTimeout,
          "Timeout for JS garbage collect (in ms)."),
        O(0, "script-memory-budget", O::Integer, &v.scriptMemoryBudget,
          "Memory (in MiB) pages may add to the runtime before the page is ended; 0 for none."),
        O(0, "script-time-limit", O::Integer, &v.scriptTimeLimit,
          "Seconds a script may run without returning before it is ended; 0 for none."),
        O(0, nullptr, 0, nullptr, "Velmar Text Engine Options"),
        O(0, "text-font-path", O::String | O::Location | O::DataRelative, &v.textFontPath, "Font directory"),
        O(0, "default-locale", O::String, &v.defaultLocale, "Default locale"),
        O(0, "font-face-cache-capacity", O::Integer, &v.fontFaceCacheCapacity, "Font face cache capacity"),
        O(0, "font-span-cache-capacity", O::Integer, &v.fontSpanCacheCapacity, "Font span cache capacity"),
    };
    options.insert(options.end(), own.begin(), own.end());
    return options;
}

bool VelmarConfiguration::parse(int argc, const char* const* argv,
                                const base::ConfigurationOptions& options) {
    base::Configuration::configFile = "velmar";
    if (!base::resources::find("etc/conf/velmar.xml")) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(kDefaultConfiguration);
        base::resources::add("etc/conf/velmar.xml", "velmar", bytes,
                             bytes + sizeof kDefaultConfiguration - 1);
    }
    if (!HTTPConfiguration::init(argc, argv, options)) return false;
    if (!validate()) {
        std::fputs("Invalid Velmar Configuration!\n", stderr);
        return false;
    }
    return true;
}

bool VelmarConfiguration::validate() {
    const VelmarOptions& v = values;
    const struct {
        int32_t value;
        const char* name;
    } checks[] = {
        {v.fpsTarget, "--fps-target"},
        {v.keyRepeatDelay, "--key-auto-repeat-delay"},
        {v.keyRepeatInterval, "--key-auto-repeat-interval"},
        {v.diskCacheCapacity, "--disk-cache-capacity"},
        {v.imageThreads, "--image-threads"},
        {v.resourceCacheCapacity, "--resource-cache-capacity"},
        {v.surfaceCacheCapacity, "--surface-cache-capacity"},
        {v.textCacheCapacity, "--text-cache-capacity"},
        {v.scriptMemoryBudget, "--script-memory-budget"},
        {v.scriptTimeLimit, "--script-time-limit"},
    };
    for (const auto& check : checks) {
        if (check.value < 0) {
            std::fprintf(stderr, "%s must be >= 0! (%d)\n", check.name, check.value);
            return false;
        }
    }
    if (v.diskCacheCapacity != 0 && v.diskCachePath.empty()) {
        std::fputs("Velmar DiskCachePath must not be empty!\n", stderr);
        return false;
    }
    return HTTPConfiguration::checkSecret();
}

VelmarApplication* velmarCreateApplication(int& argc, char** argv) {
    const base::ConfigurationOptions options = VelmarConfiguration::getOptions();
    if (!VelmarConfiguration::parse(argc, argv, options)) return nullptr;
    return new VelmarApplication(argc, argv);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
