// Test-only addon that lets JavaScript steer the broadcast simulator. It
// opens the simulator by the same name and search as the addon under test
// (simulator_library.h), so both talk to the one loaded instance.
//
// Built with C++ exceptions: a failed Node-API call or a bad argument throws
// a Napi::Error, which node-addon-api hands to JavaScript.
#include <napi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "broadcast_simulator.h"
#include "napi_faults.h"
#include "simulator_library.h"

namespace {

struct Simulator {
  decltype(&SimReset) reset = nullptr;
  decltype(&SimSetResult) set_result = nullptr;
  decltype(&SimCallCount) call_count = nullptr;
  decltype(&SimInitGuid) init_guid = nullptr;
  decltype(&SimInitGuidCount) init_guid_count = nullptr;
  decltype(&SimCallbackState) callback_state = nullptr;
  decltype(&SimFireStatus) fire_status = nullptr;
  decltype(&SimFireEffect) fire_effect = nullptr;
  decltype(&SimFireNullEffect) fire_null_effect = nullptr;
  decltype(&SimFireBurst) fire_burst = nullptr;
  decltype(&SimFireMixedBurst) fire_mixed_burst = nullptr;
  decltype(&SimStartFiring) start_firing = nullptr;
  decltype(&SimStopFiring) stop_firing = nullptr;
  decltype(&SimSetFireOnRegister) set_fire_on_register = nullptr;
  decltype(&SimSetUnInitKeepsCallback) set_uninit_keeps_callback = nullptr;
  decltype(&SimSetFireDuring) set_fire_during = nullptr;
  decltype(&SimSetUnRegisterKeepsCallback) set_unregister_keeps_callback = nullptr;
  decltype(&SimShowStart) show_start = nullptr;
  decltype(&SimShowStop) show_stop = nullptr;

