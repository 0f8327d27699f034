// A library under the vendor's name whose four functions return 0 at once:
// beside it, what a call through the addon's native export adds is not lost
// in the simulator's own bookkeeping.
#include "broadcast_api.h"

#define STUB_EXPORT __attribute__((visibility("default")))

extern "C" {

STUB_EXPORT uint32_t BROADCAST_CALL Init(BroadcastGuid) {
  return 0;
}

STUB_EXPORT uint32_t BROADCAST_CALL UnInit(void) {
  return 0;
}

STUB_EXPORT uint32_t BROADCAST_CALL RegisterEventNotification(BroadcastEventCallbackFn) {
  return 0;
}

STUB_EXPORT uint32_t BROADCAST_CALL UnRegisterEventNotification(void) {
  return 0;
}

}  // extern "C"
