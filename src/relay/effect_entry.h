// How an effect enters JavaScript: the one entry a delivery calls for it.
// The usual way is a small JavaScript trampoline, compiled once per
// environment, that makes the object and calls the callback with it: one
// entry into JavaScript per effect instead of two (one to build the object,
// one to call), and an object literal is about ten times cheaper than five
// native property sets. Where it cannot be compiled (an embedder that
// forbids compiling code), the object is built natively and the callback
// called with it as a status callback is called.
#ifndef BROADCAST_RELAY_EFFECT_ENTRY_H_
#define BROADCAST_RELAY_EFFECT_ENTRY_H_

#include <node_api.h>

#include <cstdint>
#include <string_view>

namespace broadcast {

// The effect object's keys, in order: both ways of building it take them
// from here.
inline constexpr std::string_view kEffectKeys[5] = {"CL1", "CL2", "CL3", "CL4", "CL5"};

// Held by the environment's instance data; JavaScript thread of that
// environment only.
class EffectEntry {
 public:
  EffectEntry() = default;
  EffectEntry(const EffectEntry&) = delete;
  EffectEntry& operator=(const EffectEntry&) = delete;

  // Made ready before the call, outside the listener slot's lock: the
  // trampoline, compiled at the first effect (a failed compilation leaves no
  // exception pending and is not tried again); where it cannot be made, the
  // effect object of `words`, built natively into `*object`. Otherwise
  // `*object` stays null. Any status but napi_ok: the host refused.
  napi_status Prepare(napi_env env, const uint32_t (&words)[5], napi_value* object) {
    *object = nullptr;
    return trampoline_ != nullptr ? napi_ok : PrepareWithoutTrampoline(env, words, object);
  }
  // Calls `callback` with { CL1: words[0], ..., CL5: words[4] } (Numbers
  // read as unsigned) and `receiver` (undefined) as its receiver, as a
  // strict function calls another: through the trampoline, or with the
  // object Prepare built. What the callback returns is dropped; what it
  // throws stays pending (napi_pending_exception). Any other status is the
  // host refusing the trampoline before JavaScript ran.
  napi_status Call(napi_env env, napi_value receiver, napi_value callback,
                   const uint32_t (&words)[5], napi_value object);
  // At environment teardown: gives the trampoline's reference back.
  void Release(napi_env env);

 private:
  // Prepare before the trampoline is there: compiles it, or builds the
  // object.
  napi_status PrepareWithoutTrampoline(napi_env env, const uint32_t (&words)[5],
                                       napi_value* object);
  bool Compile(napi_env env);

  napi_ref trampoline_ = nullptr;
  // The words of the effect under way, read by the trampoline through a
  // Uint32Array it alone holds: no Number is made natively. The trampoline
  // keeps the buffer alive, and its memory does not move.
  uint32_t* words_ = nullptr;
  bool unavailable_ = false;  // compiling failed once: not tried again
};

}  // namespace broadcast

#endif  // BROADCAST_RELAY_EFFECT_ENTRY_H_
