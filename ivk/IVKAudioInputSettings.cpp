#include "IVKAudioInputSettings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "IVKLog.h"

namespace {

bool FourHexDigits(const char* text) {
    if (strlen(text) != 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

IVKAudioInputSettings IVKAudioInputSettings::FromEnvironment() {
    IVKAudioInputSettings settings;
    if (const char* vendor = getenv("IVK_AUDIO_VENDOR_ID")) {
        if (FourHexDigits(vendor)) {
            settings.vendorId = vendor;
            for (char& digit : settings.vendorId) digit = static_cast<char>(toupper(digit));
        } else {
            IVK_LOG(IVK_LOG_ERROR, "ERROR: IVK_AUDIO_VENDOR_ID is not 4 hexadecimal digits; ignored.");
        }
    }
    if (const char* products = getenv("IVK_AUDIO_CAMERA_PRODUCTS")) {
        const char* dash = strchr(products, '-');
        const std::string first = dash ? std::string(products, dash - products) : "";
        if (dash && FourHexDigits(first.c_str()) && FourHexDigits(dash + 1) &&
            strtoul(first.c_str(), nullptr, 16) <= strtoul(dash + 1, nullptr, 16)) {
            settings.firstCameraProduct = strtoul(first.c_str(), nullptr, 16);
            settings.lastCameraProduct = strtoul(dash + 1, nullptr, 16);
        } else {
            IVK_LOG(IVK_LOG_ERROR, "ERROR: IVK_AUDIO_CAMERA_PRODUCTS is not FIRST-LAST; ignored.");
        }
    }
    return settings;
}
