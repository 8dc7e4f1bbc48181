# One library target per source folder, built from every .cpp file of the
# folder, and one GoogleTest executable per folder from its tests/*Test.cpp.

# Lists a test executable's suites when ctest starts (zv_discover_tests).
set(ZV_SUITE_TESTS ${CMAKE_CURRENT_LIST_DIR}/ZvSuiteTests.cmake)

# A failed listing fails every ctest run, whatever it selects: ctest cannot
# know which of the unlisted tests a filter (-R, -L …) would have selected,
# and a run that selects none would pass. After the tests ctest runs the
# post-test command of the CTestCustom.cmake in the folder it runs in (the
# tree's top, or a folder of test executables), which reports the failed
# listings of the executables below that folder (all the tree's are named in
# ZV_SUITE_LISTINGS, written once every folder was read).
set(ZV_SUITE_LISTINGS ${CMAKE_BINARY_DIR}/zv-suite-listings.txt)
function(zv_report_failed_listings_in folder)
  file(CONFIGURE OUTPUT ${folder}/CTestCustom.cmake @ONLY CONTENT
       "set(CTEST_CUSTOM_POST_TEST [==[\"${CMAKE_COMMAND}\" \"-DZV_SUITE_LISTINGS=${ZV_SUITE_LISTINGS}\" -P \"${ZV_SUITE_TESTS}\"]==])\n")
endfunction()
function(zv_write_suite_listings)
  get_property(reason_files GLOBAL PROPERTY ZV_LISTING_REASON_FILES)
  list(JOIN reason_files "\n" listings)
  file(WRITE ${ZV_SUITE_LISTINGS} "${listings}\n")
endfunction()
zv_report_failed_listings_in(${CMAKE_BINARY_DIR})
cmake_language(DEFER CALL zv_write_suite_listings)

# What every test's environment adds: the folder where tests/media/mktitle.py
# keeps the titles it made, so each set is encoded once per build tree.
set(ZV_TEST_ENVIRONMENT ZV_TITLE_CACHE=${CMAKE_BINARY_DIR}/test-titles)

# zv_library_sources(<out variable> <target>): the folder's .cpp files as
# <target> compiles them. The sanitizer trees, built from scratch on every CI
# run, compile them in batches like the test files (zv_unity_batches): the
# files of one library keep their file-local names apart. The release tree
# and the benchmarks compile each file alone, as shipped.
function(zv_library_sources out target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(LENGTH sources count)
  if(ZV_SANITIZE AND ZV_UNITY_BATCH GREATER 1 AND count GREATER 1)
    zv_unity_batches(sources ${target} FILE_NAMES ${sources})
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# zv_library(<target> [DEPS <libraries...>])
function(zv_library target)
  cmake_parse_arguments(ZV "" "" "DEPS" ${ARGN})
  zv_library_sources(sources ${target})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ZV_DEPS})
endfunction()

# zv_shared_library(<target> [DEPS <libraries...>])
# The same as a shared library, for a platform layer that its host programs
# link and whose code the libraries they load use from the host process.
function(zv_shared_library target)
  cmake_parse_arguments(ZV "" "" "DEPS" ${ARGN})
  zv_library_sources(sources ${target})
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ZV_DEPS})
endfunction()

