# The data generator paints and encodes on every core: data/ byte for byte on
# one core and on all (about 10 s on one core, so not under the sanitizers).
add_test(NAME showdata_same_bytes_on_any_cores
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/showdata_cores.sh $<TARGET_FILE:quorvalen-showdata> ${CMAKE_SOURCE_DIR}/data
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(showdata_same_bytes_on_any_cores PROPERTIES LABELS "tools;showdata;heavy" TIMEOUT 300)
