// The effect object built by a small JavaScript function, compiled once per
// environment: an object literal is about ten times cheaper than five
// native property sets, and gives the same plain object.
#ifndef BROADCAST_EFFECT_FACTORY_H_
#define BROADCAST_EFFECT_FACTORY_H_

#include <node_api.h>

#include <cstdint>

namespace broadcast {

// Held by the environment's instance data; JavaScript thread of that
// environment only.
class EffectFactory {
 public:
  EffectFactory() = default;
  EffectFactory(const EffectFactory&) = delete;
  EffectFactory& operator=(const EffectFactory&) = delete;

  // Whether the function is there, compiling it on first use. False where
  // it cannot be made (an embedder that forbids compiling code, say): the
  // caller then builds the object natively. A failed compilation leaves no
  // exception pending and is not tried again.
  bool Available(napi_env env);
  // { CL1: words[0], ..., CL5: words[4] } as Numbers read as unsigned, from
  // the function; once Available. The status of the first call the host
  // refused, if any.
  napi_status Make(napi_env env, const uint32_t (&words)[5], napi_value* out);
  // At environment teardown: gives the function's reference back.
  void Release(napi_env env);

 private:
  bool Compile(napi_env env);

  napi_ref function_ = nullptr;
  bool unavailable_ = false;  // compiling failed once: not tried again
};

}  // namespace broadcast

#endif  // BROADCAST_EFFECT_FACTORY_H_
