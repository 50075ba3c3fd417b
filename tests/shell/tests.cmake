# The command-line convention is tried on every tool, end to end (the
# thread-sanitizer build makes no tools and leaves these out: scripts/test-tsan).
if(NOT QV_SANITIZE STREQUAL "thread")
  add_dependencies(shell_tests quorvalen-mod quorvalen-movie quorvalen-capture quorvalen-showdata)
endif()
