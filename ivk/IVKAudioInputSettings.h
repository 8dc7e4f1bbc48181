#ifndef IVK_IVKAUDIOINPUTSETTINGS_H
#define IVK_IVKAUDIOINPUTSETTINGS_H

#include <string>

// The maker's own USB ids as the audio-input module knows them: its vendor
// id (4 upper-case hexadecimal digits) and the range of product ids of its
// camera microphones, which applications never get. The maker's devices
// need no readiness wait.
struct IVKAudioInputSettings {
    std::string vendorId = "FFF0";
    unsigned long firstCameraProduct = 0x0A00;
    unsigned long lastCameraProduct = 0x0A13;

    // The defaults, changed by IVK_AUDIO_VENDOR_ID ("04AB") and
    // IVK_AUDIO_CAMERA_PRODUCTS ("0A00-0A13") when they are well formed.
    static IVKAudioInputSettings FromEnvironment();
};

#endif
