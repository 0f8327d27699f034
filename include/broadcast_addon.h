// For native code in the same process: the addon's module exports the
// vendor's four functions under their own names. They forward to the one
// library the addon loaded (998 if it cannot be loaded, 1168 if it lacks the
// function, otherwise the library's own result) and need no JavaScript.
#ifndef BROADCAST_ADDON_H_
#define BROADCAST_ADDON_H_

#include "broadcast_api.h"
#include "broadcast_results.h"

#if defined(BROADCAST_ADDON_BUILDING)
#if defined(_WIN32)
#define BROADCAST_ADDON_API __declspec(dllexport)
#else
#define BROADCAST_ADDON_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32)
#define BROADCAST_ADDON_API __declspec(dllimport)
#else
#define BROADCAST_ADDON_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Passes exactly the caller's 16 bytes to the library's Init.
BROADCAST_ADDON_API uint32_t BROADCAST_CALL Init(BroadcastGuid application_id);
BROADCAST_ADDON_API uint32_t BROADCAST_CALL UnInit(void);
// The address goes to the library unchanged (null included); events then go
// straight from the library's threads to `callback`, not through the addon.
BROADCAST_ADDON_API uint32_t BROADCAST_CALL
RegisterEventNotification(BroadcastEventCallbackFn callback);
BROADCAST_ADDON_API uint32_t BROADCAST_CALL UnRegisterEventNotification(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BROADCAST_ADDON_H_
