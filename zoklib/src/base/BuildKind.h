#ifndef QUORVEX_BASE_BUILDKIND_H
#define QUORVEX_BASE_BUILDKIND_H

namespace quorvex {
namespace base {

// Whether this file is compiled as the product ships: every build type but
// Debug, no type included, is a release build, and a file that lacks the
// debug build's definition for any reason is compiled as release
// (cmake/ZvDebugPaths.cmake); NDEBUG, which decides only assert, has no
// part in it. Code that differs by build kind tests this constant as
// ordinary code, so that every tree compiles both branches and a fault in
// either fails any build; the branch not taken costs nothing. A constant of
// each file of its own (internal linkage): a test built as release beside
// files that are not gets its own value.
#ifdef ZV_DEBUG_BUILD
constexpr bool kReleaseBuild = false;
#else
constexpr bool kReleaseBuild = true;
#endif

}  // namespace base
}  // namespace quorvex

#endif
