# The real show on a virtual X screen: it draws, and Escape ends it.
add_test(NAME show_e2e_escape
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_show.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(show_e2e_escape PROPERTIES LABELS "e2e;show" TIMEOUT 150 RESOURCE_LOCK xvfb)

# The loop sequences with kept frames share the set-up of the frame tests.
target_include_directories(show_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# A quit during the wait for a data file ends the real show with 0.
add_test(NAME show_e2e_quit_during_wait
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_wait_quit.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(show_e2e_quit_during_wait PROPERTIES LABELS "e2e;show" TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# The show file tests capture a show through quorvalen-capture.
add_dependencies(show_tests quorvalen-capture)
