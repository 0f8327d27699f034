// Test-only addon that lets JavaScript steer the broadcast simulator. It
// finds the simulator by the same name and search as the addon under test,
// so both talk to the one loaded instance.
#include <node_api.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "broadcast_simulator.h"
#include "napi_faults.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
#define SIM_WIDEN_(text) L##text
#define SIM_WIDEN(text) SIM_WIDEN_(text)
constexpr const char* kLibraryFile = BROADCAST_SIM_LIBRARY_NAME ".dll";
#else
constexpr const char* kLibraryFile = "lib" BROADCAST_SIM_LIBRARY_NAME ".so";
#endif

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
};

void* OpenSimulator(std::string& error) {
#if defined(_WIN32)
  // Only the application directory, System32 and added directories, as the
  // addon searches.
  HMODULE module = LoadLibraryExW(SIM_WIDEN(BROADCAST_SIM_LIBRARY_NAME), nullptr,
                                  LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    error = "Windows error " + std::to_string(GetLastError()) +
            "; it is searched in the application directory, System32 and the directories "
            "added with AddDllDirectory";
  }
  return reinterpret_cast<void*>(module);
#else
  // Local, like the addon's load, so that a second dlopen of the same file
  // hands back the instance already loaded.
  dlerror();
  void* module = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = std::string(reason != nullptr ? reason : "not found") +
            "; put the simulator's directory (build/simulator/full) on LD_LIBRARY_PATH";
  }
  return module;
#endif
}

void* FindExport(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out, std::string& missing) {
  void* address = FindExport(module, name);
  if (address == nullptr) {
    missing = name;
    return false;
  }
  out = reinterpret_cast<Fn>(address);
  return true;
}

// The simulator, loaded at the first call that needs it; throws a JS Error
// and returns null when it can't be had. A failed load is tried again next
// time.
const Simulator* GetSimulator(napi_env env) {
  static std::mutex lock;
  static Simulator simulator;
  static bool loaded = false;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return &simulator;

  std::string error;
  void* module = OpenSimulator(error);
  if (module == nullptr) {
    const std::string message = std::string("sim_control: cannot load the broadcast simulator ") +
                                kLibraryFile + ": " + error;
    napi_throw_error(env, nullptr, message.c_str());
    return nullptr;
  }
  Simulator found;
  std::string missing;
  const bool complete =
      Resolve(module, "SimReset", found.reset, missing) &&
      Resolve(module, "SimSetResult", found.set_result, missing) &&
      Resolve(module, "SimCallCount", found.call_count, missing) &&
      Resolve(module, "SimInitGuid", found.init_guid, missing) &&
      Resolve(module, "SimInitGuidCount", found.init_guid_count, missing) &&
      Resolve(module, "SimCallbackState", found.callback_state, missing) &&
      Resolve(module, "SimFireStatus", found.fire_status, missing) &&
      Resolve(module, "SimFireEffect", found.fire_effect, missing) &&
      Resolve(module, "SimFireNullEffect", found.fire_null_effect, missing) &&
      Resolve(module, "SimFireBurst", found.fire_burst, missing) &&
      Resolve(module, "SimFireMixedBurst", found.fire_mixed_burst, missing) &&
      Resolve(module, "SimStartFiring", found.start_firing, missing) &&
      Resolve(module, "SimStopFiring", found.stop_firing, missing) &&
      Resolve(module, "SimSetFireOnRegister", found.set_fire_on_register, missing) &&
      Resolve(module, "SimSetUnInitKeepsCallback", found.set_uninit_keeps_callback, missing) &&
      Resolve(module, "SimSetFireDuring", found.set_fire_during, missing) &&
      Resolve(module, "SimSetUnRegisterKeepsCallback", found.set_unregister_keeps_callback,
              missing) &&
      Resolve(module, "SimShowStart", found.show_start, missing) &&
      Resolve(module, "SimShowStop", found.show_stop, missing);
  if (!complete) {
    // Kept loaded: the addon under test may hold the same module.
    const std::string message = std::string("sim_control: ") + kLibraryFile + " has no " + missing +
                                ": it is not the broadcast simulator";
    napi_throw_error(env, nullptr, message.c_str());
    return nullptr;
  }
  simulator = found;
  loaded = true;
  return &simulator;
}

