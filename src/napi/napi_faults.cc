// The fault shim of the test build: every function of the Node-API table
// goes through a wrapper that counts its calls and answers a planned status
// instead of calling the host.
#include "napi/napi_faults.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "napi/napi_host.h"
#include "platform/platform.h"

namespace broadcast::napi::faults {
namespace {

// The same macro list generates this enum, kNames and kWrappers, so one index means the same
// function in all of them and in g_plans, g_real and g_missing. kCount comes last and is therefore
// the table size.
enum Index : int {
#define BROADCAST_FAULTS_INDEX(name) k_##name,
  BROADCAST_NAPI_FUNCTIONS(BROADCAST_FAULTS_INDEX)
#undef BROADCAST_FAULTS_INDEX
      kCount
};

constexpr const char* kNames[] = {
#define BROADCAST_FAULTS_NAME(name) #name,
    BROADCAST_NAPI_FUNCTIONS(BROADCAST_FAULTS_NAME)
#undef BROADCAST_FAULTS_NAME
};

// Calls are numbered from 1; those in [fail_from, fail_to) fail, and call
// number hold_at (0: none) waits until it is let go.
struct Plan {
  std::atomic<uint64_t> calls{0};
  // With both bounds at 0 the range is empty, so an unarmed plan fails nothing.
  std::atomic<uint64_t> fail_from{0};
  std::atomic<uint64_t> fail_to{0};
  std::atomic<int32_t> status{napi_ok};
  std::atomic<uint64_t> hold_at{0};
};

// 0: no call waits; 1: a call is waiting; 2: it has been told to go on. The waiting call itself
// puts it back to 0.
std::atomic<uint32_t> g_held{0};

// Polls instead of blocking on a condition, and gives up after 10 s so that a test that never lets
// go does not hang. Storing 1 overwrites an earlier let-go, so a test has to see
// BroadcastFaultsHeld answer 1 before it calls BroadcastFaultsLetGo.
void Hold() {
  g_held.store(1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_held.load() == 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  g_held.store(0);
}

Plan g_plans[kCount];
// Resolve fills an entry before it hands out the matching wrapper, so a wrapper reached through
// Resolve has a host function to call.
void* g_real[kCount] = {};
bool g_missing[kCount] = {};
bool g_version_set = false;
uint32_t g_version = 0;
// Taken straight from the host, so planting an exception is neither counted nor subject to a plan.
decltype(&::napi_throw_error) g_throw_error = nullptr;

constexpr char kPlanted[] = "exception planted by the Node-API fault shim";

// Comparing the length first keeps napi_throw from matching napi_throw_error. Returns -1 for a
// name outside the table.
int Find(const char* name, size_t length) {
  for (int i = 0; i < kCount; ++i) {
    if (std::strlen(kNames[i]) == length && std::strncmp(kNames[i], name, length) == 0) return i;
  }
  return -1;
}

// Makes calls first .. first+k-1 fail: first = 5 and k = 2 give the range [5, 7), and k = 0 gives
// an empty one. Other threads may be calling meanwhile; emptying the range first means that a call
// which reads the new fail_from cannot then read the old fail_to.
void Arm(int index, uint64_t first, uint64_t k, int32_t status) {
  Plan& plan = g_plans[index];
  plan.status.store(status);
  plan.fail_to.store(0);
  plan.fail_from.store(first);
  plan.fail_to.store(first + k);
}

// The planned answer of this call, or napi_ok to pass it to the host.
napi_status Planned(int index) {
  Plan& plan = g_plans[index];
  // fetch_add returns the count before this call, so the first call is number 1 and concurrent
  // calls get distinct numbers. A held call is already counted while it waits.
  const uint64_t n = plan.calls.fetch_add(1) + 1;
  if (n == plan.hold_at.load()) Hold();
  if (n >= plan.fail_from.load() && n < plan.fail_to.load()) {
    return static_cast<napi_status>(plan.status.load());
  }
  return napi_ok;
}

// A host that answers napi_pending_exception has one pending.
template <typename First, typename... Rest>
void PlantException(napi_status status, First first, Rest...) {
  // Throwing needs an environment, so for a function whose first parameter is not a napi_env this
  // compiles to nothing.
  if constexpr (std::is_same_v<First, napi_env>) {
    if (status == napi_pending_exception && g_throw_error != nullptr) {
      g_throw_error(first, nullptr, kPlanted);
    }
  }
}

// Declared only: a listed function that does not return napi_status matches no specialization and
// fails to compile.
template <int kIndex, typename Fn>
struct Wrapper;

// Takes the parameter types from the host function's own type, so Call has the same signature and
// can stand in the table. A plain function pointer carries no data, so the index is a template
// argument and each function gets its own Call.
template <int kIndex, typename... Args>
struct Wrapper<kIndex, napi_status(NAPI_CDECL*)(Args...)> {
  static napi_status NAPI_CDECL Call(Args... args) {
    const napi_status planned = Planned(kIndex);
    if (planned != napi_ok) {
      PlantException(planned, args...);
      return planned;
    }
    using Real = napi_status(NAPI_CDECL*)(Args...);
    return reinterpret_cast<Real>(g_real[kIndex])(args...);
  }
};

// Replaces the general wrapper because a planned version has to be written to `result`. The call
// is still counted, and a planned failure wins over a planned version.
napi_status NAPI_CDECL GetVersion(napi_env env, uint32_t* result) {
  const napi_status planned = Planned(k_napi_get_version);
  if (planned != napi_ok) return planned;
  if (g_version_set) {
    *result = g_version;
    return napi_ok;
  }
  return reinterpret_cast<decltype(&::napi_get_version)>(g_real[k_napi_get_version])(env, result);
}

// In Index order. The napi_get_version entry only keeps the positions aligned, as Resolve hands
// out GetVersion for it.
void* const kWrappers[] = {
#define BROADCAST_FAULTS_WRAPPER(name) \
  reinterpret_cast<void*>(&Wrapper<k_##name, decltype(&::name)>::Call),
    BROADCAST_NAPI_FUNCTIONS(BROADCAST_FAULTS_WRAPPER)
#undef BROADCAST_FAULTS_WRAPPER
};

// Text that does not start with a number reads as 0, and anything after the digits is ignored.
uint64_t ParseNumber(const std::string& text) {
  return std::strtoull(text.c_str(), nullptr, 10);
}

// One clause of BROADCAST_NAPI_FAULTS; a malformed one is ignored.
void ApplyClause(const std::string& clause) {
  const size_t equals = clause.find('=');
  if (equals == std::string::npos) return;
  const std::string key = clause.substr(0, equals);
  const std::string value = clause.substr(equals + 1);
  if (key == "version") {
    g_version_set = true;
    g_version = static_cast<uint32_t>(ParseNumber(value));
  } else if (key == "missing") {
    const int index = Find(value.data(), value.size());
    if (index >= 0) g_missing[index] = true;
  } else if (key == "fail") {
    // For "napi_throw:2:9:3" the fields are the name, 2, 9 and 3, so calls 2, 3 and 4 answer
    // status 9. Without the last field only call 2 does.
    std::string fields[4];
    size_t count = 0;
    size_t start = 0;
    while (count < 4) {
      const size_t colon = value.find(':', start);
      fields[count++] = value.substr(start, colon - start);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (count < 3) return;
    const int index = Find(fields[0].data(), fields[0].size());
    if (index < 0) return;
    const uint64_t k = count == 4 ? ParseNumber(fields[3]) : 1;
    // The number is used as it stands, counted from the start, whereas BroadcastFaultsFail adds
    // the calls already made.
    Arm(index, ParseNumber(fields[1]), k, static_cast<int32_t>(ParseNumber(fields[2])));
  }
}

void ReadPlan() {
  const char* plan = std::getenv("BROADCAST_NAPI_FAULTS");
  if (plan == nullptr) return;
  const std::string text(plan);
  size_t start = 0;
  // With <=, a trailing comma or an empty plan yields one last empty clause, which ApplyClause
  // drops for want of an equals sign.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    ApplyClause(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace

// The first lookup reads the plan, before any name is answered. A name outside the table goes to
// the host unwrapped, and one planned as missing gives null without asking the host.
void* Resolve(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    ReadPlan();
    g_throw_error = reinterpret_cast<decltype(&::napi_throw_error)>(
        platform::FindHostSymbol("napi_throw_error"));
  });
  const int index = Find(name, std::strlen(name));
  if (index < 0) return platform::FindHostSymbol(name);
  if (g_missing[index]) return nullptr;
  g_real[index] = platform::FindHostSymbol(name);
  if (g_real[index] == nullptr) return nullptr;
  if (index == k_napi_get_version) return reinterpret_cast<void*>(&GetVersion);
  return kWrappers[index];
}

}  // namespace broadcast::napi::faults

namespace broadcast::napi {

// The test build's resolver, in place of host_resolver.cc.
void* ResolveHostSymbol(const char* name) {
  return faults::Resolve(name);
}

}  // namespace broadcast::napi

namespace faults = broadcast::napi::faults;

extern "C" {

uint32_t BroadcastFaultsFail(const char* name, uint64_t nth, uint64_t k, int32_t status) {
  const int index = faults::Find(name, std::strlen(name));
  if (index < 0) return 0;
  // After 7 calls, nth = 1 and k = 2 make calls 8 and 9 fail.
  faults::Arm(index, faults::g_plans[index].calls.load() + nth, k, status);
  return 1;
}

uint32_t BroadcastFaultsHold(const char* name, uint64_t nth) {
  const int index = faults::Find(name, std::strlen(name));
  if (index < 0) return 0;
  faults::Plan& plan = faults::g_plans[index];
  // Zero is stored as it is: calls are numbered from 1, so it matches none.
  plan.hold_at.store(nth == 0 ? 0 : plan.calls.load() + nth);
  return 1;
}

uint32_t BroadcastFaultsHeld(void) {
  return faults::g_held.load();
}

void BroadcastFaultsLetGo(void) {
  faults::g_held.store(2);
}

uint64_t BroadcastFaultsCalls(const char* name) {
  const int index = faults::Find(name, std::strlen(name));
  return index < 0 ? UINT64_MAX : faults::g_plans[index].calls.load();
}

}  // extern "C"
