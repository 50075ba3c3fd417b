# Across the tools (each tool's own tests are in the folder named after it).
# The table of output faults: each tool writing where it cannot (a full or
# read-only file system, a device, a folder, its own input) or stopped by each
# signal mid-work; skipped (77) where no mount namespace can be made. Each tool
# with the faults it meets: the signals where its work lasts long
# enough to be stopped in the middle (the movie tool's render and sheet end in a
# moment; its pack shares their interruption handling), the same file where it
# reads one an output could be.
set(all_faults "full readonly device folder same INT TERM HUP")
set(output_fault_cases
  "mod_render ${all_faults}" "mod_render_flac ${all_faults}" "capture_y4m ${all_faults}" "capture_mkv ${all_faults}"
  "movie_pack ${all_faults}" "movie_render full readonly device folder same"
  "movie_sheet full readonly device folder same" "showdata full readonly device folder INT TERM HUP")
foreach(fault_case ${output_fault_cases})
  separate_arguments(faults UNIX_COMMAND "${fault_case}")
  list(POP_FRONT faults tool)
  foreach(fault ${faults})
    add_test(NAME output_fault_${tool}_${fault}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/output_faults.sh ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR} ${tool} ${fault})
    set_tests_properties(output_fault_${tool}_${fault} PROPERTIES LABELS "tools;faults" SKIP_RETURN_CODE 77 TIMEOUT 120)
  endforeach()
endforeach()

