# quorvalen-mod's tests run the program itself.
add_dependencies(tools_mod_tests quorvalen-mod)

# The player on a real terminal (tmux, SDL's dummy sound driver): about 20 s of
# real time; it asserts the order of what it sees, never how fast.
add_test(NAME tools_player_tmux COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/player_tmux.sh ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR})
set_tests_properties(tools_player_tmux PROPERTIES LABELS "tools;mod;e2e" TIMEOUT 300)
