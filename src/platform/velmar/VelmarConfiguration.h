#ifndef QUORVEX_VELMAR_VELMARCONFIGURATION_H
#define QUORVEX_VELMAR_VELMARCONFIGURATION_H

#include <cstdint>
#include <string>

#include "ConfigurationOption.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarApplication;

// The option variables with their defaults.
struct VelmarOptions {
    std::string userName;
    // Handed to the script bridge; shown as a placeholder in every dump.
    std::string userPassword;
    std::string debugFlags;
    int32_t surfaceCacheCapacity = 26214400;
    int32_t surfaceCachePlaybackCapacity = -1;
    int32_t textCacheCapacity = 3145728;
    int32_t textCachePlaybackCapacity = -1;
    int32_t diskCacheCapacity = 0;
    int32_t diskCacheMaxPending = -1;
    int32_t diskCacheMaxWrites = -1;
    int32_t resourceCacheCapacity = 5242880;
    std::string diskCachePath = "zok/velmar";
    int32_t fpsTarget = 60;
    std::string keyRepeatStyle = "PRESS+PRESS+RELEASE";
    int32_t keyRepeatInterval = 500;
    int32_t keyRepeatDelay = 120;
    bool cacheAnimations = false;
    int32_t imageThreads = 3;
    bool linenoise = true;
    bool sendSecureCookies = false;
    bool splashScreen = true;
    bool platformSurfaceDecoders = true;
    int32_t garbageCollectTimeout = 60000;
    // Memory, in MiB, that pages may add to the runtime before the page is
    // ended (0: no budget).
    int32_t scriptMemoryBudget = 512;
    // Seconds a script may run without returning before it is ended (0: no limit).
    int32_t scriptTimeLimit = 30;
    std::string textFontPath = "fonts";
    std::string defaultLocale = "en_US";
    int32_t fontFaceCacheCapacity = 10;
    int32_t fontSpanCacheCapacity = 524288;
};

// The UI engine's options, groups "Velmar Options" and "Velmar Text Engine
// Options". Written only while the options are parsed on the start
// thread; read afterwards.
class VelmarConfiguration {
public:
    static inline VelmarOptions values;

    // The HTTP configuration's groups, then the two groups of the engine.
    static base::ConfigurationOptions getOptions();
    // Names the configuration file "velmar", applies every source and
    // validates; false after a message on standard error.
    static bool parse(int argc, const char* const* argv, const base::ConfigurationOptions& options);
    // The first negative value of the checked ones, or an enabled disk cache
    // without a path, fails with its message; then the secret check.
    static bool validate();
};

// Parses the options and builds the application; null when they are not
// valid. Start thread only.
VelmarApplication* velmarCreateApplication(int& argc, char** argv);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
