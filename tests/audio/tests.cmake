# End-to-end runs of the audio path: the program on a machine whose sound cannot
# start.
add_test(NAME audio_e2e_no_sound
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_no_sound.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(audio_e2e_no_sound PROPERTIES LABELS "e2e;audio" TIMEOUT 60 RESOURCE_LOCK xvfb)
