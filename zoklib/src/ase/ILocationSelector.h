#ifndef QUORVEX_ASE_ILOCATIONSELECTOR_H
#define QUORVEX_ASE_ILOCATIONSELECTOR_H

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {
namespace ase {

class IStreamingLocationSet;
class Manifest;

// Location-selection results from -350 to -300 are streaming failures.
enum LocationSelectionCode : int32_t {
    LOCATION_DOMAIN_FAILURE_WAIT = -302,
    LOCATION_BUFFERING_ERRORS = -303,
    LOCATION_UNKNOWN_STREAM = -304,
    LOCATION_NO_USABLE_LEVEL = -305,
    LOCATION_TOO_MANY_ERRORS = -306,
};

inline bool isLocationSelectionFailure(int32_t code) {
    return code >= -350 && code <= -300;
}

// Playback states as the presentation reports them to location selection.
enum SelectorPlaybackState : int32_t {
    PLAYBACK_STOPPED = 0,
    PLAYBACK_BUFFERING = 1,
    PLAYBACK_PLAYING = 2,
    PLAYBACK_REBUFFERING = 3,
};

// Chooses the location set each stream's downloads go to and ends a playback
// whose network keeps failing. No lock: the request manager calls it on its
// thread and the presentation's calls must not overlap those; only
// addManifest may come from another thread at any time.
class ILocationSelector {
public:
    // Stores the chosen set in `locationSet`; 0 or a failure code. `audio` is
    // 1 for audio, 0 for video; above 1 the choice is silent (no record, no
    // server report, the current monitor kept).
    virtual int32_t selectLocation(const std::string& streamKey,
                                   std::shared_ptr<IStreamingLocationSet>& locationSet, uint32_t audio) = 0;
    // Applied by the next selectLocation; replaces one not yet applied.
    virtual void addManifest(const std::shared_ptr<Manifest>& manifest) = 0;
    virtual void setImmediateSelection(int32_t flag) = 0;
    virtual void setPlaybackState(int32_t state) = 0;
    // The smaller buffer level in ms; `flag` must be set for low-grade mode to start.
    virtual void updateBufferLevel(uint32_t bufferLevel, bool flag) = 0;
    virtual bool isSelectionReported() = 0;
    virtual bool isLowGradeMode() = 0;
    virtual bool isLowGradeOrProbing() = 0;
    virtual ~ILocationSelector() = default;
};

}  // namespace ase
}  // namespace quorvex

#endif
