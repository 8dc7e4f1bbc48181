#ifndef QUORVEX_ASE_IMEDIACONSUMER_H
#define QUORVEX_ASE_IMEDIACONSUMER_H

#include <cstdint>
#include <memory>
#include <string>

#include "IMediaRequest.h"

namespace quorvex {
namespace ase {

// What the download thread asks of the presentation: its step, the next
// media request, buffer room and state, and where failures go. Called on
// the request manager's thread only.
class IMediaConsumer {
public:
    enum Activity : int32_t { IDLE = 0, BUFFERING = 1, BUFFERED_WAIT = 2, PLAYING = 3 };

    virtual ~IMediaConsumer() = default;
    // Runs the presentation's step; true when a request may be drawn now.
    virtual bool tick() = 0;
    // 0 with the next request; a non-zero code when there is none now.
    virtual int32_t nextRequest(std::shared_ptr<IMediaRequest>& request) = 0;
    virtual void getBufferPoolUsage(int32_t mediaType, uint64_t& used, uint64_t& free) = 0;
    virtual int32_t getActivity() = 0;
    // The lowest buffered level of the audio and video tracks, in ms.
    virtual void getBufferLevel(uint32_t& lowestBufferedMs, bool& selectorFlag) = 0;
    // Whether the media buffer of that type has room for more.
    virtual bool mayDownload(int32_t mediaType) = 0;
    virtual void reportNetworkFailure(int32_t code, const std::string& message) = 0;
    virtual void reportStreamingFailure(int32_t code, int32_t status, const std::string& message) = 0;
    // True keeps downloads paused: the buffers are full.
    virtual bool checkDownloadPause() = 0;
    virtual uint32_t getTrackBufferLevel(int32_t mediaType) = 0;
    // The activity as location selection numbers playback states
    // (SelectorPlaybackState): only the presentation knows whether the
    // device plays and whether playback ran before a rebuffer.
    virtual int32_t getPlaybackState() = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
