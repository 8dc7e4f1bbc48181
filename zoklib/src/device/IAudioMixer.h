#ifndef QUORVEX_DEVICE_IAUDIOMIXER_H
#define QUORVEX_DEVICE_IAUDIOMIXER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZVErr.h"

namespace quorvex {
namespace device {

// The TV's mixer of UI sounds: it takes whole downloaded clips, plays them
// over the programme's sound and reports the end of each play. This TV has
// none (IDeviceLib::getAudioMixer answers empty); another device library may
// provide one. Any thread may call.
class IAudioMixer {
public:
    // Codec numbers of getSupportedCodecs.
    enum Codec { WMA = 0, OGG_VORBIS = 1, AAC = 2, DDPLUS = 3, DD = 4, WAV = 5, MP3 = 6 };

    class AudioListener {
    public:
        virtual ~AudioListener() = default;
        // Called on the mixer's own thread exactly once for every play that
        // started, whether it ran out or was stopped.
        virtual void playbackComplete(const std::string& url) = 0;
    };

    virtual ~IAudioMixer() = default;

    virtual std::vector<int32_t> getSupportedCodecs() = 0;
    // Takes the bytes of one clip; on success a non-zero handle and the
    // clip's size.
    virtual ZVErr load(const std::string& url, const std::vector<uint8_t>& bytes, uint32_t* handle,
                       uint64_t* size) = 0;
    virtual void unload(uint32_t handle, const std::string& url) = 0;
    // Starts one play of the clip; the listener is held weakly, so a play
    // that ends after its listener is gone is not reported.
    virtual ZVErr play(uint32_t handle, double volume, const std::weak_ptr<AudioListener>& listener,
                       const std::string& url, uint32_t* playId) = 0;
    // Stops that play; its end is still reported through playbackComplete.
    virtual ZVErr stop(uint32_t handle, const std::string& url, uint32_t playId) = 0;
};

}  // namespace device
}  // namespace quorvex

#endif
