#ifndef QUORVEX_APPLICATION_TESTS_WALLCLOCKSTEP_H
#define QUORVEX_APPLICATION_TESTS_WALLCLOCKSTEP_H

namespace quorvex {
namespace test {

// The wall clock of this test program as time() reads it, stepped by a
// number of seconds from step() until the object goes, as a clock set by
// hand or by a time server steps it for every program of the machine. The
// machine's own clock is left alone: time() is this program's own
// (WallClockStep.cpp), the real clock plus the step.
class WallClockStep {
public:
    WallClockStep() = default;
    ~WallClockStep();
    WallClockStep(const WallClockStep&) = delete;
    WallClockStep& operator=(const WallClockStep&) = delete;

    // From now on time() reads seconds later (earlier when negative).
    void step(long long seconds);
};

}  // namespace test
}  // namespace quorvex

#endif
