# The build kind: a Debug tree is a debug build; every other type (Release,
# RelWithDebInfo, MinSizeRel, one of the project's own, or none) is a
# release build, the safe side. The build type decides, here and nowhere
# else, and no option or flag can change it. It reaches the code as
# definitions on every file of the project:
# - ZV_DEBUG_BUILD in a debug build only, which base::kReleaseBuild
#   (BuildKind.h) follows: a file that lacks it, whatever the reason, is
#   compiled as release;
# - the UI engine's debug-only paths: the local inspection paths
#   (ZV_INSPECTION_PATHS) in a debug build; the refusals of the test
#   switches that turn off the network's security checks
#   (ZV_NO_TEST_SWITCHES) and of script lines typed on the console
#   (ZV_NO_CONSOLE_SCRIPTS) in a release build;
# - NDEBUG in a release build, for assert alone: a tree may keep its
#   assertions (-UNDEBUG) or leave them out (-DNDEBUG) without changing
#   its kind.
# A target with the property ZV_RELEASE_BUILD (zv_release_build) is
# compiled as release whatever the tree's type, for tests of what a release
# build does.
include(${CMAKE_CURRENT_LIST_DIR}/ZvProjectTargets.cmake)

set(ZV_KIND_MACROS ZV_DEBUG_BUILD ZV_INSPECTION_PATHS ZV_NO_TEST_SWITCHES ZV_NO_CONSOLE_SCRIPTS)
set(ZV_DEBUG_TYPE "$<CONFIG:Debug>")
set(ZV_DEBUG_BUILD "$<AND:${ZV_DEBUG_TYPE},$<NOT:$<BOOL:$<TARGET_PROPERTY:ZV_RELEASE_BUILD>>>>")
set(ZV_KIND_DEFINITIONS
    $<${ZV_DEBUG_BUILD}:ZV_DEBUG_BUILD> $<${ZV_DEBUG_BUILD}:ZV_INSPECTION_PATHS>
    $<$<NOT:${ZV_DEBUG_BUILD}>:ZV_NO_TEST_SWITCHES> $<$<NOT:${ZV_DEBUG_BUILD}>:ZV_NO_CONSOLE_SCRIPTS>
    $<$<NOT:${ZV_DEBUG_BUILD}>:NDEBUG>)
add_compile_definitions(${ZV_KIND_DEFINITIONS})
# The kind of the tree's own targets, "debug" or "release", for the checks
# that run its programs.
set(ZV_TREE_KIND "$<IF:${ZV_DEBUG_TYPE},debug,release>")
# What those definitions define, as a regular expression of one name.
list(JOIN ZV_KIND_MACROS "|" ZV_KIND_DEFINED)
set(ZV_KIND_DEFINED "^(${ZV_KIND_DEFINED}|NDEBUG)$")

# zv_release_build(<target>): the target's own sources are compiled as a
# release build has them, whatever the tree's type.
function(zv_release_build target)
  set_target_properties(${target} PROPERTIES ZV_RELEASE_BUILD ON)
  set_property(GLOBAL APPEND PROPERTY ZV_RELEASE_TARGETS ${target})
endfunction()

# The kind macros named anywhere but by the rule above: in the tree's flags
# (CMAKE_<LANG>_FLAGS and those of each type), on a target or on a folder.
# And a folder whose definitions lost the rule (set anew rather than added
# to) would compile its files without the kind: both fail the configuration.
list(JOIN ZV_KIND_MACROS "|" ZV_KIND_NAMED)
set(ZV_KIND_NAMED "(^|[^A-Za-z0-9_]|-[DU])(${ZV_KIND_NAMED})([^A-Za-z0-9_]|$)")

function(zv_check_build_kind)
  set(faults "")
  set(types ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  foreach(language C CXX)
    set(variables CMAKE_${language}_FLAGS)
    foreach(type ${types})
      string(TOUPPER "${type}" type)
      list(APPEND variables CMAKE_${language}_FLAGS_${type})
    endforeach()
    foreach(variable ${variables})
      if("${${variable}}" MATCHES "${ZV_KIND_NAMED}")
        string(APPEND faults "\n  ${variable} names ${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  zv_project_targets(targets "${CMAKE_SOURCE_DIR}")
  zv_project_directories(directories "${CMAKE_SOURCE_DIR}")
  foreach(directory ${directories})
    file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${directory}")
    get_property(definitions DIRECTORY "${directory}" PROPERTY COMPILE_DEFINITIONS)
    foreach(definition ${ZV_KIND_DEFINITIONS})
      if(NOT definition IN_LIST definitions)
        string(APPEND faults "\n  the folder ${shown}/ lost the build kind's definitions (add to its "
                             "COMPILE_DEFINITIONS; do not set them anew)")
        break()
      endif()
    endforeach()
    list(REMOVE_ITEM definitions ${ZV_KIND_DEFINITIONS})
    get_property(options DIRECTORY "${directory}" PROPERTY COMPILE_OPTIONS)
    if("${definitions};${options}" MATCHES "${ZV_KIND_NAMED}")
      string(APPEND faults "\n  the folder ${shown}/ names ${CMAKE_MATCH_2} in its compile definitions or options")
    endif()
  endforeach()
  foreach(target ${targets})
    foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(value ${target} ${property})
      if(NOT value)
        continue()
      endif()
      # A copy's filter that leaves the kind out (zv_plugin) names it.
      string(REPLACE "${ZV_KIND_DEFINED}" "" value "${value}")
      if("${value}" MATCHES "${ZV_KIND_NAMED}")
        string(APPEND faults "\n  the target ${target} names ${CMAKE_MATCH_2} in its ${property}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "The build type alone decides the build kind (cmake/ZvDebugPaths.cmake), yet:${faults}\n"
                        "Choose the kind with CMAKE_BUILD_TYPE (Debug, or any other type for a release build), "
                        "or a target's kind with zv_release_build().")
  endif()
endfunction()
zv_after_every_folder(zv_check_build_kind)
