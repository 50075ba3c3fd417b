# The installation and the package: cmake --install into a temporary prefix and
# the installed programs run from there (the show under Xvfb), and the .deb
# CPack makes of the build, unpacked and checked by lintian.
if(TARGET qv_install_files)
  add_test(NAME install_run_installed
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/installed_run.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_run_installed PROPERTIES LABELS "install;e2e" TIMEOUT 180 RESOURCE_LOCK xvfb)
  add_test(NAME install_package_lintian
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package_check.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_package_lintian PROPERTIES LABELS "install" TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
