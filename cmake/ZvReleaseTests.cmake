# The test tree is a Debug build, so by itself it would compile and test only
# the debug branch of code that differs by build kind (base::kReleaseBuild
# from NDEBUG, and the debug paths of ZvDebugPaths.cmake). Product files
# whose release branch carries security behaviour are therefore compiled a
# second time as a release build has them, into a small test executable of
# their folder that tests that branch; and release_branches_check fails
# when a build-kind conditional of the preprocessor lies in a file that no
# such executable compiles.

# The targets compiled as release whatever the tree's type, one a line in
# ZV_RELEASE_TARGETS once every folder was read (cmake/tests/build_kind_check.py
# reads it).
set(ZV_RELEASE_TARGETS ${CMAKE_BINARY_DIR}/zv-release-targets.txt)
function(zv_write_release_targets)
  get_property(targets GLOBAL PROPERTY ZV_RELEASE_TARGETS)
  list(JOIN targets "\n" lines)
  file(WRITE ${ZV_RELEASE_TARGETS} "${lines}\n")
endfunction()
cmake_language(DEFER CALL zv_write_release_targets)

# zv_release_tests(<target> [SCREEN] <test sources...> PRODUCT <sources...>
#                  DEPS <libraries...> [EMULATOR <command...>]
#                  [PER_TEST <suites...>]): a test executable whose own
# sources (the product files and their release tests) are compiled as a
# release build has them, whatever the tree's type: NDEBUG and the release
# build's debug paths. The product files replace their library's archive
# members, which must be compiled alone (ZV_COMPILED_ALONE, set in their
# folder before the library is made) so that the linker leaves them out;
# they keep the tree's optimisation and checks, while the test files are
# compiled as zv_test_executable compiles test files. A test file of the
# folder's own tests that reads the build kind is one of the test sources:
# its suites then run in both kinds. SCREEN: the tests open the UI's window
# (see zv_tests); EMULATOR: what runs them instead (the
# CROSSCOMPILING_EMULATOR of their folder's tests); PER_TEST: see
# zv_discover_tests. The ctest tests are named "release.<suite>": CI's
# release step is `ctest -R '^release\.'`.
function(zv_release_tests target)
  cmake_parse_arguments(ZV "SCREEN" "" "PRODUCT;DEPS;EMULATOR;PER_TEST" ${ARGN})
  set(tests ${ZV_UNPARSED_ARGUMENTS})
  add_executable(${target} ${tests} ${ZV_PRODUCT})
  set(test_options)
  if(ZV_SANITIZE)
    list(APPEND test_options -O0)
  endif()
  if(ZV_SANITIZE MATCHES "undefined")
    list(APPEND test_options -fno-sanitize=null,alignment)
  endif()
  if(test_options)
    set_source_files_properties(${tests} PROPERTIES COMPILE_OPTIONS "${test_options}")
  endif()
  target_compile_definitions(${target} PRIVATE NDEBUG)
  zv_debug_paths(${target} RELEASE)
  set_property(GLOBAL APPEND PROPERTY ZV_RELEASE_TARGETS ${target})
  target_link_libraries(${target} PRIVATE ${ZV_DEPS} zvtestsupport)
  if(ZV_SCREEN)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${ZV_WITH_XVFB})
  elseif(ZV_EMULATOR)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ZV_EMULATOR}")
  endif()
  zv_discover_tests(${target} NAME_PREFIX "release." PER_TEST ${ZV_PER_TEST})
endfunction()
