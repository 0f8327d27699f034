// The vendor functions of the library the addon would load, opened the way
// the addon opens it (by file name, through the dlopen search), so that every
// part of a benchmark process talks to the one loaded instance.
#ifndef BENCH_SIM_LIBRARY_H_
#define BENCH_SIM_LIBRARY_H_

#include <dlfcn.h>

#include "broadcast_api.h"

namespace bench {

struct VendorFunctions {
  BroadcastRegisterEventNotificationFn register_callback = nullptr;
  BroadcastUnRegisterEventNotificationFn unregister_callback = nullptr;
};

// False when the library or one of the functions is missing.
inline bool OpenVendorFunctions(VendorFunctions& out) {
  void* module = dlopen("lib" BROADCAST_SIM_LIBRARY_NAME ".so", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return false;
  out.register_callback = reinterpret_cast<BroadcastRegisterEventNotificationFn>(
      dlsym(module, "RegisterEventNotification"));
  out.unregister_callback = reinterpret_cast<BroadcastUnRegisterEventNotificationFn>(
      dlsym(module, "UnRegisterEventNotification"));
  return out.register_callback != nullptr && out.unregister_callback != nullptr;
}

}  // namespace bench

#endif  // BENCH_SIM_LIBRARY_H_
