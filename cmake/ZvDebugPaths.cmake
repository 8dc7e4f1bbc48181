# The UI engine's debug-only paths: the local inspection paths
# (ZV_INSPECTION_PATHS), the test switches that turn off the network's
# security checks (refused under ZV_NO_TEST_SWITCHES) and script lines typed
# on the console (refused under ZV_NO_CONSOLE_SCRIPTS). The build type
# decides, and no option can change it: the debug and test trees (Debug)
# have them; every other type (Release, RelWithDebInfo, MinSizeRel, or none)
# leaves them out.

# zv_debug_paths(<target> [RELEASE]): those definitions on the target's own
# sources, by the build type. RELEASE gives the release build's whatever the
# tree's type, for a target that tests what a release build does.
function(zv_debug_paths target)
  cmake_parse_arguments(ZV "RELEASE" "" "" ${ARGN})
  if(ZV_RELEASE)
    set(debug 0)
  else()
    set(debug "$<CONFIG:Debug>")
  endif()
  target_compile_definitions(${target} PRIVATE $<${debug}:ZV_INSPECTION_PATHS>
                             $<$<NOT:${debug}>:ZV_NO_TEST_SWITCHES> $<$<NOT:${debug}>:ZV_NO_CONSOLE_SCRIPTS>)
endfunction()
