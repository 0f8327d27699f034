# The lock annotations of the relay and the queue
# (src/platform/thread_annotations.h), checked by clang's thread-safety
# analysis whenever clang++ is installed: a syntax-only pass over their
# shipped sources, whatever compiler builds the addon. A
# finding fails the build. Not for cross builds: the host's clang would read
# the target's headers.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(BROADCAST_CLANGXX NAMES clang++)
if(NOT BROADCAST_CLANGXX)
  message(STATUS "clang++ not found: the relay's thread-safety annotations are not checked")
  return()
endif()

file(GLOB _broadcast_relay_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/relay/*.cc
     ${CMAKE_SOURCE_DIR}/src/queue/*.cc)
list(FILTER _broadcast_relay_sources EXCLUDE REGEX "_testing\\.cc$")
file(GLOB _broadcast_relay_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/relay/*.h
     ${CMAKE_SOURCE_DIR}/src/queue/*.h
     ${CMAKE_SOURCE_DIR}/src/platform/*.h)
set(_broadcast_tsa_stamp ${CMAKE_BINARY_DIR}/relay_thread_safety.stamp)
add_custom_command(
  OUTPUT ${_broadcast_tsa_stamp}
  COMMAND ${BROADCAST_CLANGXX} -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety
          "-I$<JOIN:$<TARGET_PROPERTY:broadcast_relay,INCLUDE_DIRECTORIES>,;-I>"
          "-D$<JOIN:$<TARGET_PROPERTY:broadcast_relay,COMPILE_DEFINITIONS>,;-D>"
          ${_broadcast_relay_sources}
  COMMAND ${CMAKE_COMMAND} -E touch ${_broadcast_tsa_stamp}
  DEPENDS ${_broadcast_relay_sources} ${_broadcast_relay_headers}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Thread-safety analysis of the relay and the queue (clang)")
add_custom_target(relay_thread_safety ALL DEPENDS ${_broadcast_tsa_stamp})
