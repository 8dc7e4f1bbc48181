#ifndef QUORVEX_ZEQ_TESTS_DEVICEMEDIACONTROL_H
#define QUORVEX_ZEQ_TESTS_DEVICEMEDIACONTROL_H

#include <memory>
#include <string>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "MediaBridge.h"
#include "MediaControl.h"
#include "MediaControlInternal.h"
#include "RecordingPlaybackDevice.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {

// A maker for the media object: the core library's own media control over
// a fresh player that plays into the recording device. The player is kept
// in place, which must outlive the media control.
inline MediaBridge::MediaControlMaker deviceMediaControlMaker(
    const std::shared_ptr<quorvex::test::RecordingPlaybackDevice>& device,
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer>& place) {
    return [device, &place](const std::shared_ptr<IZokLib>& library) {
        const auto zok = std::dynamic_pointer_cast<ZokLib>(library);
        mediacontrol::AdaptiveStreamingPlayer::Environment environment;
        environment.device = device;
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = zok->getSystem();
        environment.sdkVersion = "4.0.64-release-";
        place = std::make_shared<mediacontrol::ASPlayer>(
            std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*zok, environment));
        mediacontrol::MediaControlCore mediaCore = zok->mediaControlCore();
        mediaCore.player = &place;
        return std::shared_ptr<mediacontrol::IMediaControl>(
            std::make_shared<mediacontrol::MediaControl>(mediaCore, zok->getManifestCache()));
    };
}

// The script's manifest of a served vendor title: one video and one audio
// stream at those addresses.
inline base::Variant vendorScriptManifest(const std::string& videoUrl, const std::string& audioUrl,
                                          int durationMs) {
    return map({
        {"cdn_id", 3},
        {"cdn_name", "local"},
        {"duration", durationMs},
        {"video_streams", base::Variant::Array{map({{"url", videoUrl},
                                                    {"content_profile", "playready-h264mpl31-piff"},
                                                    {"downloadable_id", "v1"},
                                                    {"bitrate", 150}})}},
        {"audio_streams", base::Variant::Array{map({{"url", audioUrl},
                                                    {"content_profile", "ddplus-5.1-piff"},
                                                    {"downloadable_id", "a1"},
                                                    {"bitrate", 64},
                                                    {"track_id", "A-en"},
                                                    {"language", "en"},
                                                    {"channels", "2.0"}})}},
    });
}

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
