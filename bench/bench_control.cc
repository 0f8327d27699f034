// bench_control.node: drives the simulator's benchmark runs from JavaScript
// and reads the process's malloc statistics. It opens the simulator by the
// same name and search as the addon, so both use the one loaded instance.
#include <dlfcn.h>
#include <malloc.h>
#include <node_api.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "broadcast_simulator.h"

namespace {

constexpr const char* kLibraryFile = "lib" BROADCAST_SIM_LIBRARY_NAME ".so";

struct Simulator {
  decltype(&SimBenchPrepare) prepare = nullptr;
  decltype(&SimBenchPrepareThreads) prepare_threads = nullptr;
  decltype(&SimBenchStart) start = nullptr;
  decltype(&SimBenchDone) done = nullptr;
  decltype(&SimBenchJoin) join = nullptr;
  decltype(&SimBenchCallTimes) call_times = nullptr;
  decltype(&SimBenchDurations) durations = nullptr;
  decltype(&SimBenchDurationPercentile) percentile = nullptr;
  decltype(&SimBenchNow) now = nullptr;
  BroadcastRegisterEventNotificationFn register_callback = nullptr;
  BroadcastUnRegisterEventNotificationFn unregister_callback = nullptr;
};

Simulator g_sim;
bool g_loaded = false;

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(module, name));
  return out != nullptr;
}

bool Throw(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, ("bench_control: " + message).c_str());
  return false;
}

// Only the JavaScript thread calls in, so no lock.
bool Load(napi_env env) {
  if (g_loaded) return true;
  void* module = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    return Throw(env, std::string("cannot load ") + kLibraryFile + ": " +
                          (reason != nullptr ? reason : "not found"));
  }
  Simulator found;
  if (!Resolve(module, "SimBenchPrepare", found.prepare) ||
      !Resolve(module, "SimBenchPrepareThreads", found.prepare_threads) ||
      !Resolve(module, "SimBenchStart", found.start) ||
      !Resolve(module, "SimBenchDone", found.done) ||
      !Resolve(module, "SimBenchJoin", found.join) ||
      !Resolve(module, "SimBenchCallTimes", found.call_times) ||
      !Resolve(module, "SimBenchDurations", found.durations) ||
      !Resolve(module, "SimBenchDurationPercentile", found.percentile) ||
      !Resolve(module, "SimBenchNow", found.now) ||
      !Resolve(module, "RegisterEventNotification", found.register_callback) ||
      !Resolve(module, "UnRegisterEventNotification", found.unregister_callback)) {
    return Throw(env, std::string(kLibraryFile) + " lacks the benchmark exports");
  }
  g_sim = found;
  g_loaded = true;
  return true;
}

template <size_t N>
bool Args(napi_env env, napi_callback_info info, napi_value (&argv)[N]) {
  size_t argc = N;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < N) {
    return Throw(env, "expected " + std::to_string(N) + " arguments");
  }
  return true;
}

bool Uint32Arg(napi_env env, napi_value value, uint32_t& out) {
  return napi_get_value_uint32(env, value, &out) == napi_ok || Throw(env, "expected a Number");
}

napi_value Number(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value Boolean(napi_env env, bool value) {
  napi_value result = nullptr;
  napi_get_boolean(env, value, &result);
  return result;
}

// prepare(kind, count, intervalNs[, threads]) -> whether the run was
// prepared; `threads` simulator threads (default 1) share the events.
napi_value Prepare(napi_env env, napi_callback_info info) {
  napi_value argv[4] = {};
  size_t argc = 4;
  uint32_t kind = 0;
  uint32_t count = 0;
  uint32_t interval = 0;
  uint32_t threads = 1;
  if (!Load(env)) return nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 3) {
    Throw(env, "expected 3 or 4 arguments");
    return nullptr;
  }
  if (!Uint32Arg(env, argv[0], kind) || !Uint32Arg(env, argv[1], count) ||
      !Uint32Arg(env, argv[2], interval) || (argc > 3 && !Uint32Arg(env, argv[3], threads))) {
    return nullptr;
  }
  return Boolean(env, g_sim.prepare_threads(kind, count, interval, threads) != 0);
}

napi_value Start(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  return Boolean(env, g_sim.start() != 0);
}

napi_value Done(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  return Boolean(env, g_sim.done() != 0);
}

napi_value Join(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  return Number(env, static_cast<double>(g_sim.join()));
}

napi_value Now(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  napi_value result = nullptr;
  napi_create_bigint_uint64(env, g_sim.now(), &result);
  return result;
}

