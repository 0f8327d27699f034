// The event channel: the transport of one environment's events, its queue
// and the thread-safe function that wakes the environment's JavaScript
// thread for them. How it fits in: docs/relay.md.
#ifndef BROADCAST_RELAY_EVENT_CHANNEL_H_
#define BROADCAST_RELAY_EVENT_CHANNEL_H_

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <new>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"
#include "queue/event_queue.h"
#include "relay/gated_tsfn.h"

namespace broadcast {

// What the environment keeps for its deliveries (delivery.h), handed to
// each.
struct DeliveryTarget;

// A transport, as node-addon-api's TypedThreadSafeFunction<Context, Data,
// CallJs> is: the function carries no events itself. The library's threads
// write them to its EventQueue, and the function only wakes the JavaScript
// thread, which then takes one event per call and queues the next call while
// records remain. What becomes of an event is the business of the delivery
// its maker gives it (Create), a template argument as CallJs is there. Its
// gate is the channel slot's lock, which its maker hands in.
class ChannelTsfn final : public GatedTsfn, public QueueOwner {
 public:
  // What call_js hands on: an event, to its delivery, with what the
  // environment keeps for its deliveries (DeliveryTarget); and a function
  // retired while taking one (retired()), to whom renews the environment's
  // channel. JavaScript thread of `env`.
  using Deliver = void (*)(napi_env env, const EventRecord& record, DeliveryTarget* target);
  using Retired = void (*)(napi_env env);
  // The queue turned idle keeping more memory than its floor: whom to ask
  // for a timer that gives it back (EventQueue::TrimWhileIdle).
  using Idle = void (*)(napi_env env);

  // JavaScript thread of `env`: creates the channel, unreferenced, with
  // `gate` as its gate and `target` (which outlives every call_js with an
  // environment) handed to every delivery. On success the caller takes its
  // first share.
  template <Deliver kDeliver, Retired kRetired, Idle kIdle>
  static napi_status Create(napi_env env, SpinLock* gate, DeliveryTarget* target,
                            ChannelTsfn** out) {
    std::unique_ptr<ChannelTsfn> tsfn(new (std::nothrow) ChannelTsfn(env, gate, target));
    if (!tsfn) return napi_generic_failure;
    return Start(std::move(tsfn), "BroadcastEventChannel", CallJs<kDeliver, kRetired, kIdle>, out);
  }

  // Any thread that holds a share or is attached to it: the queue of events.
  EventQueue& queue() { return queue_; }
  // Any thread, with the gate free, after a Push that asked for it: wakes
  // the JavaScript thread, or lets the next record try again.
  void WakeConsumer() noexcept override;
  // The same with the gate held. False when the host refused for a reason
  // other than the function being closed.
  bool WakeConsumerWithGateHeld() noexcept BROADCAST_REQUIRES(*gate_);

  // Any thread: a thread attached to the queue keeps the channel alive.
  void Retain() noexcept override { GatedTsfn::Retain(); }
  void Release() noexcept override { GatedTsfn::Release(); }

  // JavaScript thread of the function's environment: the count of channels
  // that hold its event loop. The function is referenced while it is above
  // zero. DropLoopHold answers false when the host refused to unreference
  // it: the function is retired then (below), and the caller renews the
  // environment's channel.
  napi_status AddLoopHold(napi_env env);
  bool DropLoopHold(napi_env env);
  // JavaScript thread of the function's environment, never with the gate
  // held: lets go of the loop at once, whatever the count. Once a slot is
  // poisoned nothing can be delivered again, and a process must not be kept
  // from ending by a host failure it never caused.
  void DropEveryLoopHold(napi_env env);
  // JavaScript thread of the function's environment: whether the function
  // was retired because the host refused to unreference it. A retired
  // function is closed (aborted), which ends its hold on the loop as the
  // refused call would have; it never runs again, and the environment needs
  // a new channel for its later registrations.
  bool retired() const { return retired_; }

 private:
  // kIdleKeeping: idle, the queue keeping more memory than its floor;
  // kEventThenIdle: the same, with the batch's last event to deliver.
  enum class Next : uint8_t { kNone, kEvent, kRetired, kIdleKeeping, kEventThenIdle };

  ChannelTsfn(napi_env env, SpinLock* gate, DeliveryTarget* target)
      : GatedTsfn(env, gate), target_(target) {}
  // Without env the host is handing back calls it will never run; they own
  // nothing, and it may hold its own lock then, so none is taken here. The
  // queue's records are freed when the function is finalised.
  template <Deliver kDeliver, Retired kRetired, Idle kIdle>
  static void CallJs(napi_env env, napi_value, void* context, void* token) {
    if (env == nullptr) return;
    auto* self = static_cast<ChannelTsfn*>(context);
    EventRecord record{};
    switch (self->TakeNext(env, token, &record)) {
      case Next::kEventThenIdle:
        kIdle(env);
        kDeliver(env, record, self->target_);
        break;
      case Next::kEvent:
        kDeliver(env, record, self->target_);
        break;
      case Next::kRetired:
        kRetired(env);
        break;
      case Next::kIdleKeeping:
        kIdle(env);
        break;
      case Next::kNone:
        break;
    }
  }
  // JavaScript thread: the next event of the queue, the next call queued
  // first while more are known.
  Next TakeNext(napi_env env, void* token, EventRecord* record);
  // JavaScript thread, inside call_js: Call without the gate (see there).
  napi_status CallFromCallJs(void* data);
  void RetireWithGateHeld() BROADCAST_REQUIRES(*gate_);
  // The queue takes no record from now on.
  void OnHostFinalized() override;

  // Set once, before the function is shared.
  DeliveryTarget* const target_;

  // JavaScript thread of env_ only.
  int loop_holds_ = 0;
  bool continuation_queued_ = false;
  bool retired_ = false;

  // Synchronised on its own (docs/event-queue.md).
  EventQueue queue_{this};
};

using ChannelShare = TsfnShare<ChannelTsfn>;

}  // namespace broadcast

#endif  // BROADCAST_RELAY_EVENT_CHANNEL_H_
