# The capture tests run quorvalen-capture and quorvalen-movie end to end.
if(TARGET capture_tests)
  add_dependencies(capture_tests quorvalen-capture quorvalen-movie)
endif()
