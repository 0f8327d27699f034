// The addon's entry: registration of the module and the frame every
// JavaScript function runs in; Init lives here too.
#include <node_api.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "application_id.h"
#include "broadcast_config.h"
#include "event_relay.h"
#include "js_outcome.h"
#include "library_loader.h"
#include "napi_host.h"
#include "platform.h"

namespace broadcast {
namespace {

using napi::api;

constexpr char kInternalError[] = "An internal error occurred in the broadcast addon";

constexpr BroadcastGuid kApplicationId = BROADCAST_APPLICATION_ID_INITIALIZER;

constexpr char kGuidForm[] = "\"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\", braces allowed";

const char* TypeName(napi_valuetype type) {
  switch (type) {
    case napi_undefined:
      return "undefined";
    case napi_null:
      return "null";
    case napi_boolean:
      return "a boolean";
    case napi_number:
      return "a number";
    case napi_string:
      return "a string";
    case napi_symbol:
      return "a symbol";
    case napi_object:
      return "an object";
    case napi_function:
      return "a function";
    case napi_external:
      return "an external";
    case napi_bigint:
      return "a bigint";
  }
  return "something else";
}

// The id to pass: the build-time one when the first argument is absent or
// undefined, the GUID it spells when it is a string. Anything else throws a
// TypeError (pending in `outcome`) before the library is touched.
std::optional<BroadcastGuid> ApplicationIdArgument(napi_env env, napi_callback_info info,
                                                   Outcome* outcome) {
  size_t argc = 1;
  napi_value argument = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr) != napi_ok ||
      (argc > 0 && api.napi_typeof(env, argument, &type) != napi_ok)) {
    *outcome = Outcome::Failed("reading the application id failed");
    return std::nullopt;
  }
  if (argc == 0 || type == napi_undefined) return kApplicationId;
  if (type != napi_string) {
    *outcome = ThrowTypeError(env, std::string("Init: applicationId must be a GUID string (") +
                                       kGuidForm + ") or undefined, not " + TypeName(type));
    return std::nullopt;
  }
  // Longer than any GUID is malformed anyway; this much is enough to show.
  char text[48];
  size_t length = 0;
  if (api.napi_get_value_string_utf8(env, argument, text, sizeof(text), &length) != napi_ok) {
    *outcome = Outcome::Failed("reading the application id failed");
    return std::nullopt;
  }
  std::optional<BroadcastGuid> parsed = ParseApplicationId(std::string_view(text, length));
  if (!parsed) {
    std::string shown(text, length);
    if (length == sizeof(text) - 1) shown += "...";
    *outcome = ThrowTypeError(env, std::string("Init: applicationId is not a GUID (") + kGuidForm +
                                       "): \"" + shown + "\"");
  }
  return parsed;
}

Outcome InitBody(napi_env env, napi_callback_info info) {
  Outcome outcome = Outcome::Thrown();
  // A fresh copy for every call, passed by value.
  const std::optional<BroadcastGuid> application_id = ApplicationIdArgument(env, info, &outcome);
  if (!application_id) return outcome;
  return NumberOutcome(env, CallLibrary<SymbolId::kInit, BroadcastInitFn>(*application_id));
}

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

napi_value Register(napi_env env, napi_value exports) noexcept {
  const napi::HostCheck& host = napi::EnsureHost(env);
  if (!host.ok) {
    napi::ThrowRefusal(env, platform::FindHostSymbol, host.message);
    return nullptr;
  }
  napi_handle_scope scope = nullptr;
  if (api.napi_open_handle_scope(env, &scope) != napi_ok) return exports;
  for (const ExportRow& row : kExports) {
    napi_value function = nullptr;
    napi_value key = nullptr;
    if (api.napi_create_function(env, nullptr, 0, row.callback, nullptr, &function) != napi_ok ||
        api.napi_create_string_utf8(env, row.name.data(), row.name.size(), &key) != napi_ok ||
        api.napi_set_property(env, exports, key, function) != napi_ok) {
      break;  // this row and the ones after it stay missing
    }
  }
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
