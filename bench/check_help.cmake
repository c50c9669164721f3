# cmake -DBENCH=<program> -DNAME=<name> -P check_help.cmake
#
# Runs the benchmark with --help: it must end with status 0 and print its usage, "usage: <name> ...", with at least
# one line after it (its options, or what its arguments are).
execute_process(COMMAND ${BENCH} --help RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME} --help ended with ${status}:\n${out}${err}")
endif()
if(NOT out MATCHES "^usage: ${NAME}( [^\n]*)?\n.*[^ \n]")
  message(FATAL_ERROR "${NAME} --help printed no usage with its options:\n${out}")
endif()
