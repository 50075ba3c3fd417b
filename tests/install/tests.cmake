# The installation and the packages: the build installed into a temporary prefix
# (never touching the build's install_manifest.txt) and the installed programs
# run from there (the show under Xvfb), then uninstalled as the README says; a
# system install then a user's from one build folder; the manual pages against
# their programs' --help; the two .debs CPack makes of the build, unpacked and
# checked by lintian and appstreamcli; and those packages installed, upgraded
# from 1.0.0 and removed in a fresh Debian system made by debootstrap (heavy:
# kept out of the sanitizer runs, like every test of this folder).
if(TARGET qv_install_files)
  add_test(NAME install_run_installed
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/installed_run.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_run_installed PROPERTIES LABELS "install;e2e" TIMEOUT 180 RESOURCE_LOCK xvfb)
  add_test(NAME install_system_then_user
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/system_then_user.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_system_then_user PROPERTIES LABELS "install" TIMEOUT 120 SKIP_RETURN_CODE 77)
  add_test(NAME install_manual_pages
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/manual_pages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_manual_pages PROPERTIES LABELS "install" TIMEOUT 60 SKIP_RETURN_CODE 77)
  add_test(NAME install_package_lintian
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_package_lintian PROPERTIES LABELS "install" TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
if(TARGET qv_install_files)
  # Minutes on a first run (the download of a minimal Debian, kept in the build
  # folder with apt's downloads and the 1.0.0 package); seconds after. Two
  # tests, each in a system of its own: a fresh install, and the upgrade from
  # 1.0.0, which is skipped, saying why, when the checkout's history does not
  # reach 1.0.0 (a shallow clone). They share the cache, and the xvfb lock
  # keeps them apart.
  foreach(part install upgrade)
    add_test(NAME install_debootstrap_${part}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/debootstrap_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
              ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/debootstrap ${part})
    set_tests_properties(install_debootstrap_${part} PROPERTIES LABELS "install;e2e;heavy" TIMEOUT 1800
      RESOURCE_LOCK xvfb SKIP_RETURN_CODE 77)
  endforeach()
endif()
