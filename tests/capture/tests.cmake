# The capture tests run quorvalen-capture and quorvalen-movie end to end.
if(TARGET capture_tests)
  add_dependencies(capture_tests quorvalen-capture quorvalen-movie)
endif()

# The compressed captures: the same bytes on any number of cores and on every
# run, and what the .y4m capture holds (about 15 s, not under the sanitizers).
add_test(NAME capture_compressed_same_on_any_cores
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/compressed_capture.sh ${CMAKE_BINARY_DIR}/bin
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(capture_compressed_same_on_any_cores PROPERTIES LABELS "capture;heavy" TIMEOUT 300)
