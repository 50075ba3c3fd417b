# Replay checks against a peer player: real modules (the music tests' fetched
# data) rendered here and by libopenmpt, compared in length and loudness.
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
target_link_libraries(replay_peer_tests PRIVATE PkgConfig::OPENMPT)

# Discovered cases get the data fixture through a file ctest reads afterwards.
set(replay_peer_fixture_file ${CMAKE_CURRENT_BINARY_DIR}/replay_peer_fixture.cmake)
file(WRITE ${replay_peer_fixture_file}
  "set_tests_properties(RenderRealFiles.PassLengthAgreesWithPeer RenderRealFiles.PassWalkEndsWhereTheReplayEnds RenderRealFiles.LoudnessNearPeer RenderRealFiles.MutatedCopiesRenderSafely PROPERTIES FIXTURES_REQUIRED music_testdata)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${replay_peer_fixture_file})
