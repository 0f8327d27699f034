// The callback the library is handed: where its events enter the relay, on
// the library's own threads.
#ifndef BROADCAST_LIBRARY_CALLBACK_H_
#define BROADCAST_LIBRARY_CALLBACK_H_

#include <cstdint>

#include "broadcast_api.h"

namespace broadcast {

// The library's threads: copies the event into the stored channel's queue,
// and wakes that channel's JavaScript thread when the queue asks for it.
// Never blocks, never throws.
void BROADCAST_CALL BroadcastEventCallback(uint32_t event_type, uintptr_t parameter) noexcept;

}  // namespace broadcast

#endif  // BROADCAST_LIBRARY_CALLBACK_H_
