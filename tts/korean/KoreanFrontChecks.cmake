# The tests of libkoreanfront: unit tests of the folder's library, the
# generated lists against the model's interpreter and the generators'
# refusals of broken input.
zv_tests(zvkoreanfront)

# The generated lists, and lists compiled from the compiler's fixture, each
# answer contexts on standard input for the model's python interpreter.
add_executable(kofront_pos_probe tests/probe/PosListsProbe.cpp)
target_link_libraries(kofront_pos_probe PRIVATE zvkoreanfront)
set(ko_fixture ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/pos_fixture.txt)
add_custom_command(
  OUTPUT ${ko_out}/FixtureLists.cpp
  COMMAND ${ZV_PYTHON3} ${ko_generators}/gen_pos_model.py --fixture ${ko_fixture} ${ko_out}/FixtureLists.cpp
  DEPENDS ${ko_generators}/gen_pos_model.py ${ko_generators}/pos_model.py ${ko_fixture}
  COMMENT "Decision lists of the compiler's fixture" VERBATIM)
add_executable(kofront_fixture_probe tests/probe/PosListsProbe.cpp ${ko_out}/FixtureLists.cpp)
target_include_directories(kofront_fixture_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set(ko_check ${CMAKE_CURRENT_SOURCE_DIR}/tests/pos_lists_check.py)
add_test(NAME kofront_pos_lists_check
         COMMAND ${ZV_PYTHON3} ${ko_check} ${ko_data}/pos_model.txt $<TARGET_FILE:kofront_pos_probe>)
add_test(NAME kofront_pos_fixture_check
         COMMAND ${ZV_PYTHON3} ${ko_check} ${ko_fixture} $<TARGET_FILE:kofront_fixture_probe>)
add_test(NAME kofront_generator_check
         COMMAND ${ZV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tests/generator_check.py ${ko_generators} ${ko_fixture})

