// Node-API, looked up in the hosting process at the first registration
// rather than linked, so that one binary loads in node.exe, electron.exe or
// any other Node-API host whatever its executable is called.
#ifndef BROADCAST_NAPI_HOST_H_
#define BROADCAST_NAPI_HOST_H_

#include <node_api.h>

#include <string>

// Every Node-API function the addon uses.
#define BROADCAST_NAPI_FUNCTIONS(X)    \
  X(napi_get_version)                  \
  X(napi_create_function)              \
  X(napi_get_cb_info)                  \
  X(napi_open_handle_scope)            \
  X(napi_close_handle_scope)           \
  X(napi_typeof)                       \
  X(napi_create_type_error)            \
  X(napi_create_error)                 \
  X(napi_throw)                        \
  X(napi_is_exception_pending)         \
  X(napi_get_and_clear_last_exception) \
  X(napi_get_undefined)                \
  X(napi_get_null)                     \
  X(napi_create_double)                \
  X(napi_create_object)                \
  X(napi_create_arraybuffer)           \
  X(napi_create_typedarray)            \
  X(napi_create_string_utf8)           \
  X(napi_get_value_string_utf8)        \
  X(napi_get_value_bool)               \
  X(napi_set_property)                 \
  X(napi_define_properties)            \
  X(napi_call_function)                \
  X(napi_strict_equals)                \
  X(napi_run_script)                   \
  X(napi_create_reference)             \
  X(napi_get_reference_value)          \
  X(napi_reference_unref)              \
  X(napi_delete_reference)             \
  X(napi_create_threadsafe_function)   \
  X(napi_call_threadsafe_function)     \
  X(napi_release_threadsafe_function)  \
  X(napi_ref_threadsafe_function)      \
  X(napi_unref_threadsafe_function)    \
  X(napi_add_env_cleanup_hook)         \
  X(napi_set_instance_data)            \
  X(napi_get_instance_data)

namespace broadcast::napi {

inline constexpr uint32_t kRequiredVersion = 6;

struct Api {
#define BROADCAST_NAPI_MEMBER(name) decltype(&::name) name = nullptr;
  BROADCAST_NAPI_FUNCTIONS(BROADCAST_NAPI_MEMBER)
#undef BROADCAST_NAPI_MEMBER
};

// The table the addon calls through; filled by EnsureHost before any other
// use, and never changed afterwards.
extern Api api;

using SymbolResolver = void* (*)(const char* name);

struct HostCheck {
  bool ok = false;
  std::string message;  // why the host was refused
};

// Resolves every function into `out` and checks the host's version.
HostCheck CheckHost(napi_env env, SymbolResolver resolve, Api* out);

// The resolver of this build, picked by the build as a source file: the
// hosting process's own exports (host_resolver.cc), or, in the test build,
// those behind the table that tests can tell to fail (napi_faults.cc).
void* ResolveHostSymbol(const char* name);

// The process-wide check: made once, by the first registration, through
// ResolveHostSymbol; later calls return its outcome.
const HostCheck& EnsureHost(napi_env env);

// Throws a plain Error with `message`, using whatever of the table is
// resolved; does nothing if the host lacks the functions for it.
void ThrowRefusal(napi_env env, SymbolResolver resolve, const std::string& message);

}  // namespace broadcast::napi

#endif  // BROADCAST_NAPI_HOST_H_
