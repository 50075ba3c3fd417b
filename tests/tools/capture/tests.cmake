# The capture's picture writer, built from the tool's own sources, whose thread
# these tests drive (and ./scripts/test-tsan runs), on the show tests' fixtures.
target_sources(tools_capture_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools/capture/picture_writer.cpp
  ${CMAKE_SOURCE_DIR}/tools/capture/yuv4mpeg.cpp ${CMAKE_SOURCE_DIR}/tests/show/fixtures.cpp)
