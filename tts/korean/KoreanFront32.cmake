# The library and the engine stand-in built for the 32-bit platform that the
# library's interface is published for (g++ -m32, from g++-multilib): the
# object's members must lie at the published offsets, and the 32-bit engine
# must print what the native one prints. scripts/test builds and runs both
# through ctest; without a 32-bit toolchain the checks fail and say why.
set(ko32 ${CMAKE_CURRENT_BINARY_DIR}/m32)
set(ko_engine_dir ${PROJECT_SOURCE_DIR}/platform/tts/tts_engine)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/m32-probe.cpp "int main() { return 0; }\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 ${CMAKE_CURRENT_BINARY_DIR}/m32-probe.cpp -o /dev/null
                RESULT_VARIABLE ko_no32 OUTPUT_QUIET ERROR_QUIET)
if(NOT ko_no32 EQUAL 0)
  add_test(NAME kofront_abi32
           COMMAND sh -c "echo 'the 32-bit build needs g++ -m32 (g++-multilib; scripts/install-deps installs it)' >&2; exit 1")
  return()
endif()

set(ko32_flags -m32 -std=c++17 -O0 -g0 -w)
set(ko32_lib_flags ${ko32_flags} -fPIC -fno-exceptions -fno-rtti -fvisibility=hidden -I${CMAKE_CURRENT_SOURCE_DIR})
add_custom_command(
  OUTPUT ${ko32}/libkoreanfront.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ko32}
  COMMAND ${CMAKE_CXX_COMPILER} ${ko32_lib_flags} -shared -Wl,--as-needed -Wl,--no-undefined
          -Wl,--version-script=${ko_exports} ${ko_sources} ${ko_generated} ${CMAKE_CURRENT_SOURCE_DIR}/SharedRuntime.cpp
          -o ${ko32}/libkoreanfront.so
  DEPENDS ${ko_sources} ${ko_generated} ${CMAKE_CURRENT_SOURCE_DIR}/SharedRuntime.cpp ${ko_exports}
  COMMENT "libkoreanfront for the 32-bit platform" VERBATIM)
set(ko_engine_sources ${ko_engine_dir}/main.cpp ${ko_engine_dir}/FrontEndLibrary.cpp ${ko_engine_dir}/KoreanDriver.cpp
    ${ko_engine_dir}/EuropeanDriver.cpp ${ko_engine_dir}/LanguageDrivers.cpp ${ko_engine_dir}/TextEncoding.cpp)
add_custom_command(
  OUTPUT ${ko32}/tts_engine ${ko32}/abi_probe
  COMMAND ${CMAKE_CXX_COMPILER} ${ko32_flags} -I${ko_engine_dir} "-DTTS_KOREAN_PACK=\"${ko32}/libkoreanfront.so\""
          ${ko_engine_sources} -ldl -o ${ko32}/tts_engine
  COMMAND ${CMAKE_CXX_COMPILER} ${ko32_flags} -I${ko_engine_dir} -I${CMAKE_CURRENT_SOURCE_DIR}
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/probe/AbiProbe.cpp ${ko32}/libkoreanfront.so -Wl,-rpath,${ko32}
          -o ${ko32}/abi_probe
  DEPENDS ${ko_engine_sources} ${CMAKE_CURRENT_SOURCE_DIR}/tests/probe/AbiProbe.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/probe/AnalyserMembers.h ${ko32}/libkoreanfront.so
          ${ko_engine_dir}/KoreanAnalyserAbi.h ${CMAKE_CURRENT_SOURCE_DIR}/LangAnalKor.h
  COMMENT "The engine stand-in and the layout probe for the 32-bit platform" VERBATIM)
add_custom_target(kofront_m32 ALL DEPENDS ${ko32}/tts_engine ${ko32}/abi_probe)
add_test(NAME kofront_abi32 COMMAND ${ko32}/abi_probe)
add_test(NAME kofront_engine32
         COMMAND ${ZV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine32_check.py
                 $<TARGET_FILE:tts_engine> ${ko32}/tts_engine ${ko_data} ${ko_out})
