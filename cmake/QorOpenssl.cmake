# The openssl command as the build and the tests run it: always with the
# project's own configuration (cmake/openssl.cnf), never the machine's.
#
# QOR_OPENSSL_CONF is that file; QOR_OPENSSL is the command line that runs
# openssl under it, for execute_process and add_custom_command alike.

find_program(QOR_OPENSSL_PROGRAM openssl REQUIRED)
set(QOR_OPENSSL_CONF ${CMAKE_CURRENT_LIST_DIR}/openssl.cnf)
set(QOR_OPENSSL ${CMAKE_COMMAND} -E env OPENSSL_CONF=${QOR_OPENSSL_CONF} ${QOR_OPENSSL_PROGRAM})
