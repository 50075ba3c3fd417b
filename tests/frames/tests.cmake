# The frame tests build the movie fixtures of the show tests in.
target_sources(frames_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../show/fixtures.cpp)
target_include_directories(frames_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../show)
