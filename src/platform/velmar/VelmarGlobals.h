#ifndef QUORVEX_VELMAR_VELMARGLOBALS_H
#define QUORVEX_VELMAR_VELMARGLOBALS_H

namespace quorvex {
namespace application {
namespace velmar {

// The UI engine's approximate equality of floats: |a - b| (in single
// precision) against 0.00001 of the larger magnitude (in double). Zero
// equals only zero, NaN equals nothing, equal infinities do not compare
// equal (their difference is NaN) while an infinity against anything
// else does.
bool fuzzyCompare(float a, float b);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
