# The build kind: a Debug tree is a debug build; every other type (Release,
# RelWithDebInfo, MinSizeRel, one of the project's own, or none) is a
# release build, the safe side. The build type decides, and no option can
# change it. A release build defines NDEBUG in every file, which
# base::kReleaseBuild (BuildKind.h) follows: CMake's own release types set
# it in their flags, and this rule gives it to the others as well.
#
# The UI engine's debug-only paths follow the same rule: the local
# inspection paths (ZV_INSPECTION_PATHS), the test switches that turn off
# the network's security checks (refused under ZV_NO_TEST_SWITCHES) and
# script lines typed on the console (refused under ZV_NO_CONSOLE_SCRIPTS):
# debug builds have them; release builds leave them out.
set(ZV_DEBUG_BUILD "$<CONFIG:Debug>")
add_compile_definitions($<$<NOT:${ZV_DEBUG_BUILD}>:NDEBUG>)

# zv_debug_paths(<target> [RELEASE]): those definitions on the target's own
# sources, by the build kind. RELEASE gives the release build's whatever the
# tree's type, for a target that tests what a release build does.
function(zv_debug_paths target)
  cmake_parse_arguments(ZV "RELEASE" "" "" ${ARGN})
  if(ZV_RELEASE)
    set(debug 0)
  else()
    set(debug "${ZV_DEBUG_BUILD}")
  endif()
  target_compile_definitions(${target} PRIVATE $<${debug}:ZV_INSPECTION_PATHS>
                             $<$<NOT:${debug}>:ZV_NO_TEST_SWITCHES> $<$<NOT:${debug}>:ZV_NO_CONSOLE_SCRIPTS>)
endfunction()
