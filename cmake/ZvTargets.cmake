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
# ZV_SOURCE_DIR and ZV_TEST_DATA_DIR name the repository and its tests/data.
function(zv_tests library)
  cmake_parse_arguments(ZV "SCREEN" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${library} ${ZV_DEPS} zvtestsupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(ZV_SCREEN)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${ZV_WITH_XVFB})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
