// broadcast-simulator-control.node: the simulator's control functions for
// JavaScript (lib/simulator.js), shipped beside the simulator. It opens the
// simulator by the absolute path it is given, the same file the addon is
// pointed at, so that both talk to the one loaded instance; it never touches
// the addon. The arguments are checked in JavaScript; here only their types,
// so that no call can reach the simulator with a wrong one.
//
// Node-API is looked up in the host process at registration, as the addon
// does, so that the module loads in node.exe, electron.exe or any other host.
#include <node_api.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast_simulator.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The single list of Node-API functions this module uses. It is expanded twice, once to declare a
// pointer for each name and once to look each one up, so a newly needed function is added here and
// nowhere else.
#define CONTROL_NAPI_FUNCTIONS(X)  \
  X(napi_create_function)          \
  X(napi_set_named_property)       \
  X(napi_get_cb_info)              \
  X(napi_get_value_string_utf8)    \
  X(napi_get_value_uint32)         \
  X(napi_get_value_double)         \
  X(napi_get_value_bool)           \
  X(napi_get_typedarray_info)      \
  X(napi_is_typedarray)            \
  X(napi_create_double)            \
  X(napi_create_uint32)            \
  X(napi_create_string_utf8)       \
  X(napi_create_array_with_length) \
  X(napi_set_element)              \
  X(napi_get_boolean)              \
  X(napi_get_undefined)            \
  X(napi_throw_error)              \
  X(napi_throw_type_error)

// The table of Node-API pointers. Taking decltype of the header's declaration gives each member
// the exact signature without linking against the function. The leading :: picks the global
// declaration and not the member of the same name.
struct Api {
#define CONTROL_NAPI_MEMBER(name) decltype(&::name) name = nullptr;
  CONTROL_NAPI_FUNCTIONS(CONTROL_NAPI_MEMBER)
#undef CONTROL_NAPI_MEMBER
};
// Filled by ResolveHost before Register creates the first JavaScript function, so code running in
// a callback may use these pointers without testing them for null.
Api api;

// Searches what the process has already loaded: on Windows the symbols exported by the executable
// itself, elsewhere the global symbol scope. Returns null when the name is not there.
void* FindHostSymbol(const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
#else
  return dlsym(RTLD_DEFAULT, name);
#endif
}

