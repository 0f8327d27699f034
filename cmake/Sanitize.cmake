# BROADCAST_SANITIZE: sanitizers for every target of this tree, as a list
# for -fsanitize= ("address,undefined" or "thread"). A setting of its own,
# because cmake-js puts its own CMAKE_CXX_FLAGS after any given on its
# command line. Build such a tree in a folder of its own (build-asan/,
# build-tsan/): scripts/sanitize.sh does.
set(BROADCAST_SANITIZE "" CACHE STRING
    "Sanitizers to build with: empty, address,undefined or thread")

if(BROADCAST_SANITIZE)
  if(WIN32 OR MSVC)
    message(FATAL_ERROR "BROADCAST_SANITIZE is for the Linux build only")
  endif()
  string(REPLACE "," ";" _sanitizers "${BROADCAST_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    if(NOT _s MATCHES "^(address|undefined|leak|thread)$")
      message(FATAL_ERROR "BROADCAST_SANITIZE: unknown sanitizer '${_s}'")
    endif()
  endforeach()
  if("thread" IN_LIST _sanitizers AND ("address" IN_LIST _sanitizers OR "leak" IN_LIST _sanitizers))
    message(FATAL_ERROR "BROADCAST_SANITIZE: thread cannot be combined with address or leak")
  endif()
  string(REPLACE ";" "," _list "${_sanitizers}")
  # Frame pointers and line tables for readable reports; undefined behaviour
  # stops the process, so a test sees it as a failure.
  add_compile_options(-fsanitize=${_list} -fno-omit-frame-pointer -g)
  if("undefined" IN_LIST _sanitizers)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # The runtimes are shared libraries; node itself is not built with them, so
  # the runs preload the runtime into node (LD_PRELOAD).
  add_link_options(-fsanitize=${_list})
  message(STATUS "Sanitizers: ${_list}")
endif()
