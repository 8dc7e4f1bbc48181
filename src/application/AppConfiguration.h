#ifndef QUORVEX_APPLICATION_APPCONFIGURATION_H
#define QUORVEX_APPLICATION_APPCONFIGURATION_H

#include <cstdint>
#include <string>

#include "ConfigurationOption.h"
#include "DataBuffer.h"
#include "Variant.h"

namespace quorvex {

// The option group "Application Options" and the UI address built from it.
// Values are written while the options are parsed on the start thread,
// before the application object exists, and only read afterwards.
class AppConfiguration {
public:
    static base::ConfigurationOptions getOptions();
    // Parses argv, the environment and the configuration file with the given
    // list; false (after "Invalid AppConfiguration!" on standard error when
    // the data directory is missing) when the configuration is unusable.
    static bool init(int argc, const char* const* argv, const base::ConfigurationOptions& options);
    static bool isValid();

    static std::string appVersion();
    static std::string aspectRatio();
    // The address the UI is loaded from (override, boot loader, error page
    // or default boot address).
    static std::string uiUrl(bool useOverride);
    static std::string uiUrlOverride();
    // Appends the parameter text and substitutes the device variables.
    static std::string expandUrl(const std::string& url, const std::string& params);
    // Each %NAME% of the map replaced by its value, in one pass: replaced
    // text is never searched again.
    static std::string substituteVariables(const std::string& text, const base::Variant& variables);
    static base::DataBuffer loadUiCert();

    static bool versionOption(const char* value, std::string* text);
    static bool aspectRatioOption(const char* value, std::string* text);
    // Script evaluation through the bridge ("eval", event 14): only in
    // debug builds, and only when "enable-script-eval" is given.
    static bool scriptEvaluationAllowed();

    // The local-control host of the built-in addresses.
    static inline std::string localControlHost = "localcontrol.zoka";

    static inline std::string uiUrlValue;
    static inline std::string uiUrlParams;
    static inline std::string uiQueryString;
    static inline std::string uiBootUrl;
    static inline std::string uiBootUrlParams;
    static inline std::string uiCert;
    static inline std::string resourcesPath = "resources/";
    static inline int32_t screenWidth = 1920;
    static inline int32_t screenHeight = 1080;
    static inline int32_t uiWidth = 1280;
    static inline int32_t uiHeight = 720;
    static inline int32_t aspectRatioSetting = 0;
    static inline bool showFps = false;
    static inline bool noTrelk = false;
    static inline int32_t version = 0;
    static inline bool updatableTrustStore = true;
    static inline bool urlFilter = true;
    static inline bool crlOcsp = true;
    static inline bool enableScriptEval = false;
};

}  // namespace quorvex

#endif
