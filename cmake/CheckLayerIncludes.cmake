# Run by the build (cmake/Layers.cmake): fails when a file of LAYER includes
# a header of a layer that is not in ALLOWED, i.e. one it does not link.
cmake_minimum_required(VERSION 3.18)
foreach(_file IN LISTS FILES)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" _folder "${_line}")
    if(_folder IN_LIST LAYERS AND NOT _folder IN_LIST ALLOWED)
      string(REPLACE ";" ", " _may "${ALLOWED}")
      message(FATAL_ERROR "${_file}: ${_line}\nThe ${LAYER} layer includes only from: ${_may}")
    endif()
  endforeach()
endforeach()
