# cmake -DBUILD=<build folder> -DPREFIX=<folder> -P install_tree.cmake
# Installs the build into PREFIX afresh, so that nothing of an earlier layout remains.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} COMMAND_ERROR_IS_FATAL ANY)
