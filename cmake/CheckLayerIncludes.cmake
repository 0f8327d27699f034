# Run by the build (cmake/Layers.cmake) before a layer is compiled: fails
# when a file of LAYER includes a file of a layer that is not in ALLOWED,
# i.e. one it does not link, however the include is spelt.
#   LAYER         the layer's name (its folder under SRC)
#   ALLOWED       the layers it may include from (empty: none)
#   LAYERS        every layer's name
#   FILES         the files to read
#   SRC           the folder whose subfolders are the layers
#   INCLUDE_DIRS  the folders on every layer's include path
# The spelling does not matter because each include is resolved as the
# compiler would look for it: against the including file's folder and every
# folder of the include path, after the preprocessor's own first steps
# (spliced lines, comments, the digraph %:), with either slash and in any
# case (a file system that ignores case opens "Relay/" too). An include
# whose file a macro names cannot be resolved here and is refused, as is
# one that #if leaves out: the check reads every line.
cmake_minimum_required(VERSION 3.18)

string(REPLACE ";" ", " _may "${ALLOWED}")
if(_may STREQUAL "")
  set(_may "no layer")
endif()
string(TOLOWER "${SRC}" _src_lower)

# Fails the build for `line` of `file`, with why.
function(_refuse file line why)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(REPLACE "<open>" "[" line "${line}")
  string(REPLACE "<close>" "]" line "${line}")
  # Indented, so that cmake prints the lines as they are.
  message(FATAL_ERROR
          "  ${file}: ${line}\n  ${why}\n  The ${LAYER} layer includes only from: ${_may}")
endfunction()

# The layer that `path` lies in, if any ("" otherwise), compared without case.
function(_layer_of path out)
  string(TOLOWER "${path}" _lower)
  set(_found "")
  string(LENGTH "${_src_lower}/" _prefix)
  string(FIND "${_lower}" "${_src_lower}/" _at)
  if(_at EQUAL 0)
    string(SUBSTRING "${_lower}" ${_prefix} -1 _rest)
    string(REGEX REPLACE "/.*$" "" _first "${_rest}")
    foreach(_layer IN LISTS LAYERS)
      string(TOLOWER "${_layer}" _layer_lower)
      if(_first STREQUAL _layer_lower)
        set(_found ${_layer})
      endif()
    endforeach()
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

foreach(_file IN LISTS FILES)
  file(READ "${_file}" _text)
  # The preprocessor's first steps: a backslash at the end of a line joins
  # it to the next, and a comment becomes one space (a line comment,
  # nothing), unless it is inside a string or character literal. First,
  # what a CMake list would take apart is put aside.
  string(REGEX REPLACE "\\\\\r?\n" "" _text "${_text}")
  string(REPLACE ";" "<semicolon>" _text "${_text}")
  string(REPLACE "[" "<open>" _text "${_text}")
  string(REPLACE "]" "<close>" _text "${_text}")
  string(REGEX MATCHALL
         "\"([^\"\\\n]|\\\\.)*\"|'([^'\\\n]|\\\\.)*'|//[^\n]*|/\\*([^*]|\\*+[^*/])*\\*+/|[^\"'/]+|[\"'/]"
         _tokens "${_text}")
  set(_text "")
  foreach(_token IN LISTS _tokens)
    if(_token MATCHES "^//")
      continue()
    elseif(_token MATCHES "^/\\*")
      string(APPEND _text " ")
    else()
      string(APPEND _text "${_token}")
    endif()
  endforeach()
  string(REPLACE "\n" ";" _lines "${_text}")
  get_filename_component(_dir "${_file}" DIRECTORY)
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "^[ \t]*(#|%:)[ \t]*(include_next|include|import|embed)(.*)$")
      continue()
    endif()
    string(STRIP "${CMAKE_MATCH_3}" _rest)
    if(_rest MATCHES "^\"([^\"]*)\"")
      set(_path "${CMAKE_MATCH_1}")
    elseif(_rest MATCHES "^<([^>]*)>")
      set(_path "${CMAKE_MATCH_1}")
    else()
      _refuse("${_file}" "${_line}" "An include must spell its file: this one is left to a macro.")
    endif()
    string(REPLACE "\\" "/" _path "${_path}")
    foreach(_base IN LISTS _dir INCLUDE_DIRS)
      get_filename_component(_resolved "${_path}" ABSOLUTE BASE_DIR "${_base}")
      set(_candidates "${_resolved}")
      if(EXISTS "${_resolved}")
        get_filename_component(_real "${_resolved}" REALPATH)
        list(APPEND _candidates "${_real}")
      endif()
      foreach(_candidate IN LISTS _candidates)
        _layer_of("${_candidate}" _target)
        if(NOT _target STREQUAL "" AND NOT _target IN_LIST ALLOWED)
          _refuse("${_file}" "${_line}" "It reaches ${_candidate}, in the ${_target} layer.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