  void Resolve(broadcast_sim::Exports& exports) {
    exports("SimReset", reset)("SimSetResult", set_result)("SimCallCount", call_count)(
        "SimInitGuid", init_guid)("SimInitGuidCount", init_guid_count)(
        "SimCallbackState", callback_state)("SimFireStatus", fire_status)(
        "SimFireEffect", fire_effect)("SimFireNullEffect", fire_null_effect)(
        "SimFireBurst", fire_burst)("SimFireMixedBurst", fire_mixed_burst)(
        "SimStartFiring", start_firing)("SimStopFiring", stop_firing)(
        "SimSetFireOnRegister", set_fire_on_register)("SimSetUnInitKeepsCallback",
                                                      set_uninit_keeps_callback)("SimSetFireDuring",
                                                                                 set_fire_during)(
        "SimSetUnRegisterKeepsCallback", set_unregister_keeps_callback)("SimShowStart", show_start)(
        "SimShowStop", show_stop);
  }
};

// The simulator, loaded at the first call that needs it; a failed load is
// tried again next time.
const Simulator& Sim(Napi::Env env) {
  std::string error;
  const Simulator* sim = broadcast_sim::Load<Simulator>(error);
  if (sim == nullptr) throw Napi::Error::New(env, "sim_control: " + error);
  return *sim;
}

[[noreturn]] void ThrowTypeError(Napi::Env env, const std::string& message) {
  throw Napi::TypeError::New(env, "sim_control." + message);
}

// Exactly the arguments a function needs are there; extra ones are ignored.
void ExpectArgs(const Napi::CallbackInfo& info, const char* function, size_t count) {
  if (info.Length() < count) {
    ThrowTypeError(info.Env(), std::string(function) + " expects " + std::to_string(count) +
                                   (count == 1 ? " argument" : " arguments"));
  }
}

// A Number that is an integer in [0, limit].
double GetInteger(Napi::Value value, double limit, const std::string& what) {
  const double number = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : -1;
  if (!value.IsNumber() || !std::isfinite(number) || std::trunc(number) != number || number < 0 ||
      number > limit) {
    char limit_text[32];
    std::snprintf(limit_text, sizeof(limit_text), "%.0f", limit);
    ThrowTypeError(value.Env(), what + " must be an integer Number from 0 to " + limit_text);
  }
  return number;
}

uint32_t GetUint32(Napi::Value value, uint32_t limit, const std::string& what) {
  return static_cast<uint32_t>(GetInteger(value, limit, what));
}

constexpr uint32_t kMaxUint32 = 0xFFFFFFFFu;

bool GetBool(Napi::Value value, const char* function) {
  if (!value.IsBoolean())
    ThrowTypeError(value.Env(), std::string(function) + ": enabled must be a boolean");
  return value.As<Napi::Boolean>().Value();
}

// Calls one of the vendor functions the way the tests do: Init with a fixed
// test GUID (0x11223344-5566-7788-99aa-bbccddeeff00), RegisterEventNotification
// with null, the others without arguments.
uint32_t CallWithTestArguments(BroadcastInitFn fn) {
  const BroadcastGuid guid = {
      0x11223344u, 0x5566u, 0x7788u, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  return fn(guid);
}

uint32_t CallWithTestArguments(BroadcastRegisterEventNotificationFn fn) {
  return fn(nullptr);
}

uint32_t CallWithTestArguments(uint32_t(BROADCAST_CALL* fn)(void)) {
  return fn();
}

template <typename Fn>
uint32_t CallExport(void* address) {
  return CallWithTestArguments(reinterpret_cast<Fn>(address));
}

// The vendor functions, indexed by SimFunction.
struct VendorFunction {
  const char* name;
  uint32_t (*call)(void* address);
};

constexpr VendorFunction kVendorFunctions[] = {
#define SIM_VENDOR_FUNCTION(name, parameters, arguments) {#name, CallExport<Broadcast##name##Fn>},
    BROADCAST_API_FUNCTIONS(SIM_VENDOR_FUNCTION)
#undef SIM_VENDOR_FUNCTION
};
static_assert(std::size(kVendorFunctions) == SIM_FUNCTION_COUNT);

// One of the vendor function names, as its index in the simulator's tables.
uint32_t GetFunction(Napi::Value value, const char* function) {
  if (value.IsString()) {
    const std::string name = value.As<Napi::String>().Utf8Value();
    for (uint32_t fn = 0; fn < SIM_FUNCTION_COUNT; ++fn) {
      if (name == kVendorFunctions[fn].name) return fn;
    }
  }
  std::string message = std::string(function) + ": name must be one of ";
  for (const VendorFunction& entry : kVendorFunctions) {
    if (&entry != kVendorFunctions) message += ", ";
    message.append("\"").append(entry.name).append("\"");
  }
  ThrowTypeError(value.Env(), message);
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  Sim(info.Env()).reset();
  return info.Env().Undefined();
}

Napi::Value SetResult(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "setResult", 2);
  const uint32_t fn = GetFunction(info[0], "setResult");
  const uint32_t value = GetUint32(info[1], kMaxUint32, "setResult: value");
  Sim(info.Env()).set_result(fn, value);
  return info.Env().Undefined();
}

Napi::Value CallCount(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "callCount", 1);
  const uint32_t fn = GetFunction(info[0], "callCount");
  return Napi::Number::New(info.Env(), static_cast<double>(Sim(info.Env()).call_count(fn)));
}

