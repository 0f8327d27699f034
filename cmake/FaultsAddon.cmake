# broadcast_events_faults.node: the addon built once more, for tests only,
# with a Node-API table that tests can tell to fail (src/napi/napi_faults.*,
# in place of host_resolver.cc) and the test build of the queue: the layers
# that speak Node-API are made again on them. Its allocator is counted
# (napi_faults_alloc.cc, part of the module itself, so that it replaces the
# module's operator new), and the event queue's blocks can be made to fail
# (event_queue_faults.cc). It goes to test-faults/, away from the shipped
# module.
broadcast_node_layers(_faults)
add_library(broadcast_events_faults SHARED
  src/addon/module.cc
  src/library/native_exports.cc
  src/napi/napi_faults_alloc.cc
  src/relay/event_queue_faults.cc)
target_link_libraries(broadcast_events_faults PRIVATE broadcast_addon_faults)
target_compile_definitions(broadcast_events_faults PRIVATE BROADCAST_ADDON_BUILDING)
set(_faults_dir ${CMAKE_BINARY_DIR}/test-faults)
set_target_properties(broadcast_events_faults PROPERTIES
  PREFIX "" SUFFIX ".node"
  LIBRARY_OUTPUT_DIRECTORY ${_faults_dir}
  RUNTIME_OUTPUT_DIRECTORY ${_faults_dir}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test-faults-lib)
foreach(_config Debug Release RelWithDebInfo MinSizeRel ${CMAKE_CONFIGURATION_TYPES})
  string(TOUPPER ${_config} _config)
  set_target_properties(broadcast_events_faults PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY_${_config} ${_faults_dir}
    RUNTIME_OUTPUT_DIRECTORY_${_config} ${_faults_dir}
    ARCHIVE_OUTPUT_DIRECTORY_${_config} ${CMAKE_CURRENT_BINARY_DIR}/test-faults-lib)
endforeach()
broadcast_warnings(broadcast_events_faults)
broadcast_static_runtime(broadcast_events_faults)
if(NOT WIN32 AND NOT APPLE)
  target_link_options(broadcast_events_faults PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic)
endif()
