// How an effect reaches its callback. The usual way is a small JavaScript
// trampoline, compiled once per environment, that makes the object and calls
// the callback with it: one entry into JavaScript per effect instead of two
// (one to build the object, one to call), and an object literal is about ten
// times cheaper than five native property sets. Where it cannot be compiled
// (an embedder that forbids compiling code), the object is built natively
// and the callback called as a status one is.
#ifndef BROADCAST_EFFECT_FACTORY_H_
#define BROADCAST_EFFECT_FACTORY_H_

#include <node_api.h>

#include <cstdint>
#include <string_view>

namespace broadcast {

// The effect object's keys, in order: both ways of building it take them
// from here.
inline constexpr std::string_view kEffectKeys[5] = {"CL1", "CL2", "CL3", "CL4", "CL5"};

// Held by the environment's instance data; JavaScript thread of that
// environment only.
class EffectFactory {
 public:
  EffectFactory() = default;
  EffectFactory(const EffectFactory&) = delete;
  EffectFactory& operator=(const EffectFactory&) = delete;

  // Whether the trampoline is there, compiling it on first use. False where
  // it cannot be made: the caller then uses MakeEffectObject. A failed
  // compilation leaves no exception pending and is not tried again.
  bool Available(napi_env env);
  // Once Available: calls `callback` with { CL1: words[0], ..., CL5:
  // words[4] } (Numbers read as unsigned) and `undefined` as its receiver,
  // as a strict function calls another. What the callback throws stays
  // pending (napi_pending_exception); any other status is the host refusing
  // before JavaScript ran.
  napi_status Call(napi_env env, napi_value callback, const uint32_t (&words)[5]);
  // At environment teardown: gives the trampoline's reference back.
  void Release(napi_env env);

 private:
  bool Compile(napi_env env);

  napi_ref trampoline_ = nullptr;
  // The words of the effect under way, read by the trampoline through a
  // Uint32Array it alone holds: no Number is made natively. The trampoline
  // keeps the buffer alive, and its memory does not move.
  uint32_t* words_ = nullptr;
  bool unavailable_ = false;  // compiling failed once: not tried again
};

// The effect object built natively: a plain object with the five keys in
// order, each an own data property as a literal makes it (writable,
// enumerable, configurable). Defined rather than assigned, so that a setter
// or a read-only property on Object.prototype can neither swallow nor refuse
// a colour. The status of the first call the host refused, if any;
// JavaScript thread.
napi_status MakeEffectObject(napi_env env, const napi_value (&values)[5], napi_value* out);

}  // namespace broadcast

#endif  // BROADCAST_EFFECT_FACTORY_H_