// callTimes(origin: BigInt, count) -> Float64Array of each event's call time
// minus `origin`, in ns.
napi_value CallTimes(napi_env env, napi_callback_info info) {
  napi_value argv[2];
  uint64_t origin = 0;
  bool lossless = false;
  uint32_t count = 0;
  if (!Load(env) || !Args(env, info, argv) || !Uint32Arg(env, argv[1], count)) return nullptr;
  if (napi_get_value_bigint_uint64(env, argv[0], &origin, &lossless) != napi_ok) {
    Throw(env, "origin must be a BigInt");
    return nullptr;
  }
  std::vector<uint64_t> times(count);
  count = g_sim.call_times(times.data(), 0, count);
  void* data = nullptr;
  napi_value buffer = nullptr;
  napi_value array = nullptr;
  if (napi_create_arraybuffer(env, count * sizeof(double), &data, &buffer) != napi_ok ||
      napi_create_typedarray(env, napi_float64_array, count, buffer, 0, &array) != napi_ok) {
    Throw(env, "cannot make the result array");
    return nullptr;
  }
  auto* out = static_cast<double*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = static_cast<double>(static_cast<int64_t>(times[i] - origin));
  }
  return array;
}

// percentiles([fractions]) -> Array of the run's durations at those ranks, ns
napi_value Percentiles(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  uint32_t length = 0;
  napi_value result = nullptr;
  if (!Load(env) || !Args(env, info, argv)) return nullptr;
  if (napi_get_array_length(env, argv[0], &length) != napi_ok ||
      napi_create_array_with_length(env, length, &result) != napi_ok) {
    Throw(env, "expected an Array");
    return nullptr;
  }
  for (uint32_t i = 0; i < length; ++i) {
    napi_value item = nullptr;
    double fraction = 0;
    if (napi_get_element(env, argv[0], i, &item) != napi_ok ||
        napi_get_value_double(env, item, &fraction) != napi_ok ||
        napi_set_element(env, result, i,
                         Number(env, static_cast<double>(g_sim.percentile(fraction)))) != napi_ok) {
      Throw(env, "expected an Array of Numbers");
      return nullptr;
    }
  }
  return result;
}

// durationMean(fraction) -> the mean duration of the fastest `fraction` of
// the run's events, ns: finer than a percentile where calls take a few clock
// steps, and unlike a plain mean not ruled by the odd preempted event.
napi_value DurationMean(napi_env env, napi_callback_info info) {
  napi_value argv[1];
  double fraction = 1;
  if (!Load(env) || !Args(env, info, argv)) return nullptr;
  if (napi_get_value_double(env, argv[0], &fraction) != napi_ok) {
    Throw(env, "expected a Number");
    return nullptr;
  }
  std::vector<uint64_t> durations;
  constexpr uint32_t kChunk = 65536;
  for (;;) {
    const size_t have = durations.size();
    durations.resize(have + kChunk);
    const uint32_t got =
        g_sim.durations(durations.data() + have, static_cast<uint32_t>(have), kChunk);
    durations.resize(have + got);
    if (got == 0) break;
  }
  const auto kept =
      static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(durations.size()));
  if (kept == 0) return Number(env, 0);
  std::nth_element(durations.begin(), durations.begin() + (kept - 1), durations.end());
  double sum = 0;
  for (size_t i = 0; i < kept; ++i) sum += static_cast<double>(durations[i]);
  return Number(env, sum / static_cast<double>(kept));
}

// The floor of the per-event cost: a native callback that does nothing.
void BROADCAST_CALL NoopCallback(uint32_t, uintptr_t) {}

napi_value RegisterNoop(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  return Number(env, g_sim.register_callback(&NoopCallback));
}

napi_value Unregister(napi_env env, napi_callback_info) {
  if (!Load(env)) return nullptr;
  return Number(env, g_sim.unregister_callback());
}

// glibc's view of the heap, over all arenas: bytes handed out by malloc (in
// use, mmapped chunks included) and bytes the arenas hold from the system.
napi_value MallocStats(napi_env env, napi_callback_info) {
  const struct mallinfo2 info = mallinfo2();
  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "inUse",
                          Number(env, static_cast<double>(info.uordblks + info.hblkhd)));
  napi_set_named_property(env, result, "held",
                          Number(env, static_cast<double>(info.arena + info.hblkhd)));
  napi_set_named_property(env, result, "free", Number(env, static_cast<double>(info.fordblks)));
  return result;
}

napi_value MallocTrim(napi_env env, napi_callback_info) {
  return Number(env, malloc_trim(0));
}

}  // namespace

NAPI_MODULE_INIT() {
  const napi_property_descriptor properties[] = {
      {"prepare", nullptr, Prepare, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"start", nullptr, Start, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"done", nullptr, Done, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"join", nullptr, Join, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"now", nullptr, Now, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callTimes", nullptr, CallTimes, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"percentiles", nullptr, Percentiles, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"durationMean", nullptr, DurationMean, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"registerNoop", nullptr, RegisterNoop, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"unregister", nullptr, Unregister, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"mallocStats", nullptr, MallocStats, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"mallocTrim", nullptr, MallocTrim, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, sizeof(properties) / sizeof(properties[0]),
                             properties) != napi_ok) {
    return nullptr;
  }
  return exports;
}
