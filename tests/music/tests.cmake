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
  RealFiles.MutatedCopiesAreRefusedOrSafe
  RealFiles.CutInTrailingInstruments
  RealForeignFiles.RefusedNamingTheirFormat)
set(music_fixture_file ${CMAKE_CURRENT_BINARY_DIR}/music_realfile_fixture.cmake)
file(WRITE ${music_fixture_file}
  "set_tests_properties(${music_realfile_tests} PROPERTIES FIXTURES_REQUIRED music_testdata)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${music_fixture_file})

# quorvalen-mod info end to end: what a real file's headers say (as openmpt123
# --info reports them), a refused file (one line, status 1), and --help.
set(music_real_xm ${QV_TESTDATA_DIR}/usr/share/games/bomberclone/music/zb-tnt.xm)
set(music_real_mod ${QV_TESTDATA_DIR}/usr/share/games/circuslinux/data/music/kaupunki.mod)
add_test(NAME music_mod_info_xm COMMAND $<TARGET_FILE:quorvalen-mod> info ${music_real_xm})
set_tests_properties(music_mod_info_xm PROPERTIES FIXTURES_REQUIRED music_testdata LABELS music
  PASS_REGULAR_EXPRESSION "format: XM\nchannels: 8\nsong_length: 13\npatterns: 14\ninstruments: 31\n")
add_test(NAME music_mod_info_mod COMMAND $<TARGET_FILE:quorvalen-mod> info ${music_real_mod})
set_tests_properties(music_mod_info_mod PROPERTIES FIXTURES_REQUIRED music_testdata LABELS music
  PASS_REGULAR_EXPRESSION "format: MOD\nchannels: 4\nsong_length: 10\npatterns: 8\nsamples: 10\n")
add_test(NAME music_mod_info_refused COMMAND sh -c
  "out=$($<TARGET_FILE:quorvalen-mod> info \"$1\" 2>&1 >/dev/null); status=$?; echo \"$out\"; [ $status -eq 1 ] && [ \"$out\" = \"quorvalen-mod: $1: cannot be opened: No such file or directory\" ]"
  sh ${CMAKE_BINARY_DIR}/no-such-module.xm)
set_tests_properties(music_mod_info_refused PROPERTIES LABELS music)
add_test(NAME music_mod_help COMMAND $<TARGET_FILE:quorvalen-mod> --help)
set_tests_properties(music_mod_help PROPERTIES LABELS music PASS_REGULAR_EXPRESSION "info FILE")
