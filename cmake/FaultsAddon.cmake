# broadcast_events_faults.node: the addon built once more, for tests only,
# with a Node-API table that tests can tell to fail (src/addon/napi_faults.*).
# It goes to test-faults/, away from the shipped module.
add_library(broadcast_events_faults SHARED
  src/addon/lib.cc
  src/library/native_exports.cc
  ${BROADCAST_CORE_SOURCES}
  src/addon/napi_faults.cc
  src/addon/napi_faults_alloc.cc)
target_include_directories(broadcast_events_faults PRIVATE ${BROADCAST_CORE_INCLUDES})
target_compile_definitions(broadcast_events_faults PRIVATE NAPI_VERSION=6 BROADCAST_ADDON_BUILDING
                                                           BROADCAST_NAPI_FAULTS)
target_link_libraries(broadcast_events_faults PRIVATE Threads::Threads)
if(NOT WIN32)
  target_link_libraries(broadcast_events_faults PRIVATE ${CMAKE_DL_LIBS})
endif()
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
