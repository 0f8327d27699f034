// bench_control.node: drives the simulator's benchmark runs from JavaScript
// and reads the process's malloc statistics. It opens the simulator by the
// same name and search as the addon (simulator_library.h), so both use the one
// loaded instance. Bad arguments and failed Node-API calls throw.
#include <malloc.h>
#include <napi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_bench.h"
#include "simulator_library.h"

namespace {

struct Simulator {
  decltype(&SimBenchPrepareThreads) prepare_threads = nullptr;
  decltype(&SimBenchPrepareRun) prepare_run = nullptr;
  decltype(&SimBenchLoopNanoseconds) loop_ns = nullptr;
  decltype(&SimBenchStart) start = nullptr;
  decltype(&SimBenchDone) done = nullptr;
  decltype(&SimBenchJoin) join = nullptr;
  decltype(&SimBenchCallTimes) call_times = nullptr;
  decltype(&SimBenchDurations) durations = nullptr;
  decltype(&SimBenchDurationPercentile) percentile = nullptr;
  decltype(&SimBenchNow) now = nullptr;
  BroadcastRegisterEventNotificationFn register_callback = nullptr;
  BroadcastUnRegisterEventNotificationFn unregister_callback = nullptr;

  void Resolve(broadcast_sim::Exports& exports) {
    exports("SimBenchPrepareThreads", prepare_threads)("SimBenchPrepareRun", prepare_run)(
        "SimBenchLoopNanoseconds", loop_ns)("SimBenchStart", start)(
        "SimBenchDone", done)("SimBenchJoin", join)("SimBenchCallTimes", call_times)(
        "SimBenchDurations", durations)("SimBenchDurationPercentile", percentile)(
        "SimBenchNow", now)("RegisterEventNotification", register_callback)(
        "UnRegisterEventNotification", unregister_callback);
  }
};

const Simulator& Sim(Napi::Env env) {
  std::string error;
  const Simulator* sim = broadcast_sim::Load<Simulator>(error);
  if (sim == nullptr) throw Napi::Error::New(env, "bench_control: " + error);
  return *sim;
}

[[noreturn]] void Throw(Napi::Env env, const std::string& message) {
  throw Napi::Error::New(env, "bench_control: " + message);
}

uint32_t Uint32Arg(const Napi::Value& value) {
  if (!value.IsNumber()) Throw(value.Env(), "expected a Number");
  return value.As<Napi::Number>().Uint32Value();
}

double NumberArg(const Napi::Value& value) {
  if (!value.IsNumber()) Throw(value.Env(), "expected a Number");
  return value.As<Napi::Number>().DoubleValue();
}

void ExpectArgs(const Napi::CallbackInfo& info, size_t count) {
  if (info.Length() < count) Throw(info.Env(), "expected " + std::to_string(count) + " arguments");
}

// prepare(kind, count, intervalNs[, threads]) -> whether the run was
// prepared; `threads` simulator threads (default 1) share the events.
Napi::Value Prepare(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  if (info.Length() < 3) Throw(info.Env(), "expected 3 or 4 arguments");
  const uint32_t kind = Uint32Arg(info[0]);
  const uint32_t count = Uint32Arg(info[1]);
  const uint32_t interval = Uint32Arg(info[2]);
  const uint32_t threads = info.Length() > 3 ? Uint32Arg(info[3]) : 1;
  return Napi::Boolean::New(info.Env(), sim.prepare_threads(kind, count, interval, threads) != 0);
}

// prepareRun(kind, count, intervalNs, threads, flags) -> whether the run was
// prepared (flags: sim_bench.h).
Napi::Value PrepareRun(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  ExpectArgs(info, 5);
  return Napi::Boolean::New(info.Env(), sim.prepare_run(Uint32Arg(info[0]), Uint32Arg(info[1]),
                                                        Uint32Arg(info[2]), Uint32Arg(info[3]),
                                                        Uint32Arg(info[4])) != 0);
}

// loopNs() -> of an untimed run, its threads' loop times added up, ns.
Napi::Value LoopNs(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(Sim(info.Env()).loop_ns()));
}

Napi::Value Start(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), Sim(info.Env()).start() != 0);
}

Napi::Value Done(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), Sim(info.Env()).done() != 0);
}

