# `cmake --install` records what it installed in <build>/install_manifest.txt,
# and stops with an error when it cannot write it there: after `sudo cmake
# --install build` the record is root's. A later install by the build's owner
# replaces the record anyway, so a record it cannot write is taken out of its way
# first (the build folder is the owner's, so the owner may remove it).
install(CODE "
  set(record \"${CMAKE_BINARY_DIR}/install_manifest.txt\")
  if(EXISTS \"\${record}\")
    execute_process(COMMAND test -w \"\${record}\" RESULT_VARIABLE writable)
    if(NOT writable EQUAL 0)
      file(REMOVE \"\${record}\")
    endif()
  endif()")