# zv_plugin(<library target> <deliverable> [DEPS <libraries...>] [HOST <targets...>]
#           [RELEASE_COPY])
# A deliverable that a host process loads with dlopen. The folder's .cpp
# files make the folder's library <library target> (an object library, which
# the folder's tests link), and <deliverable>.so is made of those objects;
# it exports only what its sources mark with default visibility. DEPS are
# its own libraries (its NEEDED entries). HOST are libraries whose headers it
# compiles against while the host process supplies their code: the
# deliverable names none of them, and its tests link them themselves.
# RELEASE_COPY: the same files compiled again as a release build has them
# (cmake/ZvReleaseTests.cmake) make <deliverable>_release.so, for the release
# tests of a host that loads it; the options set later on the library and
# the deliverable (target_compile_options, target_link_options) are its too.
function(zv_plugin library deliverable)
  cmake_parse_arguments(ZV "RELEASE_COPY" "" "DEPS;HOST" ${ARGN})
  zv_library_sources(sources ${library})
  # Read here, where the host targets are known, so that consumers in other
  # folders need not know them.
  set(includes ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(host ${ZV_HOST})
    get_target_property(host_includes ${host} INTERFACE_INCLUDE_DIRECTORIES)
    if(host_includes)
      list(APPEND includes ${host_includes})
    endif()
  endforeach()
  set(copies ${library}:${deliverable})
  if(ZV_RELEASE_COPY)
    list(APPEND copies ${library}_release:${deliverable}_release)
  endif()
  foreach(copy ${copies})
    string(REPLACE ":" ";" copy ${copy})
    list(GET copy 0 objects)
    list(GET copy 1 shared)
    add_library(${objects} OBJECT ${sources})
    set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${objects} PUBLIC ${includes})
    target_link_libraries(${objects} PUBLIC ${ZV_DEPS})
    add_library(${shared} SHARED $<TARGET_OBJECTS:${objects}>)
    set_target_properties(${shared} PROPERTIES PREFIX "" OUTPUT_NAME ${shared})
    target_link_libraries(${shared} PRIVATE ${ZV_DEPS})
    target_link_options(${shared} PRIVATE -Wl,--as-needed)
  endforeach()
  if(ZV_RELEASE_COPY)
    zv_release_build(${library}_release)
    target_compile_options(${library}_release PRIVATE $<TARGET_PROPERTY:${library},COMPILE_OPTIONS>)
    # The library's definitions come with its folder's build kind, which
    # the copy has of its own.
    target_compile_definitions(${library}_release PRIVATE
                               $<FILTER:$<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>,EXCLUDE,${ZV_KIND_DEFINED}>)
    target_link_options(${deliverable}_release PRIVATE $<TARGET_PROPERTY:${deliverable},LINK_OPTIONS>)
  endif()
endfunction()

# The test files of a UNITY executable, and in the sanitizer trees the
# sources of every library, are compiled ZV_UNITY_BATCH at a time as one
# translation unit (their headers and GoogleTest's are then compiled once per
# batch, not once per file: a third of the time). Such files keep the names
# they define to themselves apart from the other files of their target (a
# name in an anonymous namespace is shared by the batch, and a macro a file
# defines reaches the files after it unless it is undefined after use), and
# name the shared test helpers as quorvex::test::… where a folder's own test
# namespace could hide them. The batch files include the sources by paths
# relative to the build folder, so they are the same in every clone and
# ccache shares them. 1 (or 0) compiles every file alone. Some files are
# compiled alone anyway, found by what they hold (zv_compiled_alone).
set(ZV_UNITY_BATCH 8 CACHE STRING "Source files compiled together as one translation unit")

# zv_test_executable(<target> [UNITY] <sources...>)
# In the sanitizer trees the test files themselves are compiled without
# optimisation (a quarter of the compile time), and without UBSan's null and
# alignment checks, which instrument every access the test code makes (a
# quarter of what is left; a null access still stops at AddressSanitizer's
# SEGV report, and x86 reads misaligned data). The code they test keeps the
# tree's optimisation and every check.
function(zv_test_executable exe)
  cmake_parse_arguments(ZV "UNITY" "" "" ${ARGN})
  set(sources ${ZV_UNPARSED_ARGUMENTS})
  list(LENGTH sources count)
  if(NOT ZV_UNITY OR ZV_UNITY_BATCH LESS 2 OR count LESS 2)
    add_executable(${exe} ${sources})
  else()
    zv_unity_batches(batches ${exe} ${sources})
    add_executable(${exe} ${batches})
  endif()
  if(ZV_SANITIZE)
    target_compile_options(${exe} PRIVATE -O0)
  endif()
  if(ZV_SANITIZE MATCHES "undefined")
    target_compile_options(${exe} PRIVATE -fno-sanitize=null,alignment)
  endif()
