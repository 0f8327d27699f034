// addon_api_relay.node: the relay a node-addon-api user would write, on
// Napi::TypedThreadSafeFunction: per event one 24-byte unit and one
// NonBlockingCall (unbounded queue); on the JavaScript thread one call of the
// function with a Number or a {CL1..CL5} object.
#include <napi.h>

#include <cstddef>
#include <memory>
#include <new>

#include "broadcast_api.h"
#include "sim_library.h"

namespace {

// Each event crosses from the library's thread to JavaScript as a heap-allocated unit: OnEvent
// fills it, g_relay queues it, and CallJs takes it over and frees it. Register creates the queue
// before handing OnEvent to the library, since an event may arrive at once. The globals have no
// lock, so that order matters, as does its reverse in Unregister.
struct Unit {
  uint32_t kind;  // 0 status, 1 effect
  uint32_t words[5];
};
static_assert(sizeof(Unit) == 24);

void CallJs(Napi::Env env, Napi::Function callback, std::nullptr_t*, Unit* data) {
  // Owned before the first return, so the unit is freed even when the environment is gone or the
  // call throws.
  std::unique_ptr<Unit> unit(data);
  if (static_cast<napi_env>(env) == nullptr || callback.IsEmpty() || !unit) return;
  if (unit->kind == 1) {
    Napi::Object effect = Napi::Object::New(env);
    effect.Set("CL1", Napi::Number::New(env, unit->words[0]));
    effect.Set("CL2", Napi::Number::New(env, unit->words[1]));
    effect.Set("CL3", Napi::Number::New(env, unit->words[2]));
    effect.Set("CL4", Napi::Number::New(env, unit->words[3]));
    effect.Set("CL5", Napi::Number::New(env, unit->words[4]));
    callback.Call({effect});
  } else {
    callback.Call({Napi::Number::New(env, unit->words[0])});
  }
}

using Relay = Napi::TypedThreadSafeFunction<std::nullptr_t, Unit, CallJs>;

bench::VendorFunctions g_vendor;
Relay g_relay;
bool g_registered = false;

void BROADCAST_CALL OnEvent(uint32_t event_type, uintptr_t parameter) {
  Unit* unit = nullptr;
  if (event_type != BROADCAST_EVENT_EFFECT) {
    // Keeps the low 32 bits: 0x100000002 arrives as 2. A failed allocation drops the event instead
    // of throwing into the library.
    unit = new (std::nothrow) Unit{0, {static_cast<uint32_t>(parameter), 0, 0, 0, 0}};
  } else if (parameter != 0) {
    const auto* record = reinterpret_cast<const BroadcastEffectRecord*>(parameter);
    // Copied now because CallJs runs later; the benchmark simulator overwrites its record with
    // 0xDEADBEEF once this callback returns.
    unit = new (std::nothrow) Unit{1,
                                   {record->colour[0], record->colour[1], record->colour[2],
                                    record->colour[3], record->colour[4]}};
  }
  // Only napi_ok passes ownership to the queue; after any other status CallJs never sees the unit.
  if (unit != nullptr && g_relay.NonBlockingCall(unit) != napi_ok) delete unit;
}

Napi::Value Register(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction() || g_registered ||
      (g_vendor.register_callback == nullptr && !bench::OpenVendorFunctions(g_vendor))) {
    Napi::Error::New(env, "addon_api_relay: register(callback) failed")
        .ThrowAsJavaScriptException();
    return env.Undefined();
  }
  // 0 leaves the queue unbounded; 1 is the initial thread count, which the single Release in
  // Unregister brings to zero.
  g_relay = Relay::New(env, info[0].As<Napi::Function>(), "AddonApiRelay", 0, 1);
  g_registered = true;
  return Napi::Number::New(env, g_vendor.register_callback(&OnEvent));
}

// The library stops calling before the function is released; units still
// queued are delivered first.
Napi::Value Unregister(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Keeps a repeated call from releasing the function twice.
  if (!g_registered) return env.Undefined();
  const uint32_t result = g_vendor.unregister_callback();
  g_relay.Release();
  g_registered = false;
  return Napi::Number::New(env, result);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("register", Napi::Function::New(env, Register));
  exports.Set("unregister", Napi::Function::New(env, Unregister));
  return exports;
}

}  // namespace

NODE_API_MODULE(addon_api_relay, Init)
