// The module: its registration with the host, the export table, and the
// frame every JavaScript function runs in.
#include <node_api.h>

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "addon/bodies.h"
#include "addon/extensions.h"
#include "broadcast_api.h"
#include "napi/js_outcome.h"
#include "napi/napi_host.h"
#include "platform/platform.h"

namespace broadcast {
namespace {

using napi::api;

constexpr char kInternalError[] = "An internal error occurred in the broadcast addon";

// Turns a body's outcome into what the host expects back: the value, or null
// with an exception pending.
napi_value Finish(napi_env env, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::kValue:
      return outcome.value;
    case Outcome::Kind::kThrown:
      return nullptr;
    case Outcome::Kind::kFailed:
      break;
  }
  ClearPendingException(env);
  std::string message(kInternalError);
  if (outcome.what != nullptr) message.append(": ").append(outcome.what);
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (api.napi_create_string_utf8(env, message.data(), message.size(), &text) == napi_ok &&
      api.napi_create_error(env, nullptr, text, &error) == napi_ok) {
    api.napi_throw(env, error);
  }
  return nullptr;
}

// The frame of every JavaScript function: its body, then Finish. Only a body
// that reads its arguments is handed the call's info.
template <auto kBody>
napi_value JsFunction(napi_env env, napi_callback_info info) noexcept {
  if constexpr (std::is_invocable_v<decltype(kBody), napi_env, napi_callback_info>) {
    return Finish(env, kBody(env, info));
  } else {
    return Finish(env, kBody(env));
  }
}

struct ExportRow {
  std::string_view name;
  napi_callback callback;
};

// The export table: a JavaScript function for each vendor function, in the
// list's order, under its name; <name>Body is its body.
constexpr ExportRow kExports[] = {
#define BROADCAST_EXPORT_ROW(name, parameters, arguments) {#name, JsFunction<name##Body>},
    BROADCAST_API_FUNCTIONS(BROADCAST_EXPORT_ROW)
#undef BROADCAST_EXPORT_ROW
};

// The extensions, as functions of one object.
constexpr ExportRow kExtensions[] = {
    {"init", JsFunction<InitWithIdBody>},
    {"register", JsFunction<RegisterWithHoldBody>},
    {"unregister", JsFunction<UnregisterOwnBody>},
    {"libraryStatus", JsFunction<LibraryStatusBody>},
    {"setLibraryPath", JsFunction<SetLibraryPathBody>},
    {"droppedEvents", JsFunction<DroppedEventsBody>},
};

// Sets `extensions` on the exports, non-enumerable and read-only, so that
// Object.keys still gives the four names alone. A failure leaves it out and
// touches nothing else.
void DefineExtensions(napi_env env, napi_value exports) {
  napi_property_descriptor functions[std::size(kExtensions)] = {};
  for (size_t i = 0; i < std::size(kExtensions); ++i) {
    functions[i].utf8name = kExtensions[i].name.data();
    functions[i].method = kExtensions[i].callback;
    functions[i].attributes = napi_enumerable;
  }
  napi_value extensions = nullptr;
  if (api.napi_create_object(env, &extensions) != napi_ok ||
      api.napi_define_properties(env, extensions, std::size(functions), functions) != napi_ok) {
    ClearPendingException(env);
    return;
  }
  napi_property_descriptor property = {};
  property.utf8name = "extensions";
  property.value = extensions;
  property.attributes = napi_default;
  if (api.napi_define_properties(env, exports, 1, &property) != napi_ok) {
    ClearPendingException(env);
  }
}

napi_value Register(napi_env env, napi_value exports) noexcept {
  const napi::HostCheck& host = napi::EnsureHost(env);
  if (!host.ok) {
    napi::ThrowRefusal(env, platform::FindHostSymbol, host.message);
    return nullptr;
  }
  napi_handle_scope scope = nullptr;
  if (api.napi_open_handle_scope(env, &scope) != napi_ok) return exports;
  bool complete = true;
  for (const ExportRow& row : kExports) {
    napi_value function = nullptr;
    napi_value key = nullptr;
    if (api.napi_create_function(env, nullptr, 0, row.callback, nullptr, &function) != napi_ok ||
        api.napi_create_string_utf8(env, row.name.data(), row.name.size(), &key) != napi_ok ||
        api.napi_set_property(env, exports, key, function) != napi_ok) {
      complete = false;
      break;  // this row and the ones after it stay missing
    }
  }
  if (complete) DefineExtensions(env, exports);
  api.napi_close_handle_scope(env, scope);
  return exports;
}

}  // namespace
}  // namespace broadcast

extern "C" {

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return broadcast::Register(env, exports);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
  return NAPI_VERSION;
}

}  // extern "C"
