#include "effect_factory.h"

#include <string>

#include "js_outcome.h"
#include "napi_host.h"

namespace broadcast {

using napi::api;

namespace {

// "'use strict'; (f, a, b, c, d, e) => f({ CL1: a, ..., CL5: e })". Strict,
// so that a sloppy callback's `caller` shows nothing of it, as for a call
// made from native code; an object literal defines its keys, so no setter on
// Object.prototype runs.
std::string TrampolineSource() {
  constexpr char kParameters[5] = {'a', 'b', 'c', 'd', 'e'};
  std::string source = "'use strict'; (f, a, b, c, d, e) => f({ ";
  for (size_t i = 0; i < 5; ++i) {
    if (i != 0) source += ", ";
    source.append(kEffectKeys[i]).append(": ").push_back(kParameters[i]);
  }
  source += " })";
  return source;
}

}  // namespace

bool EffectFactory::Compile(napi_env env) {
  unavailable_ = true;
  const std::string text = TrampolineSource();
  napi_value source = nullptr;
  napi_value function = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_create_string_utf8(env, text.data(), text.size(), &source) != napi_ok) {
    return false;
  }
  if (api.napi_run_script(env, source, &function) != napi_ok) {
    // An embedder that forbids compiling code: build natively instead, and
    // leave nothing of ours pending.
    ClearPendingException(env);
    return false;
  }
  if (api.napi_typeof(env, function, &type) != napi_ok || type != napi_function ||
      api.napi_create_reference(env, function, 1, &trampoline_) != napi_ok) {
    trampoline_ = nullptr;
    return false;
  }
  unavailable_ = false;
  return true;
}

bool EffectFactory::Available(napi_env env) {
  return trampoline_ != nullptr || (!unavailable_ && Compile(env));
}

napi_status EffectFactory::Call(napi_env env, napi_value callback, const napi_value (&values)[5]) {
  napi_value trampoline = nullptr;
  napi_value receiver = nullptr;
  napi_status status = api.napi_get_reference_value(env, trampoline_, &trampoline);
  if (status == napi_ok && trampoline == nullptr) status = napi_generic_failure;
  if (status == napi_ok) status = api.napi_get_undefined(env, &receiver);
  if (status != napi_ok) return status;
  const napi_value arguments[6] = {callback, values[0], values[1], values[2], values[3], values[4]};
  return api.napi_call_function(env, receiver, trampoline, 6, arguments, nullptr);
}

void EffectFactory::Release(napi_env env) {
  if (trampoline_ == nullptr) return;
  api.napi_delete_reference(env, trampoline_);
  trampoline_ = nullptr;
}

napi_status MakeEffectObject(napi_env env, const napi_value (&values)[5], napi_value* out) {
  napi_value object = nullptr;
  napi_status status = api.napi_create_object(env, &object);
  if (status != napi_ok) return status;
  for (size_t i = 0; i < 5; ++i) {
    napi_value key = nullptr;
    status = api.napi_create_string_utf8(env, kEffectKeys[i].data(), kEffectKeys[i].size(), &key);
    if (status == napi_ok) status = api.napi_set_property(env, object, key, values[i]);
    if (status != napi_ok) return status;
  }
  *out = object;
  return napi_ok;
}

}  // namespace broadcast
