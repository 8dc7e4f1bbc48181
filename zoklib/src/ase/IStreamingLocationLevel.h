#ifndef QUORVEX_ASE_ISTREAMINGLOCATIONLEVEL_H
#define QUORVEX_ASE_ISTREAMINGLOCATIONLEVEL_H

#include <cstdint>
#include <memory>

namespace quorvex {
namespace ase {

class IStreamingLocationSet;

// Level states; 4 and 5 are the failed statuses of the level's sets.
enum LevelState : int32_t {
    LEVEL_INITIAL = 0,
    LEVEL_EVALUATING = 1,
    LEVEL_SELECTED = 2,
    LEVEL_PARKED = 3,
    LEVEL_FAILED = 4,
    LEVEL_PERMANENTLY_FAILED = 5,
};

// Chooses, among the content locations of one location level of a serving
// stream, the location set the stream's downloads go to. Used on the thread
// that runs location selection.
class IStreamingLocationLevel {
public:
    virtual ~IStreamingLocationLevel() = default;
    // Sets `out` to the chosen set; 0, and `out` untouched when the selector
    // is gone.
    virtual int32_t selectLocationSet(std::shared_ptr<IStreamingLocationSet>& out, bool audio) = 0;
    // Moves off a failed current location; the level state.
    virtual int32_t checkState() = 0;
    virtual void reevaluate() = 0;
    virtual void recoverFromFailure() = 0;
    virtual void setLevelIndex(uint32_t index) = 0;
    virtual uint32_t levelIndex() const = 0;
    virtual void playbackStateChanged() = 0;
    virtual void enterLowGradeMode() = 0;
    virtual void exitLowGradeMode() = 0;
    virtual void setImmediateSelection(bool immediate) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
