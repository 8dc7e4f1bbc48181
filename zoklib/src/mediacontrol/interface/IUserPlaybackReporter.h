#ifndef QUORVEX_MEDIACONTROL_IUSERPLAYBACKREPORTER_H
#define QUORVEX_MEDIACONTROL_IUSERPLAYBACKREPORTER_H

#include <cstdint>

namespace quorvex {
namespace ase {
class TimeValue;
}  // namespace ase

namespace mediacontrol {

// What media control reports of the script's playback commands; called from
// the script bridge's threads, nothing may fail.
class IUserPlaybackReporter {
public:
    // 0 normal, 1 repositioning, 2 skip.
    enum UserState { USER_NORMAL = 0, USER_REPOSITIONING = 1, USER_SKIP = 2 };

    virtual ~IUserPlaybackReporter() = default;

    virtual void playRequested(const ase::TimeValue& startPosition) = 0;
    virtual void seekRequested() = 0;
    virtual void userActionNotice(int32_t value) = 0;
    virtual void userStateChanged(int32_t state) = 0;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
