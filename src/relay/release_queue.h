// The release queue: the thread-safe function that takes references given up
// away from their own environment's thread (a callback replaced from a
// worker, a callback abandoned on a failure path) to that thread, and
// deletes them there. How it fits in: docs/relay.md.
#ifndef BROADCAST_RELEASE_QUEUE_H_
#define BROADCAST_RELEASE_QUEUE_H_

#include <node_api.h>

#include "platform/spin_lock.h"
#include "relay/gated_tsfn.h"

namespace broadcast {

// Called from any thread that abandons a reference, so it has a gate of its
// own.
class ReleaseQueueTsfn final : public GatedTsfn {
 public:
  // JavaScript thread of `env`: creates the queue, unreferenced. On success
  // the caller takes its first share.
  static napi_status Create(napi_env env, ReleaseQueueTsfn** out);

  // Any thread, with the gate free: `ref`, a reference of the queue's
  // environment, is released on that environment's thread (or deleted at its
  // teardown).
  napi_status ReleaseLater(napi_ref ref) { return Call(ref); }

 private:
  explicit ReleaseQueueTsfn(napi_env env) : GatedTsfn(env, &own_gate_) {}
  static void CallJs(napi_env env, napi_value js_callback, void* context, void* data);

  SpinLock own_gate_;
};

using ReleaseQueueShare = TsfnShare<ReleaseQueueTsfn>;

}  // namespace broadcast

#endif  // BROADCAST_RELEASE_QUEUE_H_
