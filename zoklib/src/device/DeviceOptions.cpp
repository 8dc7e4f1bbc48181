#include "DeviceOptions.h"

#include <memory>

namespace quorvex {
namespace device {

namespace {

std::unique_ptr<DeviceOptions>& record() {
    static std::unique_ptr<DeviceOptions> options;
    return options;
}

}  // namespace

DeviceOptions* DeviceOptions::current() {
    return record().get();
}

void DeviceOptions::release() {
    record().reset();
}

ISystem::Capability DeviceOptions::capability() const {
    ISystem::Capability c;
    c.hasPointer = hasPointer;
    c.hasTouchSupport = false;
    c.hasKeyboard = hasKeyboard;
    c.hasOnScreenKeyboard = hasOnScreenKeyboard;
    c.hasScreensaver = hasScreensaver;
    c.supportVideoSeamlessSwitch = supportVideoSeamlessSwitch;
    c.support3DVideoSeamlessSwitch = support3DVideoSeamlessSwitch;
    c.supportVideoSkipBack = supportVideoSkipBack;
    c.support3DVideoSkipBack = support3DVideoSkipBack;
    c.support2DVideoResize = support2DVideoResize;
    c.support3DVideoResize = support3DVideoResize;
    c.support2DVideoResizeDuringPlayback = support2DVideoResizeDuringPlayback;
    c.support3DVideoResizeDuringPlayback = support3DVideoResizeDuringPlayback;
    c.support2DVideoResizeAnimation = support2DVideoResizeAnimation;
    c.support3DVideoResizeAnimation = support3DVideoResizeAnimation;
    c.supportVideoOverGraphics = supportVideoOverGraphics;
    c.supportDrmPlaybackTransition = supportDrmPlaybackTransition;
    c.tcpReceiveBufferSize = tcpReceiveBufferSize;
    return c;
}

base::ConfigurationOptions getConfigurationOptions() {
    // A list made earlier may still be parsed into or read: its record stays.
    if (!record()) record().reset(new DeviceOptions());
    DeviceOptions& o = *record();
    using O = base::ConfigurationOption;
    return {
        O(0, nullptr, 0, nullptr, "Reference DPI Options"),
        O('I', "idfile", O::String, &o.idFile, "Path to individualization file"),
        O(0, "dpi-mgk", O::Switch, &o.modelGroupKey, "true if the ID file is for Model Group Key"),
        O(0, "dpi-x509-cert", O::String, &o.x509CertFile, "Path to the X509 cert file"),
        O(0, "dpi-x509-key", O::String, &o.x509KeyFile, "Path to the X509 key file"),
        O(0, "dpi-language", O::String, &o.language, "The language code the DPI will report."),
        O(0, "dpi-friendlyname", O::String, &o.friendlyName,
          "The name that this device will advertise with for TRELK and DIAL features."),
        O(0, "dpi-has-pointer", O::Switch, &o.hasPointer,
          "true if the device has a pointing device connected"),
        O(0, "dpi-has-keyboard", O::Switch, &o.hasKeyboard, "true if the device has a keyboard connected"),
        O(0, "dpi-has-osk", O::Switch, &o.hasOnScreenKeyboard,
          "true if the device provides a built-in on-screen keyboard for text input"),
        O(0, "dpi-support-videoseamlessswitch", O::Switch, &o.supportVideoSeamlessSwitch,
          "true if the device is capable of doing video seamless switch"),
        O(0, "dpi-support-3Dvideoseamlessswitch", O::Switch, &o.support3DVideoSeamlessSwitch,
          "true if the device is capable of doing 3D video seamless switch"),
        O(0, "dpi-support-videoskipback", O::Switch, &o.supportVideoSkipBack,
          "true if the device is capable of doing video skip back"),
        O(0, "dpi-support-3Dvideoskipback", O::Switch, &o.support3DVideoSkipBack,
          "true if the device is capable of doing 3D video skip back"),
        O(0, "dpi-support-videoovergraphics", O::Switch, &o.supportVideoOverGraphics,
          "true if the device can show video window content on top of UI graphics content"),
        O(0, "dpi-support-2DVideoResize", O::Switch, &o.support2DVideoResize,
          "true if the device can resize the video window"),
        O(0, "dpi-support-3DVideoResize", O::Switch, &o.support3DVideoResize,
          "true if the device can resize the video window"),
        O(0, "dpi-support-2DVideoResizeDuringPlayback", O::Switch, &o.support2DVideoResizeDuringPlayback,
          "true if the device can resize the video window during playback"),
        O(0, "dpi-support-3DVideoResizeDuringPlayback", O::Switch, &o.support3DVideoResizeDuringPlayback,
          "true if the device can resize the video window during playback"),
        O(0, "dpi-support-video2DResizeAnimation", O::Switch, &o.support2DVideoResizeAnimation,
          "true if the device can resize the video window during playback 5 times or more per second"),
        O(0, "dpi-support-video3DResizeAnimation", O::Switch, &o.support3DVideoResizeAnimation,
          "true if the device can resize the video window during playback 5 times or more per second"),
        O(0, "dpi-support-DrmPlaybackTransition", O::Switch, &o.supportDrmPlaybackTransition,
          "true if the device can make a seamless transition from non-DRMed playback to DRMed playback"),
        O(0, "dpi-videobufferpoolsize", O::Integer, &o.videoBufferPoolSize,
          "size in bytes of the pool of buffers used to receive video stream data"),
        O(0, "dpi-audiobufferpoolsize", O::Integer, &o.audioBufferPoolSize,
          "size in bytes of the pool of buffers used to receive audio stream data"),
        O(0, "dpi-videoscreenwidth", O::Integer, &o.videoScreenWidth, "Video renderer screen width"),
        O(0, "dpi-videoscreenheight", O::Integer, &o.videoScreenHeight, "Video renderer screen height"),
    };
}

}  // namespace device
}  // namespace quorvex
