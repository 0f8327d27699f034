// The process warning, once per environment, that the library's events were
// dropped because memory ran out.
#ifndef BROADCAST_DROP_WARNING_H_
#define BROADCAST_DROP_WARNING_H_

#include <node_api.h>

#include <cstdint>

namespace broadcast {

// JavaScript thread of `env`: process.emitWarning, with the code
// LIGHTING_BROADCAST_DROPPED, saying that `count` events
// were dropped so far. Whatever fails or throws on the way is dropped too:
// the warning is no reason to disturb the application.
void WarnOfDroppedEvents(napi_env env, uint64_t count);

}  // namespace broadcast

#endif  // BROADCAST_DROP_WARNING_H_