Napi::Value Join(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(Sim(info.Env()).join()));
}

Napi::Value Now(const Napi::CallbackInfo& info) {
  return Napi::BigInt::New(info.Env(), Sim(info.Env()).now());
}

// callTimes(origin: BigInt, count) -> Float64Array of each event's call time
// minus `origin`, in ns.
Napi::Value CallTimes(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  ExpectArgs(info, 2);
  uint32_t count = Uint32Arg(info[1]);
  if (!info[0].IsBigInt()) Throw(info.Env(), "origin must be a BigInt");
  bool lossless = false;
  const uint64_t origin = info[0].As<Napi::BigInt>().Uint64Value(&lossless);
  std::vector<uint64_t> times(count);
  count = sim.call_times(times.data(), 0, count);
  Napi::Float64Array array = Napi::Float64Array::New(info.Env(), count);
  for (uint32_t i = 0; i < count; ++i) {
    array[i] = static_cast<double>(static_cast<int64_t>(times[i] - origin));
  }
  return array;
}

// percentiles([fractions]) -> Array of the run's durations at those ranks, ns
Napi::Value Percentiles(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  ExpectArgs(info, 1);
  if (!info[0].IsArray()) Throw(info.Env(), "expected an Array");
  const Napi::Array fractions = info[0].As<Napi::Array>();
  Napi::Array result = Napi::Array::New(info.Env(), fractions.Length());
  for (uint32_t i = 0; i < fractions.Length(); ++i) {
    const double fraction = NumberArg(fractions.Get(i));
    result.Set(i, Napi::Number::New(info.Env(), static_cast<double>(sim.percentile(fraction))));
  }
  return result;
}

// durationMean(fraction) -> the mean duration of the fastest `fraction` of
// the run's events, ns: finer than a percentile where calls take a few clock
// steps, and unlike a plain mean not ruled by the odd preempted event.
Napi::Value DurationMean(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  ExpectArgs(info, 1);
  const double fraction = NumberArg(info[0]);
  std::vector<uint64_t> durations;
  constexpr uint32_t kChunk = 65536;
  for (;;) {
    const size_t have = durations.size();
    durations.resize(have + kChunk);
    const uint32_t got =
        sim.durations(durations.data() + have, static_cast<uint32_t>(have), kChunk);
    durations.resize(have + got);
    if (got == 0) break;
  }
  const auto kept =
      static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(durations.size()));
  if (kept == 0) return Napi::Number::New(info.Env(), 0);
  std::nth_element(durations.begin(), durations.begin() + (kept - 1), durations.end());
  double sum = 0;
  for (size_t i = 0; i < kept; ++i) sum += static_cast<double>(durations[i]);
  return Napi::Number::New(info.Env(), sum / static_cast<double>(kept));
}

// durationStats() -> { mean, p50, p99, p999, max } of every call of the
// finished timed run, ns: the mean of all calls, nothing left out.
Napi::Value DurationStats(const Napi::CallbackInfo& info) {
  const Simulator& sim = Sim(info.Env());
  std::vector<uint64_t> durations;
  constexpr uint32_t kChunk = 65536;
  for (;;) {
    const size_t have = durations.size();
    durations.resize(have + kChunk);
    const uint32_t got =
        sim.durations(durations.data() + have, static_cast<uint32_t>(have), kChunk);
    durations.resize(have + got);
    if (got == 0) break;
  }
  Napi::Object result = Napi::Object::New(info.Env());
  if (durations.empty()) return result;
  std::sort(durations.begin(), durations.end());
  double sum = 0;
  for (const uint64_t d : durations) sum += static_cast<double>(d);
  const auto rank = [&](double fraction) {
    auto at = static_cast<size_t>(fraction * static_cast<double>(durations.size()));
    if (static_cast<double>(at) < fraction * static_cast<double>(durations.size())) ++at;
    return static_cast<double>(durations[at == 0 ? 0 : at - 1]);
  };
  result.Set("mean", sum / static_cast<double>(durations.size()));
  result.Set("p50", rank(0.5));
  result.Set("p99", rank(0.99));
  result.Set("p999", rank(0.999));
  result.Set("max", static_cast<double>(durations.back()));
  return result;
}

