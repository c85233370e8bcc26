# Reads the layers of src/layers.txt, the one place their order is written, for the layer check and
# for the build: tolvarine_read_layers(<file>) sets, in the caller's scope, tolvarine_layer_rows
# (the row numbers, top first), tolvarine_layer_row_<n> (the folders of row n) and
# tolvarine_layer_level_<folder> (its row).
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
