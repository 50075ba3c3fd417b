# The frame tests build the movie fixtures of the show tests in ...
target_sources(frames_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../show/fixtures.cpp)
target_include_directories(frames_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../show)
# ... and the capture's picture writer, whose thread they test too.
target_sources(frames_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/capture/picture_writer.cpp
  ${CMAKE_SOURCE_DIR}/tools/capture/yuv4mpeg.cpp)
target_include_directories(frames_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/capture)