// Fills `api` once per process, even if the module is registered again, for example in a worker
// thread. Callers arriving meanwhile wait in call_once, and later ones get the stored answer. One
// absent function makes the result false for good.
bool ResolveHost() {
  static std::once_flag once;
  static bool complete = false;
  std::call_once(once, [] {
    complete = true;
#define CONTROL_NAPI_RESOLVE(name)                                       \
  api.name = reinterpret_cast<decltype(&::name)>(FindHostSymbol(#name)); \
  if (api.name == nullptr) complete = false;
    CONTROL_NAPI_FUNCTIONS(CONTROL_NAPI_RESOLVE)
#undef CONTROL_NAPI_RESOLVE
  });
  return complete;
}

// The simulator's control functions, resolved once from the file opened.
struct Simulator {
  decltype(&SimReset) reset = nullptr;
  decltype(&SimSetResult) set_result = nullptr;
  decltype(&SimCallCount) call_count = nullptr;
  decltype(&SimInitGuid) init_guid = nullptr;
  decltype(&SimInitGuidCount) init_guid_count = nullptr;
  decltype(&SimCallbackState) callback_state = nullptr;
  decltype(&SimFireStatusOn) fire_status_on = nullptr;
  decltype(&SimFireEffectOn) fire_effect_on = nullptr;
  decltype(&SimFireNullEffect) fire_null_effect = nullptr;
  decltype(&SimPlayStart) play_start = nullptr;
  decltype(&SimPlayStop) play_stop = nullptr;
  decltype(&SimPlayState) play_state = nullptr;
  decltype(&SimShowStart) show_start = nullptr;
  decltype(&SimShowStop) show_stop = nullptr;
};

// Guards g_sim, g_open and g_path. It is not recursive, and Call::Sim takes it too, so code
// already holding it must not call Sim.
std::mutex g_lock;
// Written once, by the first successful Open, and never changed or cleared afterwards. That is why
// Call::Sim can hand out a pointer to it that is used after the lock is released.
Simulator g_sim;
bool g_open = false;
std::string g_path;

// Returns the module handle, or null with the reason in `error`. There is no matching close: a
// loaded library stays loaded, which keeps the resolved function pointers valid.
void* OpenByPath(const std::string& path, std::string& error) {
#if defined(_WIN32)
  // The first call only measures, the second converts. The flag makes malformed UTF-8 fail here
  // instead of being replaced and naming a different file. The length excludes a terminator, which
  // the wstring supplies itself.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) {
    error = "the path is not valid UTF-8";
    return nullptr;
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide.data(), length);
  // An absolute path: only that file, and what it imports from the system.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // GetLastError is read directly after the failed load, before another system call can overwrite
  // it.
  if (module == nullptr) error = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
#else
  // Clears any older error, so that the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
  // library's names out of the global scope, so its exports are reached through this handle.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "not loaded";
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

// Looks up one export and stores it with the type of the member passed in. `missing` must start
// empty: the first name not found is put there, and each later call then returns at once. The
// caller can therefore run through the whole list and test only once at the end.
template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out, std::string& missing) {
  if (!missing.empty()) return false;
  void* address = FindExport(module, name);
  if (address == nullptr) {
    missing = name;
    return false;
  }
  out = reinterpret_cast<Fn>(address);
  return true;
}

// A call's arguments, read once; a failed read leaves an exception pending
// and `ok` false.
class Call {
 public:
  Call(napi_env env, napi_callback_info info) : env_(env) {
    // In: the room in args_. Out: how many arguments JavaScript passed. An index at or beyond that
    // number is reported as a type error by the readers below instead of being read as undefined.
    size_t count = kMaxArgs;
    if (api.napi_get_cb_info(env, info, &count, args_, nullptr, nullptr) != napi_ok) {
      Fail("cannot read the arguments");
      return;
    }
    count_ = count;
  }

  bool ok() const { return ok_; }
  napi_env env() const { return env_; }

  // Like the other readers, returns a zero value on failure, and does nothing once an earlier read
  // has failed. Callers can read all arguments in a row and check once. Node-API rejects
  // non-numbers but wraps numbers out of range: -1 arrives as 4294967295.
  uint32_t Uint32(size_t index) {
    uint32_t value = 0;
    if (ok_ &&
        (index >= count_ || api.napi_get_value_uint32(env_, args_[index], &value) != napi_ok))
      TypeFail("expected a Number");
    return value;
  }

  double Double(size_t index) {
    double value = 0;
    if (ok_ &&
        (index >= count_ || api.napi_get_value_double(env_, args_[index], &value) != napi_ok))
      TypeFail("expected a Number");
    return value;
  }

  bool Bool(size_t index) {
    bool value = false;
    if (ok_ && (index >= count_ || api.napi_get_value_bool(env_, args_[index], &value) != napi_ok))
      TypeFail("expected a boolean");
    return value;
  }

  // Asks for the length first, then reads. Node-API writes a terminating null, so for "abc" the
  // buffer is made 4 bytes long and cut back to 3 afterwards.
  std::string String(size_t index) {
    std::string text;
    size_t length = 0;
    if (ok_ && (index >= count_ || api.napi_get_value_string_utf8(env_, args_[index], nullptr, 0,
                                                                  &length) != napi_ok)) {
      TypeFail("expected a string");
    }
    if (!ok_) return text;
    text.resize(length + 1);
    if (api.napi_get_value_string_utf8(env_, args_[index], text.data(), text.size(), &length) !=
        napi_ok) {
      Fail("cannot read a string");
    }
    text.resize(length);
    return text;
  }

  // The elements of a typed array of the given type.
  template <typename T>
  const T* Array(size_t index, napi_typedarray_type expected, size_t& length) {
    length = 0;
    bool is_typed = false;
    if (!ok_ || index >= count_ ||
        api.napi_is_typedarray(env_, args_[index], &is_typed) != napi_ok || !is_typed) {
      TypeFail("expected a typed array");
      return nullptr;
    }
    napi_typedarray_type type;
    void* data = nullptr;
    if (api.napi_get_typedarray_info(env_, args_[index], &type, &length, &data, nullptr, nullptr) !=
            napi_ok ||
        type != expected) {
      TypeFail("a typed array of the wrong type");
      length = 0;
      return nullptr;
    }
    return static_cast<const T*>(data);
  }

  // Throws only for the first failure: a second throw while an exception is pending would itself
  // fail, and the first message is the useful one. Must not be preceded by anything that clears
  // ok_.
  void Fail(const char* message) {
    if (ok_) api.napi_throw_error(env_, nullptr, message);
    ok_ = false;
  }

  void TypeFail(const char* message) {
    if (ok_) api.napi_throw_type_error(env_, nullptr, message);
    ok_ = false;
  }

  napi_value Undefined() {
    napi_value value = nullptr;
    if (api.napi_get_undefined(env_, &value) != napi_ok) Fail("cannot make undefined");
    return value;
  }

  napi_value Number(double number) {
    napi_value value = nullptr;
    if (ok_ && api.napi_create_double(env_, number, &value) != napi_ok)
      Fail("cannot make a Number");
    return value;
  }

  napi_value Boolean(bool flag) {
    napi_value value = nullptr;
    if (ok_ && api.napi_get_boolean(env_, flag, &value) != napi_ok) Fail("cannot make a boolean");
    return value;
  }

  // The simulator, or null with an Error thrown when none is open.
  const Simulator* Sim() {
    // A failed argument read also ends here, so a null result covers both cases, and the caller
    // just returns with the exception already pending. Argument errors win over "not open" because
    // the arguments are read first.
    if (!ok_) return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_open) {
      Fail("the simulator is not open");
      return nullptr;
    }
    // The lock is dropped on return, so a simulator call that blocks does not hold up other
    // threads asking for the simulator.
    return &g_sim;
  }

 private:
  static constexpr size_t kMaxArgs = 8;
  napi_env env_;
  napi_value args_[kMaxArgs] = {};
  size_t count_ = 0;
  bool ok_ = true;
};

