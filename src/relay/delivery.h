// The delivery: one event, taken from the channel on the JavaScript thread,
// handed to the registered callback. One event's way, step by step, with
// the thread of each: docs/relay.md.
#ifndef BROADCAST_RELAY_DELIVERY_H_
#define BROADCAST_RELAY_DELIVERY_H_

#include <node_api.h>

#include "queue/event_record.h"
#include "relay/effect_entry.h"
#include "relay/listener_slot.h"

namespace broadcast {

// What every delivery of one environment uses, kept in its instance data:
// the way its effects enter JavaScript, and the listener slot's bookkeeping
// of its deliveries. JavaScript thread of that environment only.
struct DeliveryTarget {
  EffectEntry effects;
  ListenerSlot::Deliveries deliveries;
};

// JavaScript thread of `env`, as the channel's call_js: hands a status or
// effect event to the callback `env` registered, if any, with env's
// `target`. What the callback throws stays pending for the host.
void DeliverEvent(napi_env env, const EventRecord& record, DeliveryTarget* target);

}  // namespace broadcast

#endif  // BROADCAST_RELAY_DELIVERY_H_
