# tolvarine_header_functions(<out> <C compiler> <header>): the sorted names of the tolvarine_*
# functions a C header declares, read from its preprocessed text, so that comments, macros and
# types do not count: a declared function is the one kind of name that an opening parenthesis
# follows.
function(tolvarine_header_functions out cc header)
  execute_process(COMMAND ${cc} -E -P -x c ${header} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${cc} cannot preprocess ${header}:\n${error}")
  endif()
  string(REGEX MATCHALL "tolvarine_[A-Za-z0-9_]+[ \t\r\n]*\\(" calls "${text}")
  list(TRANSFORM calls REPLACE "[ \t\r\n]*\\($" "" OUTPUT_VARIABLE names)
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  if(NOT names)
    message(FATAL_ERROR "${header} declares no tolvarine_* function")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
