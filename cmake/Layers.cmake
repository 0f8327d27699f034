# The addon's layers, each a static library that links only the layers
# below it (docs/relay.md has the picture). Every layer includes its headers
# rooted at src/ ("queue/event_queue.h"), and a layer's own files may reach
# only its own folder and the folders of the layers it links, directly or
# through another, however an include is spelt: a check run before each
# layer is compiled fails the build on any other
# (cmake/CheckLayerIncludes.cmake). The public headers (include/) reach no
# layer.
set(BROADCAST_LAYER_NAMES platform library queue napi relay addon)

# broadcast_layer(<target> <layer> SOURCES <file>... [LINKS <layer-target>...])
# The include path of every layer.
set(BROADCAST_LAYER_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                                 ${PROJECT_BINARY_DIR}/generated)

function(broadcast_layer target layer)
  cmake_parse_arguments(PARSE_ARGV 2 _arg "" "" "SOURCES;LINKS")
  add_library(${target} STATIC ${_arg_SOURCES})
  target_include_directories(${target} PUBLIC ${BROADCAST_LAYER_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${_arg_LINKS})
  broadcast_warnings(${target})
  # The folders it may include from: its own, and those of every layer below.
  set(_allowed ${layer})
  foreach(_link IN LISTS _arg_LINKS)
    get_target_property(_below ${_link} BROADCAST_LAYERS)
    list(APPEND _allowed ${_below})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set_target_properties(${target} PROPERTIES BROADCAST_LAYERS "${_allowed}")
  # One check per layer, however many variants of it are built.
  # Every file of its folder, whatever its extension: a file it includes is
  # read as well.
  set(_check broadcast_layer_check_${layer})
  if(NOT TARGET ${_check})
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*)
    broadcast_include_check(${_check} ${layer} "${_allowed}" "${_files}")
  endif()
  add_dependencies(${target} ${_check})
  # The public headers include from no layer.
  add_dependencies(${target} broadcast_layer_check_public)
endfunction()

# broadcast_include_check(<target> <name> <allowed> <files>): the check of
# cmake/CheckLayerIncludes.cmake over <files>, as the target <target>.
function(broadcast_include_check target name allowed files)
  set(_stamp ${PROJECT_BINARY_DIR}/layer_check_${name}.stamp)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} "-DLAYER=${name}" "-DALLOWED=${allowed}"
            "-DLAYERS=${BROADCAST_LAYER_NAMES}" "-DFILES=${files}"
            "-DSRC=${PROJECT_SOURCE_DIR}/src" "-DINCLUDE_DIRS=${BROADCAST_LAYER_INCLUDE_DIRS}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMENT "Includes of the ${name} layer"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${_stamp})
endfunction()

file(GLOB_RECURSE _public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*
     ${PROJECT_SOURCE_DIR}/cmake/*.h.in)
broadcast_include_check(broadcast_layer_check_public public "" "${_public_headers}")

if(WIN32)
  set(_platform_sources platform/platform_windows.cc platform/thread_exit_windows.cc)
else()
  set(_platform_sources platform/platform_posix.cc platform/thread_exit_posix.cc)
endif()
list(APPEND _platform_sources platform/utf.cc)
list(TRANSFORM _platform_sources PREPEND ${PROJECT_SOURCE_DIR}/src/)
broadcast_layer(broadcast_platform platform SOURCES ${_platform_sources})
find_package(Threads REQUIRED)
target_link_libraries(broadcast_platform PUBLIC Threads::Threads)
if(NOT WIN32)
  target_link_libraries(broadcast_platform PUBLIC ${CMAKE_DL_LIBS})
endif()

# The vendor library, loaded at run time; the native exports forward to it.
broadcast_layer(broadcast_library library
  SOURCES ${PROJECT_SOURCE_DIR}/src/library/library_loader.cc
  LINKS broadcast_platform)

# The event queue, free of Node-API. Its test build (broadcast_queue_testing:
# the test hooks of queue/test_hooks.h, the test-only questions, block
# allocations that are counted and can be made to fail) serves the queue's
# own tests and the test build of the addon; the shipped one has none of it.
set(_queue_sources ${PROJECT_SOURCE_DIR}/src/queue/block_pool.cc
                   ${PROJECT_SOURCE_DIR}/src/queue/event_queue.cc)
broadcast_layer(broadcast_queue queue
  SOURCES ${_queue_sources} ${PROJECT_SOURCE_DIR}/src/queue/block_allocation.cc
  LINKS broadcast_platform)
if(BROADCAST_BUILD_TESTS)
  broadcast_layer(broadcast_queue_testing queue
    SOURCES ${_queue_sources} ${PROJECT_SOURCE_DIR}/src/queue/block_allocation_testing.cc
            ${PROJECT_SOURCE_DIR}/src/queue/event_queue_testing.cc
    LINKS broadcast_platform)
  target_compile_definitions(broadcast_queue_testing PUBLIC BROADCAST_QUEUE_TEST_HOOKS)
endif()

# broadcast_node_layers(<suffix>): the three layers that
# speak Node-API, as broadcast_napi<suffix>, broadcast_relay<suffix> and
# broadcast_addon<suffix>. The test build of the addon makes them once more
# with a Node-API table that can be told to fail and the test build of the
# queue (cmake/FaultsAddon.cmake).
function(broadcast_node_layers suffix)
  set(_src ${PROJECT_SOURCE_DIR}/src)
  set(_queue broadcast_queue)
  if(suffix STREQUAL "_faults")
    set(_queue broadcast_queue_testing)
  endif()
  # The host check's resolver is a source file of its own, picked here.
  set(_napi_sources ${_src}/napi/napi_host.cc ${_src}/napi/js_outcome.cc)
  if(suffix STREQUAL "_faults")
    list(APPEND _napi_sources ${_src}/napi/napi_faults.cc)
  else()
    list(APPEND _napi_sources ${_src}/napi/host_resolver.cc)
  endif()
  broadcast_layer(broadcast_napi${suffix} napi SOURCES ${_napi_sources} LINKS broadcast_platform)
  target_include_directories(broadcast_napi${suffix} SYSTEM PUBLIC ${BROADCAST_NAPI_INCLUDE})
  target_compile_definitions(broadcast_napi${suffix} PUBLIC NAPI_VERSION=6)

  broadcast_layer(broadcast_relay${suffix} relay
    SOURCES ${_src}/relay/channel_slot.cc
            ${_src}/relay/delivery.cc
            ${_src}/relay/drop_warning.cc
            ${_src}/relay/effect_entry.cc
            ${_src}/relay/event_channel.cc
            ${_src}/relay/gated_tsfn.cc
            ${_src}/relay/idle_timer.cc
            ${_src}/relay/instance_data.cc
            ${_src}/relay/library_callback.cc
            ${_src}/relay/listener_slot.cc
            ${_src}/relay/registration.cc
            ${_src}/relay/release_queue.cc
    LINKS broadcast_napi${suffix} ${_queue} broadcast_platform)

  broadcast_layer(broadcast_addon${suffix} addon
    SOURCES ${_src}/addon/application_id.cc
            ${_src}/addon/bodies.cc
            ${_src}/addon/extensions.cc
    LINKS broadcast_relay${suffix} broadcast_library broadcast_napi${suffix} broadcast_platform)
endfunction()

broadcast_node_layers("")
