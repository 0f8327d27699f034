#include "relay/effect_factory.h"

#include "napi/js_outcome.h"
#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

namespace {

constexpr char kSource[] = "(a, b, c, d, e) => ({ CL1: a, CL2: b, CL3: c, CL4: d, CL5: e })";

}  // namespace

bool EffectFactory::Compile(napi_env env) {
  unavailable_ = true;
  napi_value source = nullptr;
  napi_value function = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_create_string_utf8(env, kSource, sizeof(kSource) - 1, &source) != napi_ok) {
    return false;
  }
  if (api.napi_run_script(env, source, &function) != napi_ok) {
    // An embedder that forbids compiling code: build natively instead, and
    // leave nothing of ours pending.
    ClearPendingException(env);
    return false;
  }
  if (api.napi_typeof(env, function, &type) != napi_ok || type != napi_function ||
      api.napi_create_reference(env, function, 1, &function_) != napi_ok) {
    function_ = nullptr;
    return false;
  }
  unavailable_ = false;
  return true;
}

bool EffectFactory::Available(napi_env env) {
  return function_ != nullptr || (!unavailable_ && Compile(env));
}

napi_status EffectFactory::Make(napi_env env, const uint32_t (&words)[5], napi_value* out) {
  napi_value function = nullptr;
  napi_value receiver = nullptr;
  napi_value values[5] = {};
  napi_status status = api.napi_get_reference_value(env, function_, &function);
  if (status == napi_ok && function == nullptr) status = napi_generic_failure;
  if (status == napi_ok) status = api.napi_get_undefined(env, &receiver);
  for (int i = 0; i < 5 && status == napi_ok; ++i) {
    status = api.napi_create_double(env, static_cast<double>(words[i]), &values[i]);
  }
  if (status == napi_ok) status = api.napi_call_function(env, receiver, function, 5, values, out);
  if (status == napi_ok && *out == nullptr) status = napi_generic_failure;
  return status;
}

void EffectFactory::Release(napi_env env) {
  if (function_ == nullptr) return;
  api.napi_delete_reference(env, function_);
  function_ = nullptr;
}

}  // namespace broadcast