// open(absolutePath): opens the simulator; again with the same path, nothing.
napi_value Open(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const std::string path = call.String(0);
  if (!call.ok()) return nullptr;
  // Held through the whole load, so two threads opening at once cannot both install a simulator:
  // the second one waits and then finds g_open set.
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_open) {
    // Compares the text only. Another spelling of the same file's path counts as another
    // simulator.
    if (path != g_path) {
      call.Fail(("another simulator is open already: " + g_path).c_str());
      return nullptr;
    }
    return call.Undefined();
  }
  std::string error;
  void* module = OpenByPath(path, error);
  if (module == nullptr) {
    call.Fail(("cannot load the simulator " + path + ": " + error).c_str());
    return nullptr;
  }
  // Collected in a local first and copied to g_sim only when complete, so a library lacking one
  // export leaves the module unopened, and Open can be tried again with another path.
  Simulator sim;
  std::string missing;
  Resolve(module, "SimReset", sim.reset, missing);
  Resolve(module, "SimSetResult", sim.set_result, missing);
  Resolve(module, "SimCallCount", sim.call_count, missing);
  Resolve(module, "SimInitGuid", sim.init_guid, missing);
  Resolve(module, "SimInitGuidCount", sim.init_guid_count, missing);
  Resolve(module, "SimCallbackState", sim.callback_state, missing);
  Resolve(module, "SimFireStatusOn", sim.fire_status_on, missing);
  Resolve(module, "SimFireEffectOn", sim.fire_effect_on, missing);
  Resolve(module, "SimFireNullEffect", sim.fire_null_effect, missing);
  Resolve(module, "SimPlayStart", sim.play_start, missing);
  Resolve(module, "SimPlayStop", sim.play_stop, missing);
  Resolve(module, "SimPlayState", sim.play_state, missing);
  Resolve(module, "SimShowStart", sim.show_start, missing);
  Resolve(module, "SimShowStop", sim.show_stop, missing);
  if (!missing.empty()) {
    // Stays loaded: it may be the library the addon uses.
    call.Fail((path + " has no " + missing + ": it is not the broadcast simulator").c_str());
    return nullptr;
  }
  g_sim = sim;
  g_path = path;
  g_open = true;
  return call.Undefined();
}

