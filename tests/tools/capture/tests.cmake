# The capture tests run quorvalen-capture and quorvalen-movie end to end (the
# thread-sanitizer build runs only the picture writer's and makes no tools).
if(NOT QV_SANITIZE STREQUAL "thread")
  add_dependencies(tools_capture_tests quorvalen-capture quorvalen-movie)
endif()
# The capture's picture writer, built from the tool's own sources, whose thread
# these tests drive (and ./scripts/test-tsan runs), on the show tests' fixtures.
target_sources(tools_capture_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/capture/picture_writer.cpp
  ${CMAKE_SOURCE_DIR}/tools/capture/yuv4mpeg.cpp ${CMAKE_SOURCE_DIR}/tests/show/fixtures.cpp)

# The compressed captures: the same bytes on any number of cores and on every
# run, and what the .y4m capture holds (about 15 s, not under the sanitizers).
add_test(NAME capture_compressed_same_on_any_cores
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/compressed_capture.sh ${CMAKE_BINARY_DIR}/bin
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(capture_compressed_same_on_any_cores PROPERTIES LABELS "tools;capture;heavy" TIMEOUT 300)

# The capture through a stand-in for ffmpeg that takes the pictures and the
# sound strictly side by side: no picture before its sound, and no hang.
add_test(NAME capture_streams_side_by_side
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_lockstep.sh ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR}/data)
set_tests_properties(capture_streams_side_by_side PROPERTIES LABELS "tools;capture" TIMEOUT 300)
