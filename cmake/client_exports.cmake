# Writes the export list of the shared client library: every function client.h declares, so that
# a call is exported as soon as the header declares it, and nothing else. FORMAT=def writes the
# module-definition file of tolvarine_client.dll; FORMAT=version-script the GNU ld version script
# of libtolvarine_client.so, which keeps every other symbol (libcrypto's, ours) local.
# cmake -DFORMAT=def|version-script -DCC=<C compiler> -DHEADER=<client.h> -DOUT=<file>
#       -P client_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
tolvarine_header_functions(names ${CC} ${HEADER})
if(FORMAT STREQUAL "def")
  set(text "LIBRARY tolvarine_client.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name}\n")
  endforeach()
elseif(FORMAT STREQUAL "version-script")
  set(text "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
else()
  message(FATAL_ERROR "FORMAT must be def or version-script, not '${FORMAT}'")
endif()
file(WRITE ${OUT} "${text}")
