# The replay main fails where there is no seed to replay, so that a target
# whose corpus folder is missing or empty cannot pass its fuzz_replay test.
#   cmake -DREPLAY=<a target built with the replay main> -DSCRATCH=<folder> -P replay_refusals.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/empty ${SCRATCH}/only-folders/inner)
file(WRITE ${SCRATCH}/seeds/one "aGVsbG8=")

# Each case: a name, the arguments (";" as "|") and the message expected.
set(cases
    "nothing named||usage:"
    "missing folder|${SCRATCH}/missing|no such file or folder"
    "empty folder|${SCRATCH}/empty|no seed to replay"
    "folders without files|${SCRATCH}/only-folders|no seed to replay"
    "one missing beside seeds|${SCRATCH}/seeds|${SCRATCH}/missing|no such file or folder")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name)
  list(POP_BACK fields expected)
  execute_process(COMMAND ${REPLAY} ${fields} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  if(NOT status STREQUAL "1" OR NOT err MATCHES "fuzz replay: .*${expected}")
    message(SEND_ERROR "${name}: want exit status 1 and \"${expected}\", got ${status}:\n${out}${err}")
  endif()
endforeach()

# The same target passes with a seed, so the refusals above are the
# missing seeds' doing.
execute_process(COMMAND ${REPLAY} ${SCRATCH}/seeds RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 120)
if(NOT status STREQUAL "0" OR NOT out MATCHES "passed, 1 inputs")
  message(SEND_ERROR "one seed: want exit status 0, got ${status}:\n${out}${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
