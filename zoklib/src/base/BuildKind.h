#ifndef QUORVEX_BASE_BUILDKIND_H
#define QUORVEX_BASE_BUILDKIND_H

namespace quorvex {
namespace base {

// Whether this file is compiled as the product ships: NDEBUG, which every
// build type but Debug defines, no type included (cmake/ZvDebugPaths.cmake).
// Code that differs by build kind tests this constant as ordinary code, so
// that every tree compiles both branches and a fault in either fails any
// build; the branch not taken costs nothing. A constant of each file of its
// own (internal linkage): a test built as release beside files that are
// not gets its own value.
#ifdef NDEBUG
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

}  // namespace base
}  // namespace quorvex

#endif
