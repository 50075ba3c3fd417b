# The desktops people run, for real: the show fullscreen on an X screen with no
# window manager; on Wayland (weston's headless back end, with a seat module of
# our own: tests/desktop/weston_seat.c); and its music through PipeWire,
# WirePlumber and pipewire-pulse started by the test in a runtime folder of its
# own, recorded at PipeWire's sink and compared with quorvalen-mod render.
# Real time and real servers: labelled heavy, kept out of the sanitizer runs.
add_test(NAME desktop_fullscreen_bare_x
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_fullscreen_bare.sh $<TARGET_FILE:quorvalen>)
# Xvfb -displayfd may take the display number that a concurrent xvfb-run -a has
# just found free: the tests that start Xvfb share the xvfb lock.
set_tests_properties(desktop_fullscreen_bare_x PROPERTIES LABELS "desktop;e2e;heavy" TIMEOUT 180 RESOURCE_LOCK xvfb)

pkg_check_modules(WESTON IMPORTED_TARGET libweston-10)
if(WESTON_FOUND)
  add_library(qv_weston_seat MODULE ${CMAKE_CURRENT_LIST_DIR}/weston_seat.c)
  target_link_libraries(qv_weston_seat PRIVATE PkgConfig::WESTON)
  set_target_properties(qv_weston_seat PROPERTIES PREFIX "" OUTPUT_NAME weston_seat
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testdata/desktop)
  add_test(NAME desktop_wayland_weston
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_wayland.sh $<TARGET_FILE:quorvalen> $<TARGET_FILE:qv_weston_seat>
            ${CMAKE_BINARY_DIR}/desktop)
  set_tests_properties(desktop_wayland_weston PROPERTIES LABELS "desktop;e2e;heavy" TIMEOUT 180)
else()
  message(STATUS "libweston-10 not found: the Wayland test is left out (scripts/deps installs it)")
endif()

# Two recorders record the sink at once: a stretch missing from one only is
# that recorder's loss, which the other proves (recording_check.awk, whose
# cases are in recording_check_test.sh). Real time: heavy.
add_test(NAME desktop_pipewire_sink
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/e2e_pipewire.sh $<TARGET_FILE:quorvalen> $<TARGET_FILE:quorvalen-mod>
          ${CMAKE_SOURCE_DIR}/data/music.zik ${CMAKE_BINARY_DIR}/desktop)
set_tests_properties(desktop_pipewire_sink PROPERTIES LABELS "desktop;e2e;heavy" TIMEOUT 300 SKIP_RETURN_CODE 77)
add_test(NAME desktop_recording_check
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/recording_check_test.sh ${CMAKE_CURRENT_LIST_DIR}/recording_check.awk)
set_tests_properties(desktop_recording_check PROPERTIES LABELS "desktop" TIMEOUT 60)