Napi::Value InitGuids(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  Napi::Array list = Napi::Array::New(info.Env());
  const uint32_t count = sim.init_guid_count();
  for (uint32_t index = 0; index < count; ++index) {
    uint8_t bytes[16];
    if (sim.init_guid(index, bytes) == 0) break;  // reset meanwhile
    static constexpr char kHex[] = "0123456789abcdef";
    char text[32];
    for (size_t i = 0; i < 16; ++i) {
      text[2 * i] = kHex[bytes[i] >> 4];
      text[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    list.Set(index, Napi::String::New(info.Env(), text, sizeof(text)));
  }
  return list;
}

Napi::Value CallbackState(const Napi::CallbackInfo& info) {
  const uint32_t state = Sim(info.Env()).callback_state();
  return Napi::String::New(info.Env(), state == 1 ? "set" : state == 2 ? "null" : "none");
}

Napi::Value FireStatus(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "fireStatus", 2);
  const uint32_t type = GetUint32(info[0], kMaxUint32, "fireStatus: type");
  uint64_t parameter = 0;
  if (info[1].IsBigInt()) {
    bool lossless = false;
    parameter = info[1].As<Napi::BigInt>().Uint64Value(&lossless);
    if (!lossless) {
      ThrowTypeError(info.Env(),
                     "fireStatus: a BigInt parameter must be from 0n to 2n ** 64n - 1n");
    }
  } else {
    // 2^64 - 1 is no double; the largest one below 2^64 is the limit.
    parameter =
        static_cast<uint64_t>(GetInteger(info[1], 18446744073709549568.0, "fireStatus: parameter"));
  }
  Sim(info.Env()).fire_status(type, parameter);
  return info.Env().Undefined();
}

Napi::Value FireEffect(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "fireEffect", 1);
  if (!info[0].IsArray() || info[0].As<Napi::Array>().Length() != 5) {
    ThrowTypeError(info.Env(), "fireEffect: colours must be an Array of 5 Numbers");
  }
  const Napi::Array array = info[0].As<Napi::Array>();
  uint32_t colours[5];
  for (uint32_t i = 0; i < 5; ++i) {
    colours[i] =
        GetUint32(array.Get(i), kMaxUint32, "fireEffect: colours[" + std::to_string(i) + "]");
  }
  Sim(info.Env()).fire_effect(colours);
  return info.Env().Undefined();
}

Napi::Value FireNullEffect(const Napi::CallbackInfo& info) {
  Sim(info.Env()).fire_null_effect();
  return info.Env().Undefined();
}

// fireBurst(threads, perThread) and fireMixedBurst(threads, perThread).
template <decltype(&SimFireBurst) Simulator::*fire>
Napi::Value FireSomeBurst(const Napi::CallbackInfo& info, const char* name) {
  ExpectArgs(info, name, 2);
  // The simulator's limits: the parameter has 8 bits for the thread and 24
  // for the sequence number.
  const uint32_t threads = GetUint32(info[0], 256, std::string(name) + ": threads");
  const uint32_t per_thread = GetUint32(info[1], 1u << 24, std::string(name) + ": perThread");
  (Sim(info.Env()).*fire)(threads, per_thread);
  return info.Env().Undefined();
}

Napi::Value FireBurst(const Napi::CallbackInfo& info) {
  return FireSomeBurst<&Simulator::fire_burst>(info, "fireBurst");
}

Napi::Value FireMixedBurst(const Napi::CallbackInfo& info) {
  return FireSomeBurst<&Simulator::fire_mixed_burst>(info, "fireMixedBurst");
}

Napi::Value StartFiring(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "startFiring", 1);
  const uint32_t pause_us = GetUint32(info[0], kMaxUint32, "startFiring: pauseUs");
  Sim(info.Env()).start_firing(pause_us);
  return info.Env().Undefined();
}

Napi::Value StopFiring(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(Sim(info.Env()).stop_firing()));
}

// The simulator's on/off switches share one shape: a boolean argument
// handed to one control function.
template <void (BROADCAST_CALL* Simulator::*setter)(uint32_t)>
Napi::Value SetSwitch(const Napi::CallbackInfo& info, const char* name) {
  ExpectArgs(info, name, 1);
  const bool enabled = GetBool(info[0], name);
  (Sim(info.Env()).*setter)(enabled ? 1u : 0u);
  return info.Env().Undefined();
}

Napi::Value SetFireOnRegister(const Napi::CallbackInfo& info) {
  return SetSwitch<&Simulator::set_fire_on_register>(info, "setFireOnRegister");
}

Napi::Value SetUnInitKeepsCallback(const Napi::CallbackInfo& info) {
  return SetSwitch<&Simulator::set_uninit_keeps_callback>(info, "setUnInitKeepsCallback");
}

Napi::Value SetUnRegisterKeepsCallback(const Napi::CallbackInfo& info) {
  return SetSwitch<&Simulator::set_unregister_keeps_callback>(info, "setUnRegisterKeepsCallback");
}

Napi::Value SetFireDuring(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "setFireDuring", 2);
  const uint32_t fn = GetFunction(info[0], "setFireDuring");
  const bool enabled = GetBool(info[1], "setFireDuring");
  Sim(info.Env()).set_fire_during(fn, enabled ? 1u : 0u);
  return info.Env().Undefined();
}

