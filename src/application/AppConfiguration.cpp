#include "AppConfiguration.h"

#include <cstdio>
#include <cstring>

#include "Application.h"
#include "BuildKind.h"
#include "DeviceOptions.h"
#include "PercentEncoding.h"
#include "TrelkBridge.h"
#include "ZokLib.h"

namespace quorvex {

namespace {

const char* const kSdkVersion = "4.0.64-release-2239055";
using trelk::kTrelkVersion;
const char* const kZokLibVersion = "2013.2.64";

std::string asText(const base::Variant& value) {
    if (value.type() == base::Variant::Type::String) return value.stringValue();
    const base::Variant converted = value.convert(base::Variant::Type::String);
    return converted.type() == base::Variant::Type::String ? converted.stringValue() : std::string();
}

std::string encoded(const base::Variant& value) {
    const std::string text = asText(value);
    return application::velmar::urlEncode(text.c_str(), static_cast<int>(text.size()));
}

base::Variant systemValue(unsigned index) {
    ZokApplication* application = ZokApplication::instance();
    return application ? application->systemValue(index) : base::Variant();
}

std::string localAddress(const char* path) {
    return "http://" + AppConfiguration::localControlHost + path;
}

}  // namespace

base::ConfigurationOptions AppConfiguration::getOptions() {
    using O = base::ConfigurationOption;
    base::ConfigurationOptions options = ZokLib::getOptions();
    const base::ConfigurationOptions deviceOptions = device::getConfigurationOptions();
    options.insert(options.end(), deviceOptions.begin(), deviceOptions.end());
    const base::ConfigurationOptions own = {
        O(0, nullptr, 0, nullptr, "Application Options"),
        O('U', "ui-url", O::String, &uiUrlValue, "Override default UI URL."),
        O(0, "ui-url-params", O::String, &uiUrlParams, nullptr),
        O('Q', "ui-query-string", O::String, &uiQueryString, "Arguments passed to the UI url."),
        O(0, "ui-boot-url", O::String, &uiBootUrl, "Override UI boot loader URL."),
        O(0, "ui-boot-url-params", O::String, &uiBootUrlParams, nullptr),
        O('c', "ui-cert", O::String | O::Location, &uiCert, "Override location of UI CA file."),
        O('R', "resources-path", O::String | O::Location | O::DataRelative, &resourcesPath,
          "Path to find UI resources in."),
        O(0, "screen-width", O::Integer, &screenWidth,
          "Represents the output width of the screen to be rendered to."),
        O(0, "screen-height", O::Integer, &screenHeight,
          "Represents the output height of the screen to be rendered to."),
        O(0, "ui-width", O::Integer, &uiWidth, "Represents the input width of the UI to be rendered from."),
        O(0, "ui-height", O::Integer, &uiHeight,
          "Represents the input height of the UI to be rendered from."),
        O(0, "ui-aspect-ratio", O::Callback, &aspectRatioOption,
          "Represents the input aspect ratio of the UI to be rendered from."),
        O('f', "show-fps", O::Switch, &showFps, "Show FPS counter."),
        O(0, "no-trelk", O::Switch, &noTrelk, "Disable TRELK."),
        O('v', "version", O::Callback, &versionOption, nullptr),
        O('u', "disable-updated-truststore", O::Switch | O::Inverted, &updatableTrustStore,
          "Disable the updatable truststore."),
        O('X', "disable-url-filter", O::Switch | O::Inverted, &urlFilter,
          "Disable the URL filter that requires secure connections."),
        O('O', "disable-crl-ocsp", O::Switch | O::Inverted, &crlOcsp, "Disable the CertStatus checks."),
        O(0, "enable-script-eval", O::Switch, &enableScriptEval,
          "Let the bridge evaluate script text in the UI (debug builds only)."),
    };
    options.insert(options.end(), own.begin(), own.end());
    const base::ConfigurationOptions trelkOptions = trelk::getConfigurationOptions();
    options.insert(options.end(), trelkOptions.begin(), trelkOptions.end());
    return options;
}

bool AppConfiguration::init(int argc, const char* const* argv, const base::ConfigurationOptions& options) {
    if (!ZokLib::checkConfiguration(argc, argv, options)) return false;
    if (!isValid()) {
        std::fputs("Invalid AppConfiguration!\n", stderr);
        return false;
    }
    return true;
}

bool AppConfiguration::isValid() {
    return IZokLib::checkDataPath();
}

std::string AppConfiguration::appVersion() {
    switch (version) {
        case 1:
            return "3.0.0";
        case 2:
            return "3.1.0";
        default:
            return kZokLibVersion;
    }
}

std::string AppConfiguration::aspectRatio() {
    if (aspectRatioSetting == 1) return "16_9";
    if (aspectRatioSetting == 2) return "4_3";
    if (uiHeight == 0) return "16_9";
    const float ratio = static_cast<float>(uiWidth) / static_cast<float>(uiHeight);
    return ratio < 1.54f ? "4_3" : "16_9";
}

std::string AppConfiguration::uiUrl(bool useOverride) {
    if (useOverride) {
        const std::string address = uiUrlOverride();
        if (!address.empty()) return address;
    }
    std::string address;
    auto* application = dynamic_cast<application::Application*>(ZokApplication::instance());
    if (application && application->hasZeq())
        address =
            uiBootUrl.empty() ? localAddress("/html/error.html") : expandUrl(uiBootUrl, uiBootUrlParams);
    return address.empty() ? localAddress("/uiboot/") : address;
}

std::string AppConfiguration::uiUrlOverride() {
    return uiUrlValue.empty() ? std::string() : expandUrl(uiUrlValue, uiUrlParams);
}

std::string AppConfiguration::expandUrl(const std::string& url, const std::string& params) {
    std::string text = url;
    if (!params.empty()) text += (text.find('?') == std::string::npos ? "?" : "&") + params;
    base::Variant variables;
    variables["ESN"] = encoded(systemValue(ZokApplication::ESN));
    variables["ESN_PREFIX"] = encoded(systemValue(ZokApplication::ESN_PREFIX));
    variables["SDK_VERSION"] = kSdkVersion;
    variables["TRELKLIB_VERSION"] = kTrelkVersion;
    variables["ZOKLIB_VERSION"] = kZokLibVersion;
    variables["ZOKAPP_VERSION"] = encoded(appVersion());
    variables["SOFTWARE_VERSION"] = encoded(systemValue(ZokApplication::SOFTWARE_VERSION));
    variables["CERTIFICATION_VERSION"] = encoded(systemValue(ZokApplication::CERTIFICATION_VERSION));
    variables["DEVICE_WIDTH"] = static_cast<long long>(uiWidth);
    variables["DEVICE_HEIGHT"] = static_cast<long long>(uiHeight);
    variables["DEVICE_ASPECT_RATIO"] = aspectRatio();
    variables["QUERY_PARAMS"] = encoded(uiQueryString);
    return substituteVariables(text, variables);
}

std::string AppConfiguration::substituteVariables(const std::string& text, const base::Variant& variables) {
    if (variables.type() != base::Variant::Type::StringMap) return text;
    // One left-to-right pass: a placeholder is looked up where it stands, so
    // a value that holds a placeholder is never expanded again.
    std::string result;
    size_t position = 0;
    while (position < text.size()) {
        const size_t open = text.find('%', position);
        if (open == std::string::npos) break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 1, close - open - 1);
        auto entry = variables.map().find(name);
        if (name.empty() || entry == variables.map().end()) {
            result.append(text, position, close - position);
            position = close;
            continue;
        }
        result.append(text, position, open - position);
        result += asText(entry->second);
        position = close + 1;
    }
    result.append(text, position, std::string::npos);
    return result;
}

base::DataBuffer AppConfiguration::loadUiCert() {
    auto* application = dynamic_cast<application::Application*>(ZokApplication::instance());
    return application ? application->loadResource(uiCert, base::Variant()) : base::DataBuffer();
}

bool AppConfiguration::versionOption(const char* value, std::string* text) {
    if (!value) {
        if (text) *text = appVersion();
        return false;
    }
    if (std::strcmp(value, "3.0") == 0) {
        version = 1;
        return true;
    }
    if (std::strcmp(value, "3.1") == 0) {
        version = 2;
        return true;
    }
    return false;
}

bool AppConfiguration::aspectRatioOption(const char* value, std::string* text) {
    if (!value) {
        if (text) *text = aspectRatio();
        return false;
    }
    if (std::strcmp(value, "16:9") == 0 || std::strcmp(value, "16_9") == 0) {
        aspectRatioSetting = 1;
        return true;
    }
    if (std::strcmp(value, "4:3") == 0 || std::strcmp(value, "4_3") == 0) {
        aspectRatioSetting = 2;
        return true;
    }
    return false;
}

bool AppConfiguration::scriptEvaluationAllowed() {
    return !base::kReleaseBuild && enableScriptEval;
}

}  // namespace quorvex
