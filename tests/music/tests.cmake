# Music tests: real modules from Debian packages, fetched once by a fixture test
# and cached under the build tree; libxmp is the peer loader they are compared with.
pkg_check_modules(XMP REQUIRED IMPORTED_TARGET libxmp)
target_link_libraries(music_tests PRIVATE PkgConfig::XMP)

add_test(NAME music_fetch_testdata COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-testdata ${QV_TESTDATA_DIR})
set_tests_properties(music_fetch_testdata PROPERTIES FIXTURES_SETUP music_testdata LABELS music TIMEOUT 900)

# The real-file cases are discovered from the test program at build time, so
# they get the fixture through a file ctest reads after the discovered list.
set(music_realfile_tests
  RealFiles.HeadersAgreeWithPeerPlayer
  RealFiles.SamplesAndCellsAgreeWithLibxmp
  RealFiles.TruncatedCopiesAreRefusedOrSafe
  RealFiles.MutatedCopiesAreRefusedOrSafe)
set(music_fixture_file ${CMAKE_CURRENT_BINARY_DIR}/music_realfile_fixture.cmake)
file(WRITE ${music_fixture_file}
  "set_tests_properties(${music_realfile_tests} PROPERTIES FIXTURES_REQUIRED music_testdata)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${music_fixture_file})
