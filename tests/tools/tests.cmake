# The tools' tests run the programs themselves.
add_dependencies(tools_tests quorvalen-mod quorvalen-movie quorvalen-capture quorvalen-showdata)
