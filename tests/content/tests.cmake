# The content tests also build the generator's own sources (to check that the
# committed data is what the generator makes) and measure the module with
# libopenmpt as a peer player.
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
file(GLOB showdata_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/showdata/*.cpp)
list(FILTER showdata_sources EXCLUDE REGEX "/main\\.cpp$")
target_sources(content_tests PRIVATE ${showdata_sources})
target_link_libraries(content_tests PRIVATE qv_tool_common PkgConfig::OPENMPT)
