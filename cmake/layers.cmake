# Reads the layers of src/layers.txt, the one place their order is written, for the layer check and
# for the build: tolvarine_read_layers(<file>) sets, in the caller's scope, tolvarine_layer_rows
# (the row numbers, top first), tolvarine_layer_row_<n> (the folders of row n) and
# tolvarine_layer_level_<folder> (its row). A folder may be nested (platform/posix).
macro(tolvarine_read_layers file)
  file(STRINGS ${file} _tolvarine_rows REGEX "^[^#]")
  set(tolvarine_layer_rows)
  set(_tolvarine_level 0)
  foreach(_tolvarine_row IN LISTS _tolvarine_rows)
    string(REGEX MATCHALL "[^ \t]+" tolvarine_layer_row_${_tolvarine_level} "${_tolvarine_row}")
    foreach(_tolvarine_folder IN LISTS tolvarine_layer_row_${_tolvarine_level})
      set(tolvarine_layer_level_${_tolvarine_folder} ${_tolvarine_level})
    endforeach()
    list(APPEND tolvarine_layer_rows ${_tolvarine_level})
    math(EXPR _tolvarine_level "${_tolvarine_level} + 1")
  endforeach()
endmacro()

# Layers that only some folders may use, whatever their rows: the signing library is the
# publisher's alone, and its own rooms'.
set(tolvarine_private_layers signing)
set(tolvarine_private_layer_users_signing publish)

# The layer of a path under src/ (a file or a header it includes): the longest listed folder that
# the path lies in; empty when none does.
function(tolvarine_layer_of out path)
  set(layer "")
  string(REGEX REPLACE "/[^/]*$" "" folder "${path}")
  while(NOT folder STREQUAL path)
    if(DEFINED tolvarine_layer_level_${folder})
      set(layer ${folder})
      break()
    endif()
    set(path ${folder})
    string(REGEX REPLACE "/[^/]*$" "" folder "${path}")
  endwhile()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# The system a folder is the room of (posix or windows, its last name); empty for a folder that
# every system builds.
function(tolvarine_layer_system out folder)
  set(system "")
  if(folder MATCHES "(^|/)(posix|windows)$")
    set(system ${CMAKE_MATCH_2})
  endif()
  set(${out} ${system} PARENT_SCOPE)
endfunction()

# The private layer a folder belongs to (itself or one of its rooms), or empty.
function(tolvarine_layer_private out folder)
  set(owner "")
  foreach(layer IN LISTS tolvarine_private_layers)
    if(folder STREQUAL layer OR folder MATCHES "^${layer}/")
      set(owner ${layer})
    endif()
  endforeach()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

# The library of a folder: tolvarine_<folder>, a nested folder's '/' written '_'.
function(tolvarine_layer_target out folder)
  string(REPLACE "/" "_" name "tolvarine_${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Why the code of layer <from> may not include a header of layer <to>, or empty when it may. Rows
# point down only; a system room is its own, its system's other rooms' and the app's (which names
# the main function); a private layer is its own and its users'.
function(tolvarine_include_fault out from to)
  set(fault "")
  tolvarine_layer_system(system ${to})
  tolvarine_layer_system(from_system ${from})
  tolvarine_layer_private(owner ${to})
  tolvarine_layer_private(from_owner ${from})
  if(from STREQUAL to)
  elseif(NOT tolvarine_layer_level_${to} GREATER tolvarine_layer_level_${from})
    set(fault "not below ${from}/")
  elseif(system AND NOT system STREQUAL from_system AND NOT from STREQUAL "app")
    set(fault "a room of the ${system} system, outside its rooms and app/")
  elseif(owner AND NOT owner STREQUAL from_owner)
    list(FIND tolvarine_private_layer_users_${owner} ${from} user)
    if(user EQUAL -1)
      string(JOIN "/ and " users ${owner} ${tolvarine_private_layer_users_${owner}})
      set(fault "which only ${users}/ may use")
    endif()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

# The folders that <folder>'s code may use: those of every later row, nearest first.
function(tolvarine_layers_below out folder)
  set(below)
  foreach(row IN LISTS tolvarine_layer_rows)
    if(row GREATER tolvarine_layer_level_${folder})
      list(APPEND below ${tolvarine_layer_row_${row}})
    endif()
  endforeach()
  set(${out} ${below} PARENT_SCOPE)
endfunction()
