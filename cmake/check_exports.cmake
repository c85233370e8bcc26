# Fails unless the shared client library exports by name exactly the functions the C header
# declares: nothing missing, nothing of the runtimes or of libcrypto linked inside, and for a DLL
# no export by ordinal alone.
# cmake -DTOOL=<objdump for a DLL, nm for an ELF library> -DCC=<C compiler> -DHEADER=<client.h>
#       -DLIBRARY=<dll or so> -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/header_functions.cmake)
tolvarine_header_functions(declared ${CC} ${HEADER})

# The DLL's export table: the names run from its heading to the next empty line, and every entry
# of the address table must have one.
function(dll_exports out)
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)*" names_table "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z0-9_@?$]+" entries "${names_table}")
  list(TRANSFORM entries REPLACE "^\\[ *[0-9]+\\] " "" OUTPUT_VARIABLE names)
  string(REGEX MATCH "Export Address Table -- Ordinal Base[^\n]*\n([^\n]+\n)*" address_table
         "${dump}")
  string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\]" addresses "${address_table}")
  list(LENGTH names name_count)
  list(LENGTH addresses address_count)
  if(NOT address_count EQUAL name_count)
    message(FATAL_ERROR
            "${LIBRARY} exports ${address_count} entries, ${name_count} of them by name")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The ELF library's dynamic symbols that it defines, whatever their kind (functions, data).
function(elf_exports out)
  execute_process(COMMAND ${TOOL} -D --defined-only --format=posix ${LIBRARY}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  # One symbol a line, its name first.
  string(REGEX REPLACE "\n$" "" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  list(TRANSFORM lines REPLACE " .*$" "" OUTPUT_VARIABLE names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

if(LIBRARY MATCHES "\\.dll$")
  dll_exports(exported)
else()
  elf_exports(exported)
endif()
list(SORT exported)
list(LENGTH exported count)
file(SIZE ${LIBRARY} size)
message(STATUS "exports (${count}), ${size} bytes: ${exported}")
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nbut the header declares\n  ${declared}")
endif()
