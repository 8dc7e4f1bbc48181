# Run by ctest before it runs anything (see zv_discover_tests): lists the
# suites of one GoogleTest executable and declares one ctest test per suite,
# so that a suite's set-up (peers started, titles made) runs once per suite
# and not once per test. Rewritten only when the executable is newer.
#
# Inputs: ZV_EXE, ZV_EXECUTOR (what runs the tests, a list, may be empty),
# ZV_WORKING_DIR, ZV_TESTS_FILE (the file of declarations it writes),
# ZV_REASON_FILE (where a failed listing says why), ZV_SKIP_MARKER,
# ZV_PER_TEST (suites whose tests each run in a process of their own, as
# "<suite>.<test>"), ZV_LONG (suites whose tests each run so, started first),
# ZV_NAME_PREFIX (put before every test's name, for an
# executable whose suites another one holds too), ZV_ENVIRONMENT (the tests'
# environment additions), ZV_CMAKE. Listing needs no executor (no test runs).
#
# An executable that cannot be listed, that declares no test, or that holds
# no suite of a name in ZV_PER_TEST or ZV_LONG, writes no declarations (so
# it is listed again at the next ctest run) and stands as one failing test,
# "<exe>.list", which says why: its tests never quietly drop out of a run.
# That test runs this file with ZV_FAILED_LISTING, the file of the reason.
# And after the tests, selected or not, ctest runs this file with
# ZV_SUITE_LISTINGS, the file naming every test executable's reason file, in
# the folder where it ran: a failed listing of an executable below it fails
# the run, which may have missed its tests.
if(ZV_FAILED_LISTING)
  file(READ "${ZV_FAILED_LISTING}" reason)
  message(FATAL_ERROR "${reason}")
endif()
if(ZV_SUITE_LISTINGS)
  file(STRINGS "${ZV_SUITE_LISTINGS}" reason_files)
  file(REAL_PATH "${CMAKE_CURRENT_BINARY_DIR}" here)
  set(reasons "")
  foreach(reason_file ${reason_files})
    if(EXISTS "${reason_file}")
      file(REAL_PATH "${reason_file}" path)
      string(FIND "${path}" "${here}/" at)
      if(at EQUAL 0)
        file(READ "${reason_file}" reason)
        string(APPEND reasons "${reason}")
      endif()
    endif()
  endforeach()
  if(reasons)
    message(FATAL_ERROR "Whatever tests this run selected, it may have missed some: the tests of these "
                        "executables could not be listed.\n${reasons}")
  endif()
  return()
endif()

get_filename_component(exe_name "${ZV_EXE}" NAME)
function(fail_listing reason)
  file(WRITE "${ZV_REASON_FILE}" "${reason}\nIt is listed again at the next ctest run.\n")
  file(REMOVE "${ZV_TESTS_FILE}")
  add_test("${exe_name}.list" "${ZV_CMAKE}" "-DZV_FAILED_LISTING=${ZV_REASON_FILE}" -P "${CMAKE_CURRENT_LIST_FILE}")
endfunction()

execute_process(COMMAND "${ZV_EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${ZV_WORKING_DIR}" TIMEOUT 120
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # What it printed last says why; a runaway one is cut.
  string(STRIP "${errors}${listing}" printed)
  string(LENGTH "${printed}" length)
  if(length GREATER 8000)
    math(EXPR start "${length} - 8000")
    string(SUBSTRING "${printed}" ${start} 8000 printed)
  endif()
  fail_listing("listing the tests of ${exe_name} failed (exit status ${status}), having printed:\n${printed}")
  return()
endif()

# Comments (parameter values) may hold anything, brackets and semicolons too.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line ${lines})
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
      list(APPEND tests_${suite} "${test}")
    endif()
  endif()
endforeach()

# A PER_TEST or LONG suite the executable does not hold (a typo, a renamed
# suite) would leave its tests quietly run as one ctest test, or last.
set(unheld "")
foreach(named ${ZV_PER_TEST} ${ZV_LONG})
  list(FIND suites "${named}" at)
  if(at EQUAL -1)
    list(APPEND unheld "${named}")
  endif()
endforeach()
if(unheld)
  string(REPLACE ";" ", " unheld "${unheld}")
  fail_listing("${exe_name} holds no suite ${unheld} (named PER_TEST or LONG where its tests are declared)")
  return()
endif()

set(script "")
# cost: ctest starts the tests of higher cost first where it has no times of
# its own yet (a fresh tree); 0 leaves the test in its declared place.
function(declare name filter timeout cost)
  set(name "${ZV_NAME_PREFIX}${name}")
  string(APPEND script
    "add_test([==[${name}]==] ${ZV_EXECUTOR} [==[${ZV_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ZV_WORKING_DIR}]==]"
    " TIMEOUT ${timeout} COST ${cost} SKIP_REGULAR_EXPRESSION [==[${ZV_SKIP_MARKER}]==]"
    " ENVIRONMENT [==[${ZV_ENVIRONMENT}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()
foreach(suite ${suites})
  if(suite MATCHES "^DISABLED_" OR count_${suite} EQUAL 0)
    continue()
  endif()
  # (ctest reads this without the policies of a project: no IN_LIST)
  list(FIND ZV_PER_TEST "${suite}" per_test)
  list(FIND ZV_LONG "${suite}" long)
  if(per_test GREATER -1 OR long GREATER -1)
    set(cost 0)
    if(long GREATER -1)
      set(cost 60)
    endif()
    foreach(test ${tests_${suite}})
      declare("${suite}.${test}" "${suite}.${test}" 300 ${cost})
    endforeach()
    continue()
  endif()
  # A suite may run for as long as its tests would have alone, within a cap.
  math(EXPR timeout "120 + 60 * ${count_${suite}}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  declare("${suite}" "${suite}.*" ${timeout} 0)
endforeach()
if(script STREQUAL "")
  fail_listing("${exe_name} declares no test (none linked, or every one disabled)")
  return()
endif()
# Written aside and renamed: a ctest stopped mid-write must not leave a
# truncated file that is newer than the executable (and so never remade).
file(WRITE "${ZV_TESTS_FILE}.new" "${script}")
file(RENAME "${ZV_TESTS_FILE}.new" "${ZV_TESTS_FILE}")
file(REMOVE "${ZV_REASON_FILE}")