// Throws a JS Error for a failed Node-API call, unless one is pending
// already; returns whether the call succeeded.
bool Check(napi_env env, napi_status status, const char* what) {
  if (status == napi_ok) return true;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return false;
  const napi_extended_error_info* info = nullptr;
  std::string message = std::string("sim_control: ") + what + " failed";
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr &&
      info->error_message != nullptr) {
    message += std::string(": ") + info->error_message;
  }
  napi_throw_error(env, nullptr, message.c_str());
  return false;
}

bool ThrowTypeError(napi_env env, const std::string& message) {
  napi_throw_type_error(env, nullptr, ("sim_control." + message).c_str());
  return false;
}

// Fetches exactly the arguments a function needs; extra ones are ignored.
template <size_t N>
bool GetArgs(napi_env env, napi_callback_info info, const char* function, napi_value (&argv)[N]) {
  size_t argc = N;
  if (!Check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), "napi_get_cb_info")) {
    return false;
  }
  if (argc < N) {
    return ThrowTypeError(env, std::string(function) + " expects " + std::to_string(N) +
                                   (N == 1 ? " argument" : " arguments"));
  }
  return true;
}

bool IsType(napi_env env, napi_value value, napi_valuetype wanted, bool& is) {
  napi_valuetype type = napi_undefined;
  if (!Check(env, napi_typeof(env, value, &type), "napi_typeof")) return false;
  is = type == wanted;
  return true;
}

// A Number that is an integer in [0, limit].
bool GetInteger(napi_env env, napi_value value, double limit, const std::string& what,
                double& out) {
  bool is_number = false;
  if (!IsType(env, value, napi_number, is_number)) return false;
  double number = 0;
  if (is_number &&
      !Check(env, napi_get_value_double(env, value, &number), "napi_get_value_double")) {
    return false;
  }
  if (!is_number || !std::isfinite(number) || std::trunc(number) != number || number < 0 ||
      number > limit) {
    char limit_text[32];
    std::snprintf(limit_text, sizeof(limit_text), "%.0f", limit);
    return ThrowTypeError(env, what + " must be an integer Number from 0 to " + limit_text);
  }
  out = number;
  return true;
}

bool GetUint32(napi_env env, napi_value value, uint32_t limit, const std::string& what,
               uint32_t& out) {
  double number = 0;
  if (!GetInteger(env, value, limit, what, number)) return false;
  out = static_cast<uint32_t>(number);
  return true;
}

constexpr uint32_t kMaxUint32 = 0xFFFFFFFFu;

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
bool GetFunction(napi_env env, napi_value value, const char* function, uint32_t& out) {
  bool is_string = false;
  if (!IsType(env, value, napi_string, is_string)) return false;
  if (is_string) {
    char name[64];
    size_t length = 0;
    if (!Check(env, napi_get_value_string_utf8(env, value, name, sizeof(name), &length),
               "napi_get_value_string_utf8")) {
      return false;
    }
    for (uint32_t fn = 0; fn < SIM_FUNCTION_COUNT; ++fn) {
      if (std::string_view(name, length) == kVendorFunctions[fn].name) {
        out = fn;
        return true;
      }
    }
  }
  std::string message = std::string(function) + ": name must be one of ";
  for (const VendorFunction& entry : kVendorFunctions) {
    if (&entry != kVendorFunctions) message += ", ";
    message.append("\"").append(entry.name).append("\"");
  }
  return ThrowTypeError(env, message);
}

napi_value Undefined(napi_env env) {
  napi_value result = nullptr;
  Check(env, napi_get_undefined(env, &result), "napi_get_undefined");
  return result;
}

napi_value MakeNumber(napi_env env, double value) {
  napi_value result = nullptr;
  if (!Check(env, napi_create_double(env, value, &result), "napi_create_double")) return nullptr;
  return result;
}

napi_value MakeString(napi_env env, const char* text, size_t length) {
  napi_value result = nullptr;
  if (!Check(env, napi_create_string_utf8(env, text, length, &result), "napi_create_string_utf8")) {
    return nullptr;
  }
  return result;
}

napi_value Reset(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->reset();
  return Undefined(env);
}

