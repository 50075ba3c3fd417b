# End-to-end runs of the quorvalen program: under a virtual 640x480 X screen it
# opens its window and ends with 0 on Escape; with no screen at all it says so and
# ends with 1.
add_test(NAME shell_e2e_escape
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_escape.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# The X and GL client libraries keep some memory to the end of the process; in
# sanitizer builds that is not ours to report.
set_tests_properties(shell_e2e_escape PROPERTIES LABELS "e2e;shell" TIMEOUT 60
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

add_test(NAME shell_e2e_no_display
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_no_display.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(shell_e2e_no_display PROPERTIES LABELS shell TIMEOUT 30)