endfunction()

# zv_compiled_alone(<out variable> <source>): whether <source> must be its
# own translation unit. Such a file
# - includes X11's headers: their macros (None, Bool, Status…) would
#   rewrite the names of the files after it;
# - defines a macro before its first include (a feature macro such as
#   _GNU_SOURCE or FUSE_USE_VERSION): in a batch the files before it would
#   have included the system headers without it;
# - gives symbols a visibility of their own (a plug-in's entry points): what
#   the deliverable exports stays what that file alone says, and its export
#   macro reaches no other file;
# - defines main: the library's program takes it from the archive, and
#   the executables that bring their own main (the tests) leave it there;
# - has the source property ZV_COMPILED_ALONE, set in its folder before the
#   target is made: for what no pattern finds, such as a file whose
#   functions a test executable replaces at link time (an archive member
#   of its own, which the linker then leaves out).
function(zv_compiled_alone out source)
  get_source_file_property(marked ${source} ZV_COMPILED_ALONE)
  if(marked)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${source} lines REGEX "^#[ \t]*(include|define)[ \t]|__attribute__\\(\\(visibility|^int main\\(")
  set(alone FALSE)
  set(first_directive "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#[ \t]*include[ \t]*<X11/" OR line MATCHES "__attribute__\\(\\(visibility"
       OR line MATCHES "^int main\\(")
      set(alone TRUE)
    endif()
    if(NOT first_directive AND line MATCHES "^#[ \t]*(include|define)")
      set(first_directive ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(first_directive STREQUAL "define")
    set(alone TRUE)
  endif()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

# zv_unity_batches(<out variable> <target> [FILE_NAMES] <sources...>): writes the batch
# files of a target and names them, and the sources compiled alone, in
# <out variable>.
function(zv_unity_batches out exe)
  cmake_parse_arguments(ZV "FILE_NAMES" "" "" ${ARGN})
  set(sources ${ZV_UNPARSED_ARGUMENTS})
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/${exe}.unity)
  # FILE_NAMES: __FILE__ in a batched file names it as a file compiled
  # alone does (from the build folder, where ccache's relative paths
  # start), not by the way through the batch's folder.
  set(file_names "")
  if(ZV_FILE_NAMES)
    file(RELATIVE_PATH unity_from_build ${CMAKE_BINARY_DIR} ${unity_dir})
    file(RELATIVE_PATH root_from_unity ${unity_dir} ${PROJECT_SOURCE_DIR})
    file(RELATIVE_PATH root_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" root_from_unity "${root_from_unity}")
    string(REGEX REPLACE "/$" "" root_from_build "${root_from_build}")
    set(file_names -fmacro-prefix-map=${unity_from_build}/${root_from_unity}/=${root_from_build}/)
  endif()
  set(batches)
  set(batch "")
  set(in_batch 0)
  set(index 0)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    zv_compiled_alone(alone ${source})
    if(alone)
      list(APPEND batches ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${unity_dir} ${source})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL ZV_UNITY_BATCH)
      file(CONFIGURE OUTPUT ${unity_dir}/batch${index}.cpp CONTENT "${batch}" @ONLY)
      list(APPEND batches ${unity_dir}/batch${index}.cpp)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT ${unity_dir}/batch${index}.cpp CONTENT "${batch}" @ONLY)
    list(APPEND batches ${unity_dir}/batch${index}.cpp)
  endif()
  set(written ${batches})
  list(FILTER written INCLUDE REGEX "\\.unity/batch[0-9]+\\.cpp$")
  if(file_names AND written)
    set_source_files_properties(${written} PROPERTIES COMPILE_OPTIONS "${file_names}")
  endif()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# zv_tests(<library target> [SCREEN] [UNITY] [DEPS <further libraries...>] [PER_TEST <suites...>]
