# quorvalen-movie end to end, on the movie fixtures of the show tests.
add_dependencies(tools_movie_tests quorvalen-movie)
target_sources(tools_movie_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/show/fixtures.cpp)
