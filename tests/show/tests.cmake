# The movie tests run quorvalen-movie end to end, so it is built with them.
if(TARGET show_tests AND TARGET quorvalen-movie)
  add_dependencies(show_tests quorvalen-movie)
endif()
