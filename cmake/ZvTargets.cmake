# One library target per source folder, built from every .cpp file of the
# folder, and one GoogleTest executable per folder from its tests/*Test.cpp.

# zv_library(<target> [DEPS <libraries...>])
function(zv_library target)
  cmake_parse_arguments(ZV "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ZV_DEPS})
endfunction()

# zv_tests(<library target> [SCREEN] [DEPS <further libraries...>])
# SCREEN: the tests open the UI's window; each runs beside an X server of
# its own (tests/support/with-xvfb).
function(zv_tests library)
  cmake_parse_arguments(ZV "SCREEN" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${library} ${ZV_DEPS} zvtestsupport)
  if(ZV_SCREEN)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${ZV_WITH_XVFB})
  endif()
  zv_discover_tests(${exe})
endfunction()

# zv_discover_tests(<test executable> [extra gtest_discover_tests arguments])
# Links the tests' main (tests/support/TestMain.cpp) and registers each test
# with ctest. A test counts as skipped only on that main's marker, so a suite
# whose set-up failed fails instead of reading as skipped.
function(zv_discover_tests exe)
  target_link_libraries(${exe} PRIVATE zvtestmain)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${ARGN}
                       PROPERTIES SKIP_REGULAR_EXPRESSION "zv-test-main: every selected test skipped")
endfunction()
