#include "relay/effect_entry.h"

#include <string>

#include "napi/js_outcome.h"
#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

namespace {

// "'use strict'; (u) => (f) => f({ CL1: u[0], ..., CL5: u[4] })", called
// once with the colour words' Uint32Array to make the trampoline. Strict, so
// that a sloppy callback's `caller` shows nothing of it, as for a call made
// from native code; an object literal defines its keys, so no setter on
// Object.prototype runs; and reading a typed array's elements reaches no
// prototype.
std::string TrampolineSource() {
  std::string source = "'use strict'; (u) => (f) => f({ ";
  for (size_t i = 0; i < 5; ++i) {
    if (i != 0) source += ", ";
    source.append(kEffectKeys[i]).append(": u[").append(1, static_cast<char>('0' + i)) += ']';
  }
  source += " })";
  return source;
}

// The effect object built natively: a plain object with the five keys in
// order, each an own data property as a literal makes it (writable,
// enumerable, configurable). Defined rather than assigned, so that a setter
// or a read-only property on Object.prototype can neither swallow nor refuse
// a colour. The status of the first call the host refused, if any.
napi_status MakeEffectObject(napi_env env, const napi_value (&values)[5], napi_value* out) {
  napi_value object = nullptr;
  napi_status status = api.napi_create_object(env, &object);
  if (status != napi_ok) return status;
  napi_property_descriptor properties[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    status = api.napi_create_string_utf8(env, kEffectKeys[i].data(), kEffectKeys[i].size(),
                                         &properties[i].name);
    if (status != napi_ok) return status;
    properties[i].value = values[i];
    properties[i].attributes =
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  }
  status = api.napi_define_properties(env, object, 5, properties);
  if (status != napi_ok) return status;
  *out = object;
  return napi_ok;
}

}  // namespace

bool EffectEntry::Compile(napi_env env) {
  unavailable_ = true;
  const std::string text = TrampolineSource();
  napi_value source = nullptr;
  napi_value maker = nullptr;
  napi_value buffer = nullptr;
  napi_value words = nullptr;
  napi_value receiver = nullptr;
  napi_value trampoline = nullptr;
  void* data = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_create_string_utf8(env, text.data(), text.size(), &source) != napi_ok) {
    return false;
  }
  if (api.napi_run_script(env, source, &maker) != napi_ok) {
    // An embedder that forbids compiling code: build natively instead, and
    // leave nothing of ours pending.
    ClearPendingException(env);
    return false;
  }
  if (api.napi_create_arraybuffer(env, sizeof(uint32_t) * 5, &data, &buffer) != napi_ok ||
      api.napi_create_typedarray(env, napi_uint32_array, 5, buffer, 0, &words) != napi_ok ||
      api.napi_get_undefined(env, &receiver) != napi_ok ||
      api.napi_call_function(env, receiver, maker, 1, &words, &trampoline) != napi_ok ||
      api.napi_typeof(env, trampoline, &type) != napi_ok || type != napi_function ||
      api.napi_create_reference(env, trampoline, 1, &trampoline_) != napi_ok) {
    ClearPendingException(env);
    trampoline_ = nullptr;
    return false;
  }
  words_ = static_cast<uint32_t*>(data);
  unavailable_ = false;
  return true;
}

napi_status EffectEntry::PrepareWithoutTrampoline(napi_env env, const uint32_t (&words)[5],
                                                  napi_value* object) {
  if (!unavailable_ && Compile(env)) return napi_ok;
  napi_value colours[5] = {};
  napi_status status = napi_ok;
  for (int i = 0; i < 5 && status == napi_ok; ++i) {
    // Read as unsigned: 0xFFFFFFFF is 4294967295, never -1.
    status = api.napi_create_double(env, static_cast<double>(words[i]), &colours[i]);
  }
  if (status == napi_ok) status = MakeEffectObject(env, colours, object);
  return status;
}

napi_status EffectEntry::Call(napi_env env, napi_value receiver, napi_value callback,
                              const uint32_t (&words)[5], napi_value object) {
  if (object != nullptr) {
    // As a status callback is called: what the call answers is the
    // callback's business.
    api.napi_call_function(env, receiver, callback, 1, &object, nullptr);
    return napi_ok;
  }
  napi_value trampoline = nullptr;
  napi_value undefined = nullptr;
  napi_status status = api.napi_get_reference_value(env, trampoline_, &trampoline);
  if (status == napi_ok && trampoline == nullptr) status = napi_generic_failure;
  if (status == napi_ok) status = api.napi_get_undefined(env, &undefined);
  if (status != napi_ok) return status;
  // Read by the trampoline before anything else runs, so a delivery nested
  // in the callback cannot overwrite them under it.
  for (size_t i = 0; i < 5; ++i) words_[i] = words[i];
  return api.napi_call_function(env, undefined, trampoline, 1, &callback, nullptr);
}

void EffectEntry::Release(napi_env env) {
  if (trampoline_ == nullptr) return;
  api.napi_delete_reference(env, trampoline_);
  trampoline_ = nullptr;
}

}  // namespace broadcast
