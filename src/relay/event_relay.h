// The event relay: from the library's threads to the registered JavaScript
// callback, and the JavaScript functions that set it up and tear it down.
// One event's way, step by step, with the thread of each: docs/relay.md.
#ifndef BROADCAST_EVENT_RELAY_H_
#define BROADCAST_EVENT_RELAY_H_

#include <node_api.h>

#include "broadcast_api.h"
#include "js_outcome.h"

namespace broadcast {

// Handed to the library; runs on the library's threads.
void BROADCAST_CALL BroadcastEventCallback(uint32_t event_type, uintptr_t parameter) noexcept;

// Bodies of the JavaScript functions: the JavaScript thread of `env`.
Outcome RegisterEventNotificationBody(napi_env env, napi_callback_info info);
// The extension register(callback, holdsEventLoop): the same, holding the
// event loop only when holdsEventLoop is true.
Outcome RegisterWithHoldBody(napi_env env, napi_callback_info info);
Outcome UnRegisterEventNotificationBody(napi_env env);
Outcome UnInitBody(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_EVENT_RELAY_H_