napi_value Reset(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  sim->reset();
  return call.Undefined();
}

// setResult(fn, result)
napi_value SetResult(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const uint32_t fn = call.Uint32(0);
  const uint32_t result = call.Uint32(1);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  sim->set_result(fn, result);
  return call.Undefined();
}

// callCount(fn)
napi_value CallCount(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const uint32_t fn = call.Uint32(0);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  // JavaScript Numbers are doubles, so the 64-bit count is exact up to 2^53.
  return call.Number(static_cast<double>(sim->call_count(fn)));
}

// initGuids(): the 16 bytes each Init received, as 32 hex digits each.
napi_value InitGuids(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  const uint32_t count = sim->init_guid_count();
  napi_value list = nullptr;
  // The length is fixed before the loop. If the loop ends early, the array keeps that length and
  // its remaining elements stay unset.
  if (api.napi_create_array_with_length(env, count, &list) != napi_ok) {
    call.Fail("cannot make an array");
    return nullptr;
  }
  for (uint32_t index = 0; index < count; ++index) {
    uint8_t bytes[16] = {};
    if (sim->init_guid(index, bytes) == 0) break;  // a reset meanwhile
    char hex[33];
    // Each step writes two digits and a null, and the next step overwrites that null. The last
    // one, i = 15, writes at 30 to 32, just filling the 33 bytes. The byte 0x0A gives "0a".
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    napi_value text = nullptr;
    if (api.napi_create_string_utf8(env, hex, 32, &text) != napi_ok ||
        api.napi_set_element(env, list, index, text) != napi_ok) {
      call.Fail("cannot fill an array");
      return nullptr;
    }
  }
  return list;
}

napi_value CallbackState(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  return call.Number(sim->callback_state());
}

// fireStatus(thread, type, low, high): the parameter's two 32-bit halves.
napi_value FireStatus(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const uint32_t thread = call.Uint32(0);
  const uint32_t type = call.Uint32(1);
  const uint32_t low = call.Uint32(2);
  const uint32_t high = call.Uint32(3);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  // Type 1 is an effect: its parameter would be read as a record's address.
  if (type == BROADCAST_EVENT_EFFECT) {
    call.TypeFail("type 1 is the effect event");
    return nullptr;
  }
  // Joins the halves, which a Number could not carry exactly as one value: high 1 and low 2 give
  // 0x100000002. The calling JavaScript thread waits here until the callback has returned. The
  // result is false for a thread number past the last.
  return call.Boolean(sim->fire_status_on(thread, type, (uint64_t{high} << 32) | low) != 0);
}

// fireEffect(thread, cl1, cl2, cl3, cl4, cl5)
napi_value FireEffect(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const uint32_t thread = call.Uint32(0);
  uint32_t colours[5];
  // Arguments 1 to 5. After a failed read the rest become 0, and Sim then returns null before they
  // are used.
  for (size_t i = 0; i < 5; ++i) colours[i] = call.Uint32(1 + i);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  return call.Boolean(sim->fire_effect_on(thread, colours) != 0);
}

napi_value FireNullEffect(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  sim->fire_null_effect();
  return call.Undefined();
}

// playStart(atNs: Float64Array, fields: Uint32Array (thread, type, five
// words per event), periodNs, loop)
napi_value PlayStart(napi_env env, napi_callback_info info) {
  Call call(env, info);
  size_t times = 0;
  size_t words = 0;
  const double* at_ns = call.Array<double>(0, napi_float64_array, times);
  const uint32_t* fields = call.Array<uint32_t>(1, napi_uint32_array, words);
  const double period_ns = call.Double(2);
  const bool loop = call.Bool(3);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  // Keeps the row reads below in bounds: 3 events need exactly 21 fields. The second test keeps
  // the cast of the count to 32 bits from cutting it short.
  if (words != times * 7 || times > UINT32_MAX) {
    call.TypeFail("seven fields for each event");
    return nullptr;
  }
  std::vector<SimShowEvent> events(times);
  for (size_t i = 0; i < times; ++i) {
    // Seven fields per row: event 2 starts at field 14, with its thread in 14, its type in 15 and
    // its words in 16 to 20.
    const uint32_t* row = fields + 7 * i;
    events[i].at_ns = static_cast<int64_t>(at_ns[i]);
    events[i].thread = row[0];
    events[i].event_type = row[1];
    for (size_t w = 0; w < 5; ++w) events[i].words[w] = row[2 + w];
  }
  // The simulator copies the events, so the vector may go when this function returns. False means
  // it refused them, for instance because another playback is running or a time lies outside the
  // period.
  const uint32_t started = sim->play_start(events.data(), static_cast<uint32_t>(times),
                                           static_cast<int64_t>(period_ns), loop ? 1u : 0u);
  return call.Boolean(started != 0);
}

