#ifndef QUORVEX_DEVICE_DEVICEOPTIONS_H
#define QUORVEX_DEVICE_DEVICEOPTIONS_H

#include <cstdint>
#include <string>

#include "ConfigurationOption.h"
#include "ISystem.h"

namespace quorvex {
namespace device {

// The device layer's start-up settings ("Reference DPI Options"). The
// option parser writes into the process's record, which
// getConfigurationOptions makes; the device library reads it.
struct DeviceOptions {
    bool modelGroupKey = true;
    std::string idFile;
    std::string x509CertFile;
    std::string x509KeyFile;
    std::string language = "en";
    std::string friendlyName = "Friendly Quorvex Device";
    bool hasPointer = false;
    bool hasKeyboard = false;
    bool hasOnScreenKeyboard = false;
    bool hasScreensaver = false;
    bool supportVideoSeamlessSwitch = true;
    bool support3DVideoSeamlessSwitch = true;
    bool supportVideoSkipBack = false;
    bool support3DVideoSkipBack = false;
    bool supportVideoOverGraphics = false;
    bool supportDrmPlaybackTransition = true;
    int32_t tcpReceiveBufferSize = 131072;
    int32_t videoBufferPoolSize = 33554432;
    int32_t audioBufferPoolSize = 2306048;
    bool support2DVideoResize = false;
    bool support3DVideoResize = false;
    bool support2DVideoResizeDuringPlayback = false;
    bool support3DVideoResizeDuringPlayback = false;
    bool support2DVideoResizeAnimation = false;
    bool support3DVideoResizeAnimation = false;
    int32_t videoScreenWidth = 1280;
    int32_t videoScreenHeight = 720;

    // The device's capability record as these options give it: the flags
    // and the TCP receive buffer size; no touch support and no content
    // profiles, which the system services add.
    ISystem::Capability capability() const;

    // The process's record; null before getConfigurationOptions and after
    // release.
    static DeviceOptions* current();
    // Drops the process's record (the device library does so as it goes).
    static void release();
};

// Makes the process record with the defaults unless one exists, and lists
// the options that write into it, under the group "Reference DPI Options".
base::ConfigurationOptions getConfigurationOptions();

}  // namespace device
}  // namespace quorvex

#endif
