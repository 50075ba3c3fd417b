# End-to-end runs of the audio path: the program on a machine whose sound cannot
# start, and the play tool against the offline render.
add_test(NAME audio_e2e_no_sound
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_no_sound.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(audio_e2e_no_sound PROPERTIES LABELS "e2e;audio" TIMEOUT 60 RESOURCE_LOCK xvfb)

# The play tool recorded through SDL's disk driver against the offline render: it
# needs the real modules the music tests fetch, and both programs built. On a busy
# machine the disk driver records less in the same time; the test compares what it got.
set(audio_fixture_file ${CMAKE_CURRENT_BINARY_DIR}/audio_play_fixture.cmake)
file(WRITE ${audio_fixture_file}
  "set_tests_properties(PlayTool.DiskRecordingEqualsOfflineRender PROPERTIES FIXTURES_REQUIRED music_testdata LABELS \"audio;e2e\" TIMEOUT 300)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${audio_fixture_file})

# A sound daemon started by the test and then stopped (SIGSTOP): the show still
# ends on Escape, and gives up opening a device that does not answer.
add_test(NAME audio_e2e_frozen_server
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_frozen_server.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(audio_e2e_frozen_server PROPERTIES LABELS "e2e;audio" TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
