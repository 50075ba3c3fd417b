# The golden digests run the tools as the user would.
add_dependencies(golden_tests quorvalen-mod quorvalen-movie quorvalen-capture)
