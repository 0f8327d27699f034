// Bodies of the four JavaScript functions, one for each vendor function and
// named after it, and of the register and unregister extensions, which share
// theirs with RegisterEventNotification and UnRegisterEventNotification. The
// JavaScript thread of `env`.
#ifndef BROADCAST_BODIES_H_
#define BROADCAST_BODIES_H_

#include <node_api.h>

#include "napi/js_outcome.h"

namespace broadcast {

// Init(): the library's Init with the application id of the build.
Outcome InitBody(napi_env env);
// UnInit(): the registered callback goes, then the library's UnInit.
Outcome UnInitBody(napi_env env);
// RegisterEventNotification(callback): `callback` receives the events and
// holds the event loop, then the library's RegisterEventNotification.
Outcome RegisterEventNotificationBody(napi_env env, napi_callback_info info);
// UnRegisterEventNotification(): the registered callback goes, then the
// library's UnRegisterEventNotification.
Outcome UnRegisterEventNotificationBody(napi_env env);

// The extension register(callback, holdsEventLoop): the same as
// RegisterEventNotification, holding the event loop only when holdsEventLoop
// is true.
Outcome RegisterWithHoldBody(napi_env env, napi_callback_info info);

// The extension unregister(): UnRegisterEventNotification, if what is
// registered was registered by this environment (the library's result);
// otherwise nothing at all, neither the slots nor the library (null).
// Ordered with the extension register of every thread.
Outcome UnregisterOwnBody(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_BODIES_H_