#          [LONG <suites...>])
# SCREEN: the tests open the UI's window; each runs beside an X server of
# its own (tests/support/with-xvfb). UNITY: see zv_test_executable.
# PER_TEST, LONG: see zv_discover_tests.
function(zv_tests library)
  cmake_parse_arguments(ZV "SCREEN;UNITY" "" "DEPS;PER_TEST;LONG" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(exe ${library}_tests)
  if(ZV_UNITY)
    zv_test_executable(${exe} UNITY ${sources})
  else()
    zv_test_executable(${exe} ${sources})
  endif()
  target_link_libraries(${exe} PRIVATE ${library} ${ZV_DEPS} zvtestsupport)
  if(ZV_SCREEN)
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${ZV_WITH_XVFB})
  endif()
  zv_discover_tests(${exe} PER_TEST ${ZV_PER_TEST} LONG ${ZV_LONG})
endfunction()

# zv_discover_tests(<test executable> [PER_TEST <suites...>] [LONG <suites...>] [NAME_PREFIX <text>])
# Links the tests' main (tests/support/TestMain.cpp) and declares one ctest
# test per GoogleTest suite of the executable, named after the suite, listed
# when ctest starts (cmake/ZvSuiteTests.cmake): a suite's set-up and the
# executable's start are paid once, not once per test. The tests of a PER_TEST
# suite share state they do not reset; each runs as a ctest test of its own
# ("<suite>.<test>"). So does each test of a LONG suite, whose tests run for a
# minute or so each (the hostile-client kits'), and it is started before the
# others (its COST): in one ctest test, or started last, such tests end a run
# alone on its cores. NAME_PREFIX goes before each name, for an executable
# whose suites another executable holds too. A suite counts as skipped only
# on the main's marker, so
# a suite whose set-up failed fails instead of reading as skipped. An
# executable that cannot be listed, declares no test or holds no suite of a
# name given as PER_TEST or LONG is one failing test,
# "<exe>.list", and fails every ctest run while it stands (see
# ZV_SUITE_LISTINGS). One test of a suite: the executable's --gtest_filter.
function(zv_discover_tests exe)
  cmake_parse_arguments(ZV "" "NAME_PREFIX" "PER_TEST;LONG" ${ARGN})
  target_link_libraries(${exe} PRIVATE zvtestmain)
  get_property(executor TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  set(reason_file ${tests_file}.failed)
  set_property(GLOBAL APPEND PROPERTY ZV_LISTING_REASON_FILES ${reason_file})
  zv_report_failed_listings_in(${CMAKE_CURRENT_BINARY_DIR})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(NOT EXISTS \"$<TARGET_FILE:${exe}>\")
  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)
  return()
endif()
# Listed again whenever the executable, the lister or this file (the tests'
# environment, runner and per-test suites) changed; a failed listing leaves
# no file and is listed again at the next run.
if(NOT EXISTS \"${tests_file}\" OR NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${exe}>\"
   OR NOT \"${tests_file}\" IS_NEWER_THAN \"${ZV_SUITE_TESTS}\"
   OR NOT \"${tests_file}\" IS_NEWER_THAN \"${include_file}\")
  set(ZV_EXE \"$<TARGET_FILE:${exe}>\")
  set(ZV_EXECUTOR \"${executor}\")
  set(ZV_WORKING_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
  set(ZV_TESTS_FILE \"${tests_file}\")
  set(ZV_REASON_FILE \"${reason_file}\")
  set(ZV_SKIP_MARKER \"zv-test-main: every selected test skipped\")
  set(ZV_PER_TEST \"${ZV_PER_TEST}\")
  set(ZV_LONG \"${ZV_LONG}\")
  set(ZV_NAME_PREFIX \"${ZV_NAME_PREFIX}\")
  set(ZV_ENVIRONMENT \"${ZV_TEST_ENVIRONMENT}\")
  set(ZV_CMAKE \"${CMAKE_COMMAND}\")
  include(\"${ZV_SUITE_TESTS}\")
endif()
if(EXISTS \"${tests_file}\")
  include(\"${tests_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
