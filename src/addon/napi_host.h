// Node-API, looked up in the hosting process at the first registration
// rather than linked, so that one binary loads in node.exe, electron.exe or
// any other Node-API host whatever its executable is called.
#ifndef BROADCAST_NAPI_HOST_H_
#define BROADCAST_NAPI_HOST_H_

#include <node_api.h>

#include <string>

// Every Node-API function the addon uses, with the Node-API level that
// introduced it.
#define BROADCAST_NAPI_FUNCTIONS(X)       \
  X(1, napi_get_version)                  \
  X(1, napi_get_last_error_info)          \
  X(1, napi_create_function)              \
  X(1, napi_get_cb_info)                  \
  X(1, napi_open_handle_scope)            \
  X(1, napi_close_handle_scope)           \
  X(1, napi_typeof)                       \
  X(1, napi_create_type_error)            \
  X(1, napi_create_error)                 \
  X(1, napi_throw)                        \
  X(1, napi_is_exception_pending)         \
  X(1, napi_get_and_clear_last_exception) \
  X(1, napi_get_undefined)                \
  X(1, napi_create_double)                \
  X(1, napi_create_object)                \
  X(1, napi_create_string_utf8)           \
  X(1, napi_get_value_string_utf8)        \
  X(1, napi_get_value_bool)               \
  X(1, napi_set_property)                 \
  X(1, napi_call_function)                \
  X(1, napi_create_reference)             \
  X(1, napi_get_reference_value)          \
  X(1, napi_reference_unref)              \
  X(1, napi_delete_reference)             \
  X(4, napi_create_threadsafe_function)   \
  X(4, napi_call_threadsafe_function)     \
  X(4, napi_release_threadsafe_function)  \
  X(4, napi_ref_threadsafe_function)      \
  X(4, napi_unref_threadsafe_function)    \
  X(6, napi_set_instance_data)            \
  X(6, napi_get_instance_data)

namespace broadcast::napi {

inline constexpr uint32_t kRequiredVersion = 6;

struct Api {
#define BROADCAST_NAPI_MEMBER(level, name) decltype(&::name) name = nullptr;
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

// The process-wide check: made once, by the first registration, on the
// hosting process's own exports; later calls return its outcome.
const HostCheck& EnsureHost(napi_env env);

// Throws a plain Error with `message`, using whatever of the table is
// resolved; does nothing if the host lacks the functions for it.
void ThrowRefusal(napi_env env, SymbolResolver resolve, const std::string& message);

}  // namespace broadcast::napi

#endif  // BROADCAST_NAPI_HOST_H_
