// What each environment keeps of the relay, from its first registration
// until its teardown: its two thread-safe functions and the way its effects
// enter JavaScript. Made, read and finalised on its JavaScript thread only.
#ifndef BROADCAST_RELAY_INSTANCE_DATA_H_
#define BROADCAST_RELAY_INSTANCE_DATA_H_

#include <node_api.h>

#include "relay/delivery.h"
#include "relay/event_channel.h"
#include "relay/idle_timer.h"
#include "relay/release_queue.h"

namespace broadcast {

// The environment's instance data. It holds one share of each function; the
// channel keeps a pointer to the delivery target, so that a delivery does
// not look the instance data up.
struct InstanceData {
  ReleaseQueueShare release_queue;
  ChannelShare channel;
  DeliveryTarget target;
  IdleTimer idle_trim;         // gives the queue's memory back while it idles
  bool teardown_hook = false;  // the hook that releases the listener is added
};

// JavaScript thread of `env`: the instance data, if it is made.
InstanceData* FindInstanceData(napi_env env);

// JavaScript thread of `env`: the instance data, made on first need (both
// functions, the channel's delivery DeliverEvent and its idle timer), with
// the teardown hook added. A channel retired earlier is renewed first.
napi_status GetInstanceData(napi_env env, InstanceData** out);

// JavaScript thread of `env`, after a slot was poisoned: the environment's
// channel no longer holds its event loop (ChannelTsfn::DropEveryLoopHold).
void LetGoOfEventLoop(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_RELAY_INSTANCE_DATA_H_