napi_value PlayStop(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  return call.Number(static_cast<double>(sim->play_stop()));
}

// playState(): [playing, reported]
napi_value PlayState(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  uint64_t reported = 0;
  const bool playing = sim->play_state(&reported) != 0;
  napi_value pair = nullptr;
  // If making either value fails, it comes back null and storing it fails as well. The Fail below
  // then adds nothing, as the first exception is already pending.
  if (api.napi_create_array_with_length(env, 2, &pair) != napi_ok ||
      api.napi_set_element(env, pair, 0, call.Boolean(playing)) != napi_ok ||
      api.napi_set_element(env, pair, 1, call.Number(static_cast<double>(reported))) != napi_ok) {
    call.Fail("cannot make an array");
    return nullptr;
  }
  return pair;
}

// showStart(eventsPerSecond): the built-in show.
napi_value ShowStart(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const uint32_t rate = call.Uint32(0);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  return call.Boolean(sim->show_start(rate) != 0);
}

napi_value ShowStop(napi_env env, napi_callback_info info) {
  Call call(env, info);
  const Simulator* sim = call.Sim();
  if (sim == nullptr) return nullptr;
  return call.Number(static_cast<double>(sim->show_stop()));
}

struct Function {
  const char* name;
  napi_callback callback;
};

// The JavaScript names and their callbacks. Register exports each entry, so a new control function
// needs only a line here besides its code.
constexpr Function kFunctions[] = {
    {"open", Open},
    {"reset", Reset},
    {"setResult", SetResult},
    {"callCount", CallCount},
    {"initGuids", InitGuids},
    {"callbackState", CallbackState},
    {"fireStatus", FireStatus},
    {"fireEffect", FireEffect},
    {"fireNullEffect", FireNullEffect},
    {"playStart", PlayStart},
    {"playStop", PlayStop},
    {"playState", PlayState},
    {"showStart", ShowStart},
    {"showStop", ShowStop},
};

napi_value Register(napi_env env, napi_value exports) {
  // Without Node-API there is nothing to throw with; the exports stay empty.
  if (!ResolveHost()) return exports;
  for (const Function& function : kFunctions) {
    napi_value value = nullptr;
    if (api.napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.callback, nullptr,
                                 &value) != napi_ok ||
        api.napi_set_named_property(env, exports, function.name, value) != napi_ok) {
      api.napi_throw_error(env, nullptr,
                           "broadcast-simulator-control: cannot set up its functions");
      return nullptr;
    }
  }
  // Exported so that JavaScript can check thread numbers against the same limit as the simulator:
  // valid ones run from 0 to threadCount - 1.
  napi_value threads = nullptr;
  if (api.napi_create_uint32(env, SIM_THREAD_COUNT, &threads) != napi_ok ||
      api.napi_set_named_property(env, exports, "threadCount", threads) != napi_ok) {
    api.napi_throw_error(env, nullptr, "broadcast-simulator-control: cannot set up its functions");
    return nullptr;
  }
  return exports;
}

}  // namespace

extern "C" {

// Node finds this entry point by its exact name, hence the C linkage and the export. It runs once
// for each environment that loads the module, so the setup behind it must bear repeating.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return Register(env, exports);
}

// Also looked up by name: tells the host which Node-API version this module was built for.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
  return NAPI_VERSION;
}

}  // extern "C"
