/*
 * Implements the extension calls that JavaScript makes around the library: each body reads its
 * argument, if it takes one, through Node-API, asks the loader, the library or the relay, and
 * packs the answer into an Outcome. Bad input from the caller becomes a coded JavaScript error,
 * thrown here, while a failing Node-API call becomes Outcome::Failed with a short description. The
 * status and path functions share the loader behind g_library_loader, so a path has to be set
 * before the first call that makes the loader look for the library.
 */
#include "addon/extensions.h"

#include <optional>
#include <string>
#include <string_view>

#include "addon/application_id.h"
#include "library/library_loader.h"
#include "napi/napi_host.h"
#include "relay/registration.h"

namespace broadcast {
namespace {

using napi::api;

constexpr char kGuidForm[] = "\"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\", braces allowed";

// The names carry their article because they end a sentence, as in "must be a string, not a
// number". The switch has no default, so a value type it does not list falls through to the last
// return.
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

// The call's first argument and its type (undefined when there is none).
bool FirstArgument(napi_env env, napi_callback_info info, napi_value* value, napi_valuetype* type) {
  // On input argc is the room in `value`, on output the number of arguments the caller passed.
  // With none, `type` keeps napi_undefined and napi_typeof is skipped.
  size_t argc = 1;
  *value = nullptr;
  *type = napi_undefined;
  if (api.napi_get_cb_info(env, info, &argc, value, nullptr, nullptr) != napi_ok) return false;
  return argc == 0 || api.napi_typeof(env, *value, type) == napi_ok;
}

// The whole of a string value as UTF-8.
bool ReadString(napi_env env, napi_value value, std::string* out) {
  size_t length = 0;
  // With a null buffer Node-API only reports the length, in UTF-8 bytes and without the
  // terminator: "é" gives 2.
  if (api.napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return false;
  out->assign(length, '\0');
  size_t copied = 0;
  // The buffer size counts the terminator, so passing `length` alone would cut the last character.
  // The extra byte falls on the null that std::string keeps after its contents.
  if (api.napi_get_value_string_utf8(env, value, out->data(), length + 1, &copied) != napi_ok) {
    return false;
  }
  out->resize(copied);
  return true;
}

Outcome IdError(napi_env env, const std::string& message) {
  return ThrowCodedError(env, ErrorKind::kTypeError, kApplicationIdCode, message);
}

// A string property of the status, or null when `has` is false.
bool TextProperty(napi_env env, const char* key, const std::string& text, bool has,
                  napi_property_descriptor* property) {
  // Only the pointer is stored, so `key` must live until the properties are defined; the callers
  // pass literals.
  property->utf8name = key;
  property->attributes =
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  return (has ? api.napi_create_string_utf8(env, text.data(), text.size(), &property->value)
              : api.napi_get_null(env, &property->value)) == napi_ok;
}

// kNotLoaded leaves the switch for the final return, which also covers a value outside the
// enumeration.
const char* StateName(LibraryStatus::State state) {
  switch (state) {
    case LibraryStatus::State::kNotLoaded:
      break;
    case LibraryStatus::State::kLoaded:
      return "loaded";
    case LibraryStatus::State::kUnavailable:
      return "unavailable";
  }
  return "not-loaded";
}

}  // namespace

Outcome InitWithIdBody(napi_env env, napi_callback_info info) {
  napi_value argument = nullptr;
  napi_valuetype type = napi_undefined;
  if (!FirstArgument(env, info, &argument, &type)) {
    return Outcome::Failed("reading the application id failed");
  }
  if (type != napi_string) {
    return IdError(env, std::string("Init: applicationId must be a GUID string (") + kGuidForm +
                            ") or undefined, not " + TypeName(type));
  }
  // Longer than any GUID is malformed anyway; this much is enough to show.
  char text[48];
  size_t length = 0;
  // At most 47 bytes and a terminator are written, and `length` counts the bytes copied, not those
  // of the whole string. A GUID takes 36 characters, or 38 in braces, so a cut string is still too
  // long to pass for one.
  if (api.napi_get_value_string_utf8(env, argument, text, sizeof(text), &length) != napi_ok) {
    return Outcome::Failed("reading the application id failed");
  }
  const std::optional<BroadcastGuid> id = ParseApplicationId(std::string_view(text, length));
  if (!id) {
    std::string shown(text, length);
    // A full buffer is taken as a sign that the text was cut.
    if (length == sizeof(text) - 1) shown += "...";
    return IdError(env, std::string("Init: applicationId is not a GUID (") + kGuidForm + "): \"" +
                            shown + "\"");
  }
  // A fresh copy for the call, passed by value.
  return NumberOutcome(env, CallLibrary<SymbolId::kInit, BroadcastInitFn>(*id));
}

Outcome LibraryStatusBody(napi_env env) {
  // One call fills all four properties, so they describe the same reading of the loader.
  const LibraryStatus status = g_library_loader->Status();
  // Own data properties as a literal has them: defined, so that nothing on
  // Object.prototype can intercept them.
  napi_property_descriptor properties[4] = {};
  napi_value object = nullptr;
  // The chain stops at the first failure, and the object is created only once its four values
  // exist. `path` and `reason` are null when the loader has none.
  if (!TextProperty(env, "state", StateName(status.state), true, &properties[0]) ||
      !TextProperty(env, "name", status.name, true, &properties[1]) ||
      !TextProperty(env, "path", status.path, status.has_path, &properties[2]) ||
      !TextProperty(env, "reason", status.reason, status.has_reason, &properties[3]) ||
      api.napi_create_object(env, &object) != napi_ok ||
      api.napi_define_properties(env, object, 4, properties) != napi_ok) {
    return Outcome::Failed("building the library status failed");
  }
  return Outcome::Value(object);
}

Outcome SetLibraryPathBody(napi_env env, napi_callback_info info) {
  napi_value argument = nullptr;
  napi_valuetype type = napi_undefined;
  if (!FirstArgument(env, info, &argument, &type)) {
    return Outcome::Failed("reading the library path failed");
  }
  if (type != napi_string) {
    return ThrowCodedError(
        env, ErrorKind::kTypeError, kLibraryPathCode,
        std::string("setLibraryPath: the path must be a string, not ") + TypeName(type));
  }
  std::string path;
  if (!ReadString(env, argument, &path)) return Outcome::Failed("reading the library path failed");
  switch (g_library_loader->SetLibraryPath(path)) {
    case PathSetting::kSet:
      break;
    case PathSetting::kNotAbsolute:
      return ThrowCodedError(env, ErrorKind::kTypeError, kLibraryPathCode,
                             "setLibraryPath: the path must be absolute, not \"" + path + "\"");
    case PathSetting::kAlreadyMade: {
      // The refusal carries no details, so the state is asked for separately. It can still read
      // kNotLoaded here, which the message words as "being loaded", since "not-loaded" would
      // contradict "too late".
      const LibraryStatus status = g_library_loader->Status();
      return ThrowCodedError(
          env, ErrorKind::kError, kLibraryLoadedCode,
          std::string("setLibraryPath: too late, the library was already looked for (") +
              (status.state == LibraryStatus::State::kNotLoaded ? "being loaded"
                                                                : StateName(status.state)) +
              ", \"" + status.name + "\"); name it before the first call that needs it");
    }
  }
  napi_value undefined = nullptr;
  if (api.napi_get_undefined(env, &undefined) != napi_ok) {
    return Outcome::Failed("napi_get_undefined failed");
  }
  return Outcome::Value(undefined);
}

Outcome DroppedEventsBody(napi_env env) {
  napi_value count = nullptr;
  // A double represents whole numbers exactly up to 2^53.
  if (api.napi_create_double(env, static_cast<double>(DroppedEvents(env)), &count) != napi_ok) {
    return Outcome::Failed("napi_create_double failed");
  }
  return Outcome::Value(count);
}

}  // namespace broadcast
