# Installs a build's files as `cmake --install` does, through the install script
# of its packaging/ folder, which writes no install_manifest.txt into the build:
# the record of what was installed goes to RECORD instead, one path a line, as
# cmake --install writes it.
# Usage: cmake -DBUILD=DIR -DPREFIX=DIR -DRECORD=FILE -P install_from_build.cmake
set(CMAKE_INSTALL_PREFIX "${PREFIX}")
include("${BUILD}/packaging/cmake_install.cmake")
string(REPLACE ";" "\n" record "${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "${RECORD}" "${record}")
