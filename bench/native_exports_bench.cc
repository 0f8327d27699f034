// Times calls of the addon module's native exports (after their first call,
// which loads the library) against direct calls of the same functions of the
// library the addon loaded. Blocks of the two alternate, so that drift of a
// noisy machine hits both alike.
//
//   native_exports_bench ADDON_PATH [ROUNDS] [CALLS_PER_BLOCK]
//
// The library comes from the dlopen search (LD_LIBRARY_PATH). Prints one JSON
// object: per function, the ns per call of every round for each way.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "broadcast_api.h"
#include "broadcast_config.h"

namespace {

constexpr BroadcastGuid kGuid = {
    0x11223344u, 0x5566u, 0x7788u, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

struct Way {
  BroadcastInitFn init = nullptr;
  BroadcastUnRegisterEventNotificationFn unregister = nullptr;
};

bool Resolve(void* module, Way& way) {
  way.init = reinterpret_cast<BroadcastInitFn>(dlsym(module, "Init"));
  way.unregister = reinterpret_cast<BroadcastUnRegisterEventNotificationFn>(
      dlsym(module, "UnRegisterEventNotification"));
  return way.init != nullptr && way.unregister != nullptr;
}

uint32_t g_sink = 0;

// ns per call over one block.
template <typename Call>
double TimeBlock(uint32_t calls, Call&& call) {
  uint32_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < calls; ++i) sum += call();
  const auto stop = std::chrono::steady_clock::now();
  g_sink += sum;
  return std::chrono::duration<double, std::nano>(stop - start).count() / calls;
}

std::string List(const std::vector<double>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof(text), "%s%.3f", i == 0 ? "" : ",", values[i]);
    out += text;
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDON_PATH [ROUNDS] [CALLS_PER_BLOCK]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const auto calls = static_cast<uint32_t>(argc > 3 ? std::atol(argv[3]) : 1000000);
  void* addon = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  void* library = dlopen(BROADCAST_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  Way via_addon;
  Way direct;
  if (addon == nullptr || library == nullptr || !Resolve(addon, via_addon) ||
      !Resolve(library, direct)) {
    std::fprintf(stderr, "cannot open the addon or the library: %s\n", dlerror());
    return 1;
  }
  // The first call loads the library and resolves the function.
  if (via_addon.unregister() != 0 || via_addon.init(kGuid) != 0) {
    std::fprintf(stderr, "the addon's exports did not reach the library\n");
    return 1;
  }
  // Init records every GUID in the simulator: time it only against a library
  // that keeps nothing.
  const bool time_init = std::getenv("BENCH_TIME_INIT") != nullptr;
  std::vector<double> unregister_addon, unregister_direct, init_addon, init_direct;
  for (int round = 0; round < rounds; ++round) {
    unregister_direct.push_back(TimeBlock(calls, [&] { return direct.unregister(); }));
    unregister_addon.push_back(TimeBlock(calls, [&] { return via_addon.unregister(); }));
    if (time_init) {
      init_direct.push_back(TimeBlock(calls, [&] { return direct.init(kGuid); }));
      init_addon.push_back(TimeBlock(calls, [&] { return via_addon.init(kGuid); }));
    }
  }
  std::printf("{\"calls\":%u,\"UnRegisterEventNotification\":{\"addon\":%s,\"direct\":%s}", calls,
              List(unregister_addon).c_str(), List(unregister_direct).c_str());
  if (time_init) {
    std::printf(",\"Init\":{\"addon\":%s,\"direct\":%s}", List(init_addon).c_str(),
                List(init_direct).c_str());
  }
  std::printf(",\"sink\":%u}\n", g_sink);
  return 0;
}