// The host's own share of a delivery. hostFloorStart(count) makes a
// thread-safe function whose call_js does nothing and calls it `count` times
// from the JavaScript thread itself, as the addon's continuation does;
// hostFloorResult() -> null until all have run, then { callNs, dispatchNs }:
// ns per napi_call_threadsafe_function on this thread (the host's mutex and
// queue), and ns per unit the host ran (its handle and callback scopes
// around each call_js), from the first to the last.
struct HostFloor {
  napi_threadsafe_function tsfn = nullptr;
  uint32_t count = 0;
  uint32_t ran = 0;
  double call_ns = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
};
HostFloor g_floor;

void HostFloorCallJs(napi_env env, napi_value, void*, void*) {
  if (env == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (g_floor.ran++ == 0) g_floor.first = now;
  g_floor.last = now;
}

Napi::Value HostFloorStart(const Napi::CallbackInfo& info) {
  ExpectArgs(info, 1);
  const uint32_t count = Uint32Arg(info[0]);
  napi_env env = info.Env();
  napi_value name = nullptr;
  if (g_floor.tsfn != nullptr || count == 0 ||
      napi_create_string_utf8(env, "BenchHostFloor", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr,
                                      nullptr, HostFloorCallJs, &g_floor.tsfn) != napi_ok) {
    Throw(env, "hostFloorStart failed");
  }
  g_floor.count = count;
  g_floor.ran = 0;
  const auto before = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < count; ++i) {
    napi_call_threadsafe_function(g_floor.tsfn, nullptr, napi_tsfn_blocking);
  }
  const auto after = std::chrono::steady_clock::now();
  g_floor.call_ns = std::chrono::duration<double, std::nano>(after - before).count() / count;
  return info.Env().Undefined();
}

Napi::Value HostFloorResult(const Napi::CallbackInfo& info) {
  if (g_floor.tsfn == nullptr || g_floor.ran < g_floor.count) return info.Env().Null();
  napi_release_threadsafe_function(g_floor.tsfn, napi_tsfn_release);
  g_floor.tsfn = nullptr;
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("callNs", g_floor.call_ns);
  result.Set("dispatchNs",
             std::chrono::duration<double, std::nano>(g_floor.last - g_floor.first).count() /
                 std::max<uint32_t>(1, g_floor.count - 1));
  return result;
}

// The floor of the per-event cost: a native callback that does nothing.
void BROADCAST_CALL NoopCallback(uint32_t, uintptr_t) {}

Napi::Value RegisterNoop(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), Sim(info.Env()).register_callback(&NoopCallback));
}

Napi::Value Unregister(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), Sim(info.Env()).unregister_callback());
}

// glibc's view of the heap, over all arenas: bytes handed out by malloc (in
// use, mmapped chunks included) and bytes the arenas hold from the system.
Napi::Value MallocStats(const Napi::CallbackInfo& info) {
  const struct mallinfo2 heap = mallinfo2();
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("inUse", static_cast<double>(heap.uordblks + heap.hblkhd));
  result.Set("held", static_cast<double>(heap.arena + heap.hblkhd));
  result.Set("free", static_cast<double>(heap.fordblks));
  return result;
}

Napi::Value MallocTrim(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), malloc_trim(0));
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  const struct {
    const char* name;
    Napi::Value (*body)(const Napi::CallbackInfo&);
  } functions[] = {
      {"prepare", Prepare},
      {"prepareRun", PrepareRun},
      {"loopNs", LoopNs},
      {"durationStats", DurationStats},
      {"start", Start},
      {"done", Done},
      {"join", Join},
      {"now", Now},
      {"callTimes", CallTimes},
      {"percentiles", Percentiles},
      {"durationMean", DurationMean},
      {"registerNoop", RegisterNoop},
      {"unregister", Unregister},
      {"mallocStats", MallocStats},
      {"mallocTrim", MallocTrim},
      {"hostFloorStart", HostFloorStart},
      {"hostFloorResult", HostFloorResult},
  };
  for (const auto& function : functions) {
    exports.Set(function.name, Napi::Function::New(env, function.body, function.name));
  }
  return exports;
}

}  // namespace

NODE_API_MODULE(bench_control, Init)
