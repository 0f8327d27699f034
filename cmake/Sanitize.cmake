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

# The stand-in for the vendor's library is built without ThreadSanitizer, as
# the vendor's own is: what it does on its threads is the library's business,
# and TSan cannot see the dynamic loader's lock that orders its static
# initialisation on one thread before its use on another when two threads
# load it. Our callback, which runs on its threads, stays instrumented.
function(broadcast_as_vendor_library target)
  if(BROADCAST_SANITIZE MATCHES "thread")
    target_compile_options(${target} PRIVATE -fno-sanitize=thread)
  endif()
endfunction()
