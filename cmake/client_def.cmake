# Writes the module-definition file of tolvarine_client.dll: every function client.h declares,
# so that a call is exported as soon as the header declares it.
# cmake -DCC=<C compiler> -DHEADER=<client.h> -DOUT=<def file> -P client_def.cmake
include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
tolvarine_header_functions(names ${CC} ${HEADER})
set(text "LIBRARY tolvarine_client.dll\nEXPORTS\n")
foreach(name IN LISTS names)
  string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${OUT} "${text}")