napi_value SetResult(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  uint32_t fn = 0;
  uint32_t value = 0;
  if (!GetArgs(env, info, "setResult", argv) || !GetFunction(env, argv[0], "setResult", fn) ||
      !GetUint32(env, argv[1], kMaxUint32, "setResult: value", value)) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->set_result(fn, value);
  return Undefined(env);
}

napi_value CallCount(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  uint32_t fn = 0;
  if (!GetArgs(env, info, "callCount", argv) || !GetFunction(env, argv[0], "callCount", fn)) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  return MakeNumber(env, static_cast<double>(sim->call_count(fn)));
}

napi_value InitGuids(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  napi_value list = nullptr;
  if (!Check(env, napi_create_array(env, &list), "napi_create_array")) return nullptr;
  const uint32_t count = sim->init_guid_count();
  for (uint32_t index = 0; index < count; ++index) {
    uint8_t bytes[16];
    if (sim->init_guid(index, bytes) == 0) break;  // reset meanwhile
    static constexpr char kHex[] = "0123456789abcdef";
    char text[32];
    for (size_t i = 0; i < 16; ++i) {
      text[2 * i] = kHex[bytes[i] >> 4];
      text[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    napi_value item = MakeString(env, text, sizeof(text));
    if (item == nullptr ||
        !Check(env, napi_set_element(env, list, index, item), "napi_set_element")) {
      return nullptr;
    }
  }
  return list;
}

napi_value CallbackState(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  const uint32_t state = sim->callback_state();
  const char* name = state == 1 ? "set" : state == 2 ? "null" : "none";
  return MakeString(env, name, NAPI_AUTO_LENGTH);
}

napi_value FireStatus(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  uint32_t type = 0;
  if (!GetArgs(env, info, "fireStatus", argv) ||
      !GetUint32(env, argv[0], kMaxUint32, "fireStatus: type", type)) {
    return nullptr;
  }
  uint64_t parameter = 0;
  bool is_bigint = false;
  if (!IsType(env, argv[1], napi_bigint, is_bigint)) return nullptr;
  if (is_bigint) {
    bool lossless = false;
    if (!Check(env, napi_get_value_bigint_uint64(env, argv[1], &parameter, &lossless),
               "napi_get_value_bigint_uint64")) {
      return nullptr;
    }
    if (!lossless) {
      ThrowTypeError(env, "fireStatus: a BigInt parameter must be from 0n to 2n ** 64n - 1n");
      return nullptr;
    }
  } else {
    // 2^64 - 1 is no double; the largest one below 2^64 is the limit.
    double number = 0;
    if (!GetInteger(env, argv[1], 18446744073709549568.0, "fireStatus: parameter", number)) {
      return nullptr;
    }
    parameter = static_cast<uint64_t>(number);
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->fire_status(type, parameter);
  return Undefined(env);
}

napi_value FireEffect(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!GetArgs(env, info, "fireEffect", argv)) return nullptr;
  bool is_array = false;
  if (!Check(env, napi_is_array(env, argv[0], &is_array), "napi_is_array")) return nullptr;
  uint32_t length = 0;
  if (is_array &&
      !Check(env, napi_get_array_length(env, argv[0], &length), "napi_get_array_length")) {
    return nullptr;
  }
  if (!is_array || length != 5) {
    ThrowTypeError(env, "fireEffect: colours must be an Array of 5 Numbers");
    return nullptr;
  }
  uint32_t colours[5];
  for (uint32_t i = 0; i < 5; ++i) {
    napi_value item = nullptr;
    if (!Check(env, napi_get_element(env, argv[0], i, &item), "napi_get_element") ||
        !GetUint32(env, item, kMaxUint32, "fireEffect: colours[" + std::to_string(i) + "]",
                   colours[i])) {
      return nullptr;
    }
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->fire_effect(colours);
  return Undefined(env);
}

napi_value FireNullEffect(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->fire_null_effect();
  return Undefined(env);
}

// fireBurst(threads, perThread) and fireMixedBurst(threads, perThread).
napi_value FireSomeBurst(napi_env env, napi_callback_info info, const char* name,
                         decltype(&SimFireBurst) Simulator::*fire) {
  napi_value argv[2];
  uint32_t threads = 0;
  uint32_t per_thread = 0;
  // The simulator's limits: the parameter has 8 bits for the thread and 24
  // for the sequence number.
  if (!GetArgs(env, info, name, argv) ||
      !GetUint32(env, argv[0], 256, std::string(name) + ": threads", threads) ||
      !GetUint32(env, argv[1], 1u << 24, std::string(name) + ": perThread", per_thread)) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  (sim->*fire)(threads, per_thread);
  return Undefined(env);
}

napi_value FireBurst(napi_env env, napi_callback_info info) {
  return FireSomeBurst(env, info, "fireBurst", &Simulator::fire_burst);
}

napi_value FireMixedBurst(napi_env env, napi_callback_info info) {
  return FireSomeBurst(env, info, "fireMixedBurst", &Simulator::fire_mixed_burst);
}

napi_value StartFiring(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  uint32_t pause_us = 0;
  if (!GetArgs(env, info, "startFiring", argv) ||
      !GetUint32(env, argv[0], kMaxUint32, "startFiring: pauseUs", pause_us)) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->start_firing(pause_us);
  return Undefined(env);
}

napi_value StopFiring(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  return MakeNumber(env, static_cast<double>(sim->stop_firing()));
}

// Reads the one boolean argument of `function`.
bool GetBool(napi_env env, napi_callback_info info, const char* function, bool& out) {
  napi_value argv[1];
  if (!GetArgs(env, info, function, argv)) return false;
  bool is_boolean = false;
  if (!IsType(env, argv[0], napi_boolean, is_boolean)) return false;
  if (!is_boolean)
    return ThrowTypeError(env, std::string(function) + ": enabled must be a boolean");
  return Check(env, napi_get_value_bool(env, argv[0], &out), "napi_get_value_bool");
}

// The simulator's on/off switches share one shape: a boolean argument
// handed to one control function.
using SwitchSetter = void (BROADCAST_CALL* Simulator::*)(uint32_t);

napi_value SetSwitch(napi_env env, napi_callback_info info, const char* name, SwitchSetter setter) {
  bool enabled = false;
  if (!GetBool(env, info, name, enabled)) return nullptr;
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  (sim->*setter)(enabled ? 1u : 0u);
  return Undefined(env);
}

napi_value SetFireOnRegister(napi_env env, napi_callback_info info) {
  return SetSwitch(env, info, "setFireOnRegister", &Simulator::set_fire_on_register);
}

napi_value SetUnInitKeepsCallback(napi_env env, napi_callback_info info) {
  return SetSwitch(env, info, "setUnInitKeepsCallback", &Simulator::set_uninit_keeps_callback);
}

napi_value SetFireDuring(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  uint32_t fn = 0;
  bool is_boolean = false;
  bool enabled = false;
  if (!GetArgs(env, info, "setFireDuring", argv) ||
      !GetFunction(env, argv[0], "setFireDuring", fn) ||
      !IsType(env, argv[1], napi_boolean, is_boolean)) {
    return nullptr;
  }
  if (!is_boolean) {
    ThrowTypeError(env, "setFireDuring: enabled must be a boolean");
    return nullptr;
  }
  if (!Check(env, napi_get_value_bool(env, argv[1], &enabled), "napi_get_value_bool")) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  sim->set_fire_during(fn, enabled ? 1u : 0u);
  return Undefined(env);
}

napi_value SetUnRegisterKeepsCallback(napi_env env, napi_callback_info info) {
  return SetSwitch(env, info, "setUnRegisterKeepsCallback",
                   &Simulator::set_unregister_keeps_callback);
}

napi_value ShowStart(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  uint32_t rate = 0;
  if (!GetArgs(env, info, "showStart", argv) ||
      !GetUint32(env, argv[0], kMaxUint32, "showStart: eventsPerSecond", rate)) {
    return nullptr;
  }
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  napi_value result = nullptr;
  if (!Check(env, napi_get_boolean(env, sim->show_start(rate) != 0, &result), "napi_get_boolean")) {
    return nullptr;
  }
  return result;
}

napi_value ShowStop(napi_env env, napi_callback_info /*info*/) {
  const Simulator* sim = GetSimulator(env);
  if (sim == nullptr) return nullptr;
  return MakeNumber(env, static_cast<double>(sim->show_stop()));
}

// Calls one of the addon module's native exports, the way a native caller in
// the same process would: the module is opened by path (the instance Node.js
// already loaded) and the export called directly, with the test arguments.
napi_value CallNative(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  uint32_t fn = 0;
  if (!GetArgs(env, info, "callNative", argv) || !GetFunction(env, argv[1], "callNative", fn)) {
    return nullptr;
  }
  char path[4096];
  size_t length = 0;
  if (!Check(env, napi_get_value_string_utf8(env, argv[0], path, sizeof(path), &length),
             "napi_get_value_string_utf8")) {
    return nullptr;
  }
#if defined(_WIN32)
  void* module = LoadLibraryA(path);
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  const VendorFunction& entry = kVendorFunctions[fn];
  void* address = module != nullptr ? FindExport(module, entry.name) : nullptr;
  if (address == nullptr) {
    ThrowTypeError(env, std::string("callNative: no export ") + entry.name + " in " + path);
    return nullptr;
  }
  const uint32_t result = entry.call(address);
  return MakeNumber(env, static_cast<double>(result));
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

bool GetName(napi_env env, napi_value value, const char* function, char (&name)[64]) {
  bool is_string = false;
  if (!IsType(env, value, napi_string, is_string)) return false;
  if (!is_string) return ThrowTypeError(env, std::string(function) + ": name must be a string");
  size_t length = 0;
  return Check(env, napi_get_value_string_utf8(env, value, name, sizeof(name), &length),
               "napi_get_value_string_utf8");
}

// faults.fail(name, nth, status[, k]): calls nth .. nth+k-1 of the Node-API
// function `name`, counted from now, answer `status` (k = 0 disarms).
napi_value FaultsFail(napi_env env, napi_callback_info info) {
  napi_value argv[4] = {};
  size_t argc = 4;
  if (!Check(env, napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), "napi_get_cb_info")) {
    return nullptr;
  }
  if (argc < 3) {
    ThrowTypeError(env, "faults.fail expects name, nth, status[, k]");
    return nullptr;
  }
  char name[64];
  uint32_t nth = 0;
  uint32_t status = 0;
  uint32_t k = 1;
  if (!GetName(env, argv[0], "faults.fail", name) ||
      !GetUint32(env, argv[1], kMaxUint32, "faults.fail: nth", nth) ||
      !GetUint32(env, argv[2], 1000, "faults.fail: status", status) ||
      (argc > 3 && !GetUint32(env, argv[3], kMaxUint32, "faults.fail: k", k))) {
    return nullptr;
  }
  if (TheFaults().fail(name, nth, k, static_cast<int32_t>(status)) == 0) {
    ThrowTypeError(env, std::string("faults.fail: the addon does not use ") + name);
    return nullptr;
  }
  return Undefined(env);
}

// faults.calls(name): how often the addon has called `name` so far.
napi_value FaultsCalls(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  char name[64];
  if (!GetArgs(env, info, "faults.calls", argv) || !GetName(env, argv[0], "faults.calls", name)) {
    return nullptr;
  }
  const uint64_t calls = TheFaults().calls(name);
  if (calls == UINT64_MAX) {
    ThrowTypeError(env, std::string("faults.calls: the addon does not use ") + name);
    return nullptr;
  }
  return MakeNumber(env, static_cast<double>(calls));
}

// faults.hold(name, nth): call nth of `name`, counted from now, waits until
// faults.letGo() (0 disarms); faults.held() tells whether one waits.
napi_value FaultsHold(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  char name[64];
  uint32_t nth = 0;
  if (!GetArgs(env, info, "faults.hold", argv) || !GetName(env, argv[0], "faults.hold", name) ||
      !GetUint32(env, argv[1], kMaxUint32, "faults.hold: nth", nth)) {
    return nullptr;
  }
  if (TheFaults().hold(name, nth) == 0) {
    ThrowTypeError(env, std::string("faults.hold: the addon does not use ") + name);
    return nullptr;
  }
  return Undefined(env);
}

napi_value FaultsHeld(napi_env env, napi_callback_info /*info*/) {
  napi_value result = nullptr;
  Check(env, napi_get_boolean(env, TheFaults().held() != 0, &result), "napi_get_boolean");
  return result;
}

napi_value FaultsLetGo(napi_env env, napi_callback_info /*info*/) {
  TheFaults().let_go();
  return Undefined(env);
}

// faults.liveAllocations(): blocks the addon has allocated and not freed.
napi_value FaultsLiveAllocations(napi_env env, napi_callback_info /*info*/) {
  return MakeNumber(env, static_cast<double>(TheFaults().live_allocations()));
}

// faults.failBlocks(count): the next `count` blocks of the event queue
// cannot be allocated (0 disarms); how many of the earlier count were left.
napi_value FaultsFailBlocks(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  uint32_t count = 0;
  if (!GetArgs(env, info, "faults.failBlocks", argv) ||
      !GetUint32(env, argv[0], kMaxUint32, "faults.failBlocks: count", count)) {
    return nullptr;
  }
  return MakeNumber(env, static_cast<double>(TheFaults().fail_blocks(count)));
}

// faults(path): the controls of the test build loaded from `path`.
napi_value FaultsOf(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  if (!GetArgs(env, info, "faults", argv)) return nullptr;
  char path[4096];
  size_t length = 0;
  if (!Check(env, napi_get_value_string_utf8(env, argv[0], path, sizeof(path), &length),
             "napi_get_value_string_utf8")) {
    return nullptr;
  }
#if defined(_WIN32)
  void* module = reinterpret_cast<void*>(GetModuleHandleA(path));
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
#endif
  Faults found;
  std::string missing;
  if (module == nullptr || !Resolve(module, "BroadcastFaultsFail", found.fail, missing) ||
      !Resolve(module, "BroadcastFaultsCalls", found.calls, missing) ||
      !Resolve(module, "BroadcastFaultsLiveAllocations", found.live_allocations, missing) ||
      !Resolve(module, "BroadcastFaultsFailBlocks", found.fail_blocks, missing) ||
      !Resolve(module, "BroadcastFaultsHold", found.hold, missing) ||
      !Resolve(module, "BroadcastFaultsHeld", found.held, missing) ||
      !Resolve(module, "BroadcastFaultsLetGo", found.let_go, missing)) {
    ThrowTypeError(env,
                   std::string("faults: ") + path + " is not a loaded test build of the addon");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_faults_lock);
    g_faults_found = found;
  }
  const napi_property_descriptor properties[] = {
      {"fail", nullptr, FaultsFail, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"calls", nullptr, FaultsCalls, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"liveAllocations", nullptr, FaultsLiveAllocations, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"failBlocks", nullptr, FaultsFailBlocks, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"hold", nullptr, FaultsHold, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"held", nullptr, FaultsHeld, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"letGo", nullptr, FaultsLetGo, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  napi_value controls = nullptr;
  if (!Check(env, napi_create_object(env, &controls), "napi_create_object") ||
      !Check(env, napi_define_properties(env, controls, std::size(properties), properties),
             "napi_define_properties")) {
    return nullptr;
  }
  return controls;
}

}  // namespace

NAPI_MODULE_INIT() {
  const napi_property_descriptor properties[] = {
      {"reset", nullptr, Reset, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setResult", nullptr, SetResult, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callCount", nullptr, CallCount, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"initGuids", nullptr, InitGuids, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callbackState", nullptr, CallbackState, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"fireStatus", nullptr, FireStatus, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"fireEffect", nullptr, FireEffect, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"fireNullEffect", nullptr, FireNullEffect, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"fireBurst", nullptr, FireBurst, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"fireMixedBurst", nullptr, FireMixedBurst, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"startFiring", nullptr, StartFiring, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"stopFiring", nullptr, StopFiring, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setFireOnRegister", nullptr, SetFireOnRegister, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"setUnInitKeepsCallback", nullptr, SetUnInitKeepsCallback, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"showStart", nullptr, ShowStart, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"showStop", nullptr, ShowStop, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callNative", nullptr, CallNative, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setFireDuring", nullptr, SetFireDuring, nullptr, nullptr, nullptr, napi_enumerable,
       nullptr},
      {"setUnRegisterKeepsCallback", nullptr, SetUnRegisterKeepsCallback, nullptr, nullptr, nullptr,
       napi_enumerable, nullptr},
      {"faults", nullptr, FaultsOf, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (!Check(env,
             napi_define_properties(env, exports, sizeof(properties) / sizeof(properties[0]),
                                    properties),
             "napi_define_properties")) {
    return nullptr;
  }
  return exports;
}