Napi::Value ShowStart(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "showStart", 1);
  const uint32_t rate = GetUint32(info[0], kMaxUint32, "showStart: eventsPerSecond");
  return Napi::Boolean::New(info.Env(), Sim(info.Env()).show_start(rate) != 0);
}

Napi::Value ShowStop(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(Sim(info.Env()).show_stop()));
}

// A module's path, as the system loader takes it.
std::string GetPath(Napi::Value value, const char* function) {
  if (!value.IsString())
    ThrowTypeError(value.Env(), std::string(function) + ": path must be a string");
  return value.As<Napi::String>().Utf8Value();
}

// Calls one of the addon module's native exports, the way a native caller in
// the same process would: the module is opened by path (the instance Node.js
// already loaded) and the export called directly, with the test arguments.
Napi::Value CallNative(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "callNative", 2);
  const uint32_t fn = GetFunction(info[1], "callNative");
  const std::string path = GetPath(info[0], "callNative");
#if defined(_WIN32)
  void* module = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  const VendorFunction& entry = kVendorFunctions[fn];
  void* address = module != nullptr ? broadcast_sim::FindExport(module, entry.name) : nullptr;
  if (address == nullptr) {
    ThrowTypeError(info.Env(), std::string("callNative: no export ") + entry.name + " in " + path);
  }
  return Napi::Number::New(info.Env(), static_cast<double>(entry.call(address)));
}

// The fault shim of the addon's test build (broadcast_events_faults.node),
// found in the module Node.js already loaded from that path.
struct Faults {
  BroadcastFaultsFailFn fail = nullptr;
  BroadcastFaultsCallsFn calls = nullptr;
  BroadcastFaultsLiveAllocationsFn live_allocations = nullptr;
  BroadcastFaultsFailBlocksFn fail_blocks = nullptr;
  BroadcastFaultsHoldFn hold = nullptr;
  BroadcastFaultsHeldFn held = nullptr;
  BroadcastFaultsLetGoFn let_go = nullptr;
};
// Set by faults(path) on any JavaScript thread (a worker's too), read by
// every control: under a lock.
std::mutex g_faults_lock;
Faults g_faults_found;

Faults TheFaults() {
  std::lock_guard<std::mutex> lock(g_faults_lock);
  return g_faults_found;
}

std::string GetName(Napi::Value value, const char* function) {
  if (!value.IsString())
    ThrowTypeError(value.Env(), std::string(function) + ": name must be a string");
  return value.As<Napi::String>().Utf8Value();
}

// faults.fail(name, nth, status[, k]): calls nth .. nth+k-1 of the Node-API
// function `name`, counted from now, answer `status` (k = 0 disarms).
Napi::Value FaultsFail(const Napi::CallbackInfo& info) {
  if (info.Length() < 3) ThrowTypeError(info.Env(), "faults.fail expects name, nth, status[, k]");
  const std::string name = GetName(info[0], "faults.fail");
  const uint32_t nth = GetUint32(info[1], kMaxUint32, "faults.fail: nth");
  const uint32_t status = GetUint32(info[2], 1000, "faults.fail: status");
  const uint32_t k = info.Length() > 3 ? GetUint32(info[3], kMaxUint32, "faults.fail: k") : 1;
  if (TheFaults().fail(name.c_str(), nth, k, static_cast<int32_t>(status)) == 0) {
    ThrowTypeError(info.Env(), "faults.fail: the addon does not use " + name);
  }
  return info.Env().Undefined();
}

// faults.calls(name): how often the addon has called `name` so far.
Napi::Value FaultsCalls(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "faults.calls", 1);
  const std::string name = GetName(info[0], "faults.calls");
  const uint64_t calls = TheFaults().calls(name.c_str());
  if (calls == UINT64_MAX)
    ThrowTypeError(info.Env(), "faults.calls: the addon does not use " + name);
  return Napi::Number::New(info.Env(), static_cast<double>(calls));
}

