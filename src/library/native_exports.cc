// The vendor's four functions, exported under their own names, forwarding to
// the one loaded library. No Node-API here: native programs call these
// without a JavaScript environment.
#include "broadcast_addon.h"
#include "library_loader.h"

using broadcast::CallLibrary;
using broadcast::SymbolId;

extern "C" {

BROADCAST_ADDON_API uint32_t BROADCAST_CALL Init(BroadcastGuid application_id) {
  return CallLibrary<SymbolId::kInit, BroadcastInitFn>(application_id);
}

BROADCAST_ADDON_API uint32_t BROADCAST_CALL UnInit(void) {
  return CallLibrary<SymbolId::kUnInit, BroadcastUnInitFn>();
}

BROADCAST_ADDON_API uint32_t BROADCAST_CALL
RegisterEventNotification(BroadcastEventCallbackFn callback) {
  return CallLibrary<SymbolId::kRegisterEventNotification, BroadcastRegisterEventNotificationFn>(
      callback);
}

BROADCAST_ADDON_API uint32_t BROADCAST_CALL UnRegisterEventNotification(void) {
  return CallLibrary<SymbolId::kUnRegisterEventNotification,
                     BroadcastUnRegisterEventNotificationFn>();
}

}  // extern "C"
