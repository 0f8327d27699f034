# node-addon-api (a dev dependency, header only) for the test and benchmark
# addons: broadcast_use_node_addon_api(target [EXCEPTIONS]) points the target
# at its headers at the Node-API version of the build; with EXCEPTIONS a failed
# call or a thrown C++ exception becomes a JavaScript error.
include_guard(GLOBAL)

if(NOT BROADCAST_NODE_ADDON_API_DIR)
  execute_process(
    COMMAND node -p "require('path').dirname(require.resolve('node-addon-api/package.json'))"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _node_addon_api_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _node_addon_api_rc)
  if(NOT _node_addon_api_rc EQUAL 0)
    message(FATAL_ERROR "node-addon-api not found: run npm ci first")
  endif()
  set(BROADCAST_NODE_ADDON_API_DIR ${_node_addon_api_dir} CACHE PATH "node-addon-api's folder")
endif()

function(broadcast_use_node_addon_api target)
  target_include_directories(${target} SYSTEM PRIVATE ${BROADCAST_NODE_ADDON_API_DIR}
                                                      ${BROADCAST_NAPI_INCLUDE})
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=6)  # as the addon
  if("EXCEPTIONS" IN_LIST ARGN)
    target_compile_definitions(${target} PRIVATE NODE_ADDON_API_CPP_EXCEPTIONS
                                                 NODE_ADDON_API_CPP_EXCEPTIONS_ALL)
  else()
    target_compile_definitions(${target} PRIVATE NAPI_DISABLE_CPP_EXCEPTIONS)
  endif()
endfunction()
