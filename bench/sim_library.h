// The two vendor functions the benchmark relays hand their callback to, from
// the simulator opened the way the addon opens its library
// (simulator_library.h), so that every part of a benchmark process talks to
// the one loaded instance.
#ifndef BENCH_SIM_LIBRARY_H_
#define BENCH_SIM_LIBRARY_H_

#include <string>

#include "broadcast_api.h"
#include "simulator_library.h"

namespace bench {

struct VendorFunctions {
  BroadcastRegisterEventNotificationFn register_callback = nullptr;
  BroadcastUnRegisterEventNotificationFn unregister_callback = nullptr;

  void Resolve(broadcast_sim::Exports& exports) {
    exports("RegisterEventNotification", register_callback)("UnRegisterEventNotification",
                                                            unregister_callback);
  }
};

// False when the library or one of the functions is missing.
inline bool OpenVendorFunctions(VendorFunctions& out) {
  std::string error;
  const VendorFunctions* found = broadcast_sim::Load<VendorFunctions>(error);
  if (found == nullptr) return false;
  out = *found;
  return true;
}

}  // namespace bench

#endif  // BENCH_SIM_LIBRARY_H_