// faults.hold(name, nth): call nth of `name`, counted from now, waits until
// faults.letGo() (0 disarms); faults.held() tells whether one waits.
Napi::Value FaultsHold(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "faults.hold", 2);
  const std::string name = GetName(info[0], "faults.hold");
  const uint32_t nth = GetUint32(info[1], kMaxUint32, "faults.hold: nth");
  if (TheFaults().hold(name.c_str(), nth) == 0) {
    ThrowTypeError(info.Env(), "faults.hold: the addon does not use " + name);
  }
  return info.Env().Undefined();
}

Napi::Value FaultsHeld(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), TheFaults().held() != 0);
}

Napi::Value FaultsLetGo(const Napi::CallbackInfo& info) {
  TheFaults().let_go();
  return info.Env().Undefined();
}

// faults.liveAllocations(): blocks the addon has allocated and not freed.
Napi::Value FaultsLiveAllocations(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(TheFaults().live_allocations()));
}

// faults.failBlocks(count): the next `count` blocks of the event queue
// cannot be allocated (0 disarms); how many of the earlier count were left.
Napi::Value FaultsFailBlocks(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "faults.failBlocks", 1);
  const uint32_t count = GetUint32(info[0], kMaxUint32, "faults.failBlocks: count");
  return Napi::Number::New(info.Env(), static_cast<double>(TheFaults().fail_blocks(count)));
}

// faults(path): the controls of the test build loaded from `path`.
Napi::Value FaultsOf(const Napi::CallbackInfo& info) {
  ExpectArgs(info, "faults", 1);
  const std::string path = GetPath(info[0], "faults");
#if defined(_WIN32)
  void* module = reinterpret_cast<void*>(GetModuleHandleA(path.c_str()));
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
  Faults found;
  if (module != nullptr) {
    broadcast_sim::Exports exports(module);
    exports("BroadcastFaultsFail", found.fail)("BroadcastFaultsCalls", found.calls)(
        "BroadcastFaultsLiveAllocations", found.live_allocations)(
        "BroadcastFaultsFailBlocks", found.fail_blocks)("BroadcastFaultsHold", found.hold)(
        "BroadcastFaultsHeld", found.held)("BroadcastFaultsLetGo", found.let_go);
    if (!exports.complete()) module = nullptr;
  }
  if (module == nullptr) {
    ThrowTypeError(info.Env(), "faults: " + path + " is not a loaded test build of the addon");
  }
  {
    std::lock_guard<std::mutex> lock(g_faults_lock);
    g_faults_found = found;
  }
  const Napi::Env env = info.Env();
  Napi::Object controls = Napi::Object::New(env);
  controls.DefineProperties({
      Napi::PropertyDescriptor::Function(env, controls, "fail", FaultsFail, napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "calls", FaultsCalls, napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "liveAllocations", FaultsLiveAllocations,
                                         napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "failBlocks", FaultsFailBlocks,
                                         napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "hold", FaultsHold, napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "held", FaultsHeld, napi_enumerable),
      Napi::PropertyDescriptor::Function(env, controls, "letGo", FaultsLetGo, napi_enumerable),
  });
  return controls;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  const struct {
    const char* name;
    Napi::Value (*body)(const Napi::CallbackInfo&);
  } functions[] = {
      {"reset", Reset},
      {"setResult", SetResult},
      {"callCount", CallCount},
      {"initGuids", InitGuids},
      {"callbackState", CallbackState},
      {"fireStatus", FireStatus},
      {"fireEffect", FireEffect},
      {"fireNullEffect", FireNullEffect},
      {"fireBurst", FireBurst},
      {"fireMixedBurst", FireMixedBurst},
      {"startFiring", StartFiring},
      {"stopFiring", StopFiring},
      {"setFireOnRegister", SetFireOnRegister},
      {"setUnInitKeepsCallback", SetUnInitKeepsCallback},
      {"showStart", ShowStart},
      {"showStop", ShowStop},
      {"callNative", CallNative},
      {"setFireDuring", SetFireDuring},
      {"setUnRegisterKeepsCallback", SetUnRegisterKeepsCallback},
      {"faults", FaultsOf},
  };
  for (const auto& function : functions) {
    exports.Set(function.name, Napi::Function::New(env, function.body, function.name));
  }
  return exports;
}

}  // namespace

NODE_API_MODULE(sim_control, Init)
