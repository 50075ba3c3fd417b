# End-to-end runs of the quorvalen program: under a virtual 640x480 X screen it
# opens its window and ends with 0 on Escape or on a request to close; with no
# screen at all it says so and ends with 1.
foreach(how escape term hup)
  add_test(NAME app_e2e_${how}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_quit.sh $<TARGET_FILE:quorvalen> ${how}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # The X and GL client libraries keep some memory to the end of the process; in
  # sanitizer builds that is not ours to report.
  # Runs of xvfb-run -a started at the same moment can pick the same display.
  set_tests_properties(app_e2e_${how} PROPERTIES LABELS "e2e;app" TIMEOUT 120 RESOURCE_LOCK xvfb
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;SDL_AUDIODRIVER=dummy")
endforeach()

add_test(NAME app_e2e_no_display
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_no_display.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(app_e2e_no_display PROPERTIES LABELS "e2e;app" TIMEOUT 30)

# Escape behind a storm of mouse motion, with the data found beside the build tree
# from a folder that has none.
add_test(NAME app_e2e_motion_storm
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_storm.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(app_e2e_motion_storm PROPERTIES LABELS "e2e;app" TIMEOUT 120 RESOURCE_LOCK xvfb
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The command line's help, version and usage errors, and the error box of a
# program that finds no data.
add_test(NAME app_e2e_command_line
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_command_line.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(app_e2e_command_line PROPERTIES LABELS "e2e;app" TIMEOUT 120 RESOURCE_LOCK xvfb
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The window at the start, bare and under openbox, with both renderers: on a
# screen of the show's own size and on a larger one.
foreach(size 640x480 1024x768)
  add_test(NAME app_e2e_startup_window_${size}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_startup_window.sh $<TARGET_FILE:quorvalen> ${size}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(app_e2e_startup_window_${size} PROPERTIES LABELS "e2e;app" TIMEOUT 180
    RESOURCE_LOCK xvfb ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;SDL_AUDIODRIVER=dummy")
endforeach()

# The README's headless line as written, on the program built here.
add_test(NAME app_e2e_headless_line
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_headless_line.sh $<TARGET_FILE:quorvalen> ${CMAKE_SOURCE_DIR}/README.md
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(app_e2e_headless_line PROPERTIES LABELS "e2e;app" TIMEOUT 180 RESOURCE_LOCK xvfb
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The X server started by the test killed under the running show.
add_test(NAME app_e2e_display_lost
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_display_lost.sh $<TARGET_FILE:quorvalen>
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(app_e2e_display_lost PROPERTIES LABELS "e2e;app" TIMEOUT 240
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
