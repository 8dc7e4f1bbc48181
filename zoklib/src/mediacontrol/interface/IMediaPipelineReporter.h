#ifndef QUORVEX_MEDIACONTROL_IMEDIAPIPELINEREPORTER_H
#define QUORVEX_MEDIACONTROL_IMEDIAPIPELINEREPORTER_H

#include <cstdint>
#include <string>

#include "Time.h"
#include "ZVErr.h"

namespace quorvex {
namespace ase {
class TimeValue;
}  // namespace ase

namespace mediacontrol {

// What the player, its pumping and its rendering report of a playback.
// Called from the player's threads; nothing may fail. A time of 0 means now.
class IMediaPipelineReporter {
public:
    enum DisplayMode { DISPLAY_INTERNAL = 0, DISPLAY_EXTERNAL = 1 };

    virtual ~IMediaPipelineReporter() = default;

    virtual void playStateChanged(const ase::TimeValue& position, bool playing) = 0;
    virtual void presentationStarted(const std::string& additionalInfo, const base::Time& startTime) = 0;
    virtual void playbackFailure(const ZVErr& error) = 0;
    virtual void setDisplayMode(DisplayMode mode) = 0;
    virtual void renderedStreamChanged(uint32_t manifest, uint32_t track, uint32_t stream,
                                       const ase::TimeValue& position) = 0;
    virtual void positionChanged(const ase::TimeValue& position) = 0;
    virtual void updatePlaybackPosition(const ase::TimeValue& position, int32_t videoCdnId,
                                        int32_t audioCdnId) = 0;
    virtual void playbackStopped(const ZVErr& reason, const ase::TimeValue& position,
                                 const base::Time& stopTime) = 0;
    virtual void playbackEnded(const ZVErr& reason, const ase::TimeValue& position) = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
