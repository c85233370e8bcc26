# Fails unless the DLL exports by name exactly the functions the C header declares: nothing
# missing, nothing of the runtimes linked inside, no export by ordinal alone.
# cmake -DOBJDUMP=<objdump> -DCC=<C compiler> -DHEADER=<client.h> -DDLL=<dll> -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
tolvarine_header_functions(declared ${CC} ${HEADER})
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
# The table of exported names runs from its heading to the next empty line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" names_table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z0-9_@?$]+" entries "${names_table}")
list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "" OUTPUT_VARIABLE exported)
list(SORT exported)
string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n([^\n]+\n)*" address_table
       "${dump}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\]" addresses "${address_table}")
list(LENGTH exported name_count)
list(LENGTH addresses address_count)
message(STATUS "exports (${name_count}): ${exported}")
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "${DLL} exports\n  ${exported}\nbut the header declares\n  ${declared}")
endif()
if(NOT address_count EQUAL name_count)
  message(FATAL_ERROR "${DLL} exports ${address_count} entries, ${name_count} of them by name")
endif()
