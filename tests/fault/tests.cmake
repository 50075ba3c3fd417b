# Fault runs of the real program: data missing, spoiled or without codestreams,
# each ending with its one line and 1, or playing on. The runs that need the show
# to reach a later clip are done on the in-memory back ends (fault_tests).
set(fault_cases
  "no_data"
  "missing data/music.zik" "halved data/music.zik" "random data/music.zik"
  "missing data/bird4.movie" "halved data/bird4.movie"
  "no_codestream data/bird4.movie")
foreach(fault_case ${fault_cases})
  separate_arguments(fault_args UNIX_COMMAND "${fault_case}")
  string(REGEX REPLACE "[ /.]+" "_" fault_name "${fault_case}")
  add_test(NAME fault_run_${fault_name}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/fault_run.sh $<TARGET_FILE:quorvalen>
            ${QV_TESTDATA_DIR}/fault/${fault_name} ${fault_args}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(fault_run_${fault_name} PROPERTIES LABELS "e2e;fault" TIMEOUT 90 RESOURCE_LOCK xvfb)
endforeach()

