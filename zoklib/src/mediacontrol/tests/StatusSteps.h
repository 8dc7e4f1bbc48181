#ifndef QUORVEX_MEDIACONTROL_TESTS_STATUSSTEPS_H
#define QUORVEX_MEDIACONTROL_TESTS_STATUSSTEPS_H

#include <gtest/gtest.h>

#include <functional>

#include "IAdaptiveStreamingPlayer.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

// The steps of a session whose playback statuses the tests follow, from a
// loaded (stopped) player: play, once buffered pause and resume, stop and
// close. The device system hears 3, 4, 5, 4, 6, 2, 0 from them.
inline ::testing::AssertionResult playPauseResumeStopClose(mediacontrol::IAdaptiveStreamingPlayer& player,
                                                           const std::function<bool()>& bufferingComplete) {
    if (!player.play(ScaledTime(0, 1)).ok()) return ::testing::AssertionFailure() << "play refused";
    if (!waitFor(bufferingComplete)) return ::testing::AssertionFailure() << "no buffering complete";
    if (!player.pause().ok()) return ::testing::AssertionFailure() << "pause refused";
    if (!player.unpause().ok()) return ::testing::AssertionFailure() << "unpause refused";
    if (!player.stop().ok()) return ::testing::AssertionFailure() << "stop refused";
    player.close();
    return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace quorvex

#endif
