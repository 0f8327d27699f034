# Turns the build-time settings into a generated header and a JSON file that
# the tests read.
set(_guid "${BROADCAST_APPLICATION_ID}")
string(REGEX REPLACE "^{(.*)}$" "\\1" _guid "${_guid}")
string(LENGTH "${_guid}" _guid_length)
set(_guid_ok FALSE)
if(_guid_length EQUAL 36)
  foreach(_dash 8 13 18 23)
    string(SUBSTRING "${_guid}" ${_dash} 1 _c)
    if(NOT _c STREQUAL "-")
      set(_guid_length 0)
    endif()
  endforeach()
  string(REPLACE "-" "" _hex "${_guid}")
  string(LENGTH "${_hex}" _hex_length)
  if(_guid_length EQUAL 36 AND _hex_length EQUAL 32 AND _hex MATCHES "^[0-9A-Fa-f]+$")
    set(_guid_ok TRUE)
  endif()
endif()
if(NOT _guid_ok)
  message(FATAL_ERROR "BROADCAST_APPLICATION_ID is not a GUID: '${BROADCAST_APPLICATION_ID}'")
endif()
string(TOLOWER "${_hex}" _hex)
string(SUBSTRING "${_hex}" 0 8 _d1)
string(SUBSTRING "${_hex}" 8 4 _d2)
string(SUBSTRING "${_hex}" 12 4 _d3)
set(_d4 "")
foreach(_i RANGE 16 30 2)
  string(SUBSTRING "${_hex}" ${_i} 2 _b)
  list(APPEND _d4 "0x${_b}u")
endforeach()
list(JOIN _d4 ", " _d4)
set(BROADCAST_GUID_INITIALIZER "{0x${_d1}u, 0x${_d2}u, 0x${_d3}u, {${_d4}}}")
string(TOLOWER "${_guid}" BROADCAST_APPLICATION_ID_CANONICAL)

if(NOT BROADCAST_LIBRARY_NAME MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR
    "BROADCAST_LIBRARY_NAME must be a bare name without directory or extension: '${BROADCAST_LIBRARY_NAME}'")
endif()

# The library's file as the system loader is asked for it, and where the
# loader looks, in order (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS on Windows, a bare
# name for dlopen elsewhere; bin/monitor/library-hint.js puts them in words). Said here once: the generated header has it for C++, the
# JSON files for the JavaScript, and the simulator is built under that name.
if(WIN32)
  set(BROADCAST_LIBRARY_PREFIX "")
  set(BROADCAST_LIBRARY_SUFFIX ".dll")
  set(_search "\"application-dir\", \"system32\"")
else()
  set(BROADCAST_LIBRARY_PREFIX "lib")
  set(BROADCAST_LIBRARY_SUFFIX ".so")
  set(_search "\"LD_LIBRARY_PATH\", \"ld.so.cache\", \"system-dirs\"")
endif()
set(BROADCAST_LIBRARY_FILE "${BROADCAST_LIBRARY_PREFIX}${BROADCAST_LIBRARY_NAME}${BROADCAST_LIBRARY_SUFFIX}")
set(_library_json
    "  \"libraryName\": \"${BROADCAST_LIBRARY_NAME}\",\n  \"libraryFile\": \"${BROADCAST_LIBRARY_FILE}\",\n  \"librarySearch\": [${_search}]")

configure_file(${CMAKE_CURRENT_LIST_DIR}/broadcast_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/broadcast_config.h @ONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/broadcast-config.json
  "{\n  \"applicationId\": \"${BROADCAST_APPLICATION_ID_CANONICAL}\",\n${_library_json},\n  \"platform\": \"${CMAKE_SYSTEM_NAME}\"\n}\n")

# The same settings beside the addon itself, where the package's loader finds
# them (build/Release/, build/ or prebuilds/<platform>-<arch>/).
file(GENERATE OUTPUT $<TARGET_FILE_DIR:broadcast_events>/broadcast_events.json
  CONTENT "{\n  \"applicationId\": \"${BROADCAST_APPLICATION_ID_CANONICAL}\",\n${_library_json}\n}\n")
