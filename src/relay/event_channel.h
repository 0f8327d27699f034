// The environment's two thread-safe functions (the channel and the release
// queue), their counted shares, the channel slot's handle on a channel, and
// the per-environment instance data that owns the functions. How they fit
// together: docs/relay.md.
#ifndef BROADCAST_EVENT_CHANNEL_H_
#define BROADCAST_EVENT_CHANNEL_H_

#include <node_api.h>

#include <atomic>
#include <cstdint>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"
#include "relay/effect_factory.h"
#include "relay/event_queue.h"

namespace broadcast {

// A thread-safe function of one environment, behind a gate: every call on it
// is made under the gate, and the host's finalizer closes it under that gate,
// so that no thread calls it once the host has finalised it (older hosts free
// it right after) or answered napi_closing. Counted shares keep it open: the
// last one releases it. The memory stays until the host, every share and
// every thread attached to its queue are done with it (docs/relay.md, "The
// shared thread-safe function").
//
// Two kinds per environment. The channel carries no events itself: the
// library's threads write them to its EventQueue, and the function only
// wakes the JavaScript thread, which then runs one event per call and queues
// the next call while records remain. Its gate is the channel slot's lock.
// The release queue carries references given up away from their own
// environment's thread, and has a gate of its own.
class GatedTsfn final : public QueueOwner {
 public:
  enum class Kind : uint8_t { kChannel, kReleaseQueue };
  class Share;

  GatedTsfn(const GatedTsfn&) = delete;
  GatedTsfn& operator=(const GatedTsfn&) = delete;

  // JavaScript thread of `env`: creates the thread-safe function,
  // unreferenced. On success the caller takes its first Share.
  static napi_status Create(napi_env env, Kind kind, GatedTsfn** out);

  // Any thread.
  SpinLock& gate() BROADCAST_RETURN_CAPABILITY(*gate_) { return *gate_; }
  // With the gate held, reached by another name (the channel slot's lock):
  // tells the thread-safety analysis so.
  void AssertGateHeld() const BROADCAST_ASSERT_CAPABILITY(*gate_) {}

  // Any thread, with the gate held: queue `data`, never waiting.
  // napi_closing once the host has closed the function; no call is made
  // then.
  napi_status CallWithGateHeld(void* data) BROADCAST_REQUIRES(*gate_);
  // Any thread, with the gate free: the same, taking the gate.
  napi_status Call(void* data);
  // JavaScript thread of the function's environment, inside its own call_js
  // (DeliverNext): the same without the gate (see there).
  napi_status CallFromCallJs(void* data);
  // Any thread, with the gate held: whether the function is closed.
  bool ClosedWithGateHeld() const BROADCAST_REQUIRES(*gate_) { return closed_; }
  // Any thread: whether a share other than the caller's is left. The
  // environment's own share goes only at its teardown.
  bool HasOtherShare() const { return shares_.load(std::memory_order_acquire) > 1; }

  // Any thread that holds a share or is attached to it: the channel's queue
  // of events.
  EventQueue& queue() { return queue_; }
  // Any thread: the channel that owns `queue`.
  static GatedTsfn* OwnerOf(EventQueue* queue) { return static_cast<GatedTsfn*>(queue->owner()); }
  // Any thread, with the gate free, after a Push that asked for it: wakes
  // the JavaScript thread, or lets the next record try again.
  void WakeConsumer() noexcept;
  // The same with the gate held. False when the host refused for a reason
  // other than the function being closed.
  bool WakeConsumerWithGateHeld() noexcept BROADCAST_REQUIRES(*gate_);

  // Any thread: a thread attached to the queue keeps this object alive. The
  // last Release frees it; never with the release queue's own gate held.
  void Retain() noexcept override { retains_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept override;

  // JavaScript thread of the function's environment, once, before the first
  // event: where effects are built (the instance data's, which outlives
  // every call_js with an environment).
  void SetEffectFactory(EffectFactory* effects) { effects_ = effects; }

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
  // a new channel for its later registrations (RenewChannel).
  bool retired() const { return retired_; }

 private:
  GatedTsfn(napi_env env, Kind kind);
  static void OnFinalize(napi_env env, void* data, void* hint);
  static void CallJs(napi_env env, napi_value js_callback, void* context, void* data);
  // JavaScript thread: hands the next event of the queue to the callback.
  void DeliverNext(napi_env env, void* token);
  void AddShare();
  void DropShare();
  void RetireWithGateHeld() BROADCAST_REQUIRES(*gate_);

  // Set once, before the function is shared.
  napi_env const env_;
  const Kind kind_;
  SpinLock* const gate_;  // &own_gate_, or the channel slot's lock
  napi_threadsafe_function tsfn_ = nullptr;
  SpinLock own_gate_;

  // Under the gate.
  // Released by its last share, finalised, or answered napi_closing.
  bool closed_ BROADCAST_GUARDED_BY(*gate_) = false;

  // Atomics, any thread.
  std::atomic<int> shares_{0};
  std::atomic<int> retains_{1};  // the host's until it finalises, a share's, an attached thread's

  // JavaScript thread of env_ only.
  int loop_holds_ = 0;
  bool continuation_queued_ = false;
  bool retired_ = false;
  EffectFactory* effects_ = nullptr;

  // Synchronised on its own (docs/event-queue.md).
  EventQueue queue_{this};
};

// A counted share of a GatedTsfn, which keeps it open: the last one releases
// the function. Any thread, but never with the function's gate held: giving
// the last share back takes it.
class GatedTsfn::Share {
 public:
  Share() = default;
  explicit Share(GatedTsfn* tsfn) : tsfn_(tsfn) {
    if (tsfn_) tsfn_->AddShare();
  }
  Share(Share&& other) noexcept : tsfn_(other.tsfn_) { other.tsfn_ = nullptr; }
  Share& operator=(Share&& other) noexcept;
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share() { reset(); }

  void reset();
  GatedTsfn* get() const { return tsfn_; }
  explicit operator bool() const { return tsfn_ != nullptr; }

 private:
  GatedTsfn* tsfn_ = nullptr;
};

// Handle on an environment's channel, held by the channel slot. One that
// holds the loop counts towards keeping that environment's event loop alive
// until its loop-release record has run on that environment's thread.
class EventChannel {
 public:
  // JavaScript thread of the channel's environment, after AddLoopHold when
  // `holds_loop`.
  EventChannel(GatedTsfn::Share share, bool holds_loop)
      : share_(std::move(share)), holds_loop_(holds_loop) {}
  EventChannel(EventChannel&&) noexcept = default;
  EventChannel& operator=(EventChannel&&) = delete;
  // A JavaScript thread, with the gate free: releases the loop hold if that
  // has not been done, then gives the share back.
  ~EventChannel();

  // Any thread that holds the gate or the channel.
  GatedTsfn* tsfn() const { return share_.get(); }

  // A JavaScript thread, with the gate (the channel slot's lock) held:
  // queues the loop-release record behind the events already queued, once.
  // False when that failed for a reason other than the function being
  // closed for teardown.
  bool ReleaseLoopHoldWithGateHeld();

 private:
  // Set at construction; given back by the destructor after the gate.
  GatedTsfn::Share share_;
  // Cleared under the gate, once the loop-release record is queued.
  bool holds_loop_;
};

// What each environment keeps from its first registration until teardown:
// made, read and finalised on its JavaScript thread only.
struct InstanceData {
  GatedTsfn::Share release_queue;
  GatedTsfn::Share channel;
  EffectFactory effect_factory;
  bool teardown_hook = false;  // the hook that releases the listener is added
};

// JavaScript thread of `env`: the environment's instance data, made on first
// need, with the teardown hook added.
napi_status GetInstanceData(napi_env env, InstanceData** out);

// JavaScript thread of `env`: replaces the environment's retired channel
// (GatedTsfn::retired) with a new one, in the instance data and, where it
// was stored there, in the channel slot, so that a registration that does
// not hold the loop goes on receiving events.
napi_status RenewChannel(napi_env env, InstanceData* instance);

// JavaScript thread of `env`, after a slot was poisoned: the environment's
// channel no longer holds its event loop (GatedTsfn::DropEveryLoopHold).
void LetGoOfEventLoop(napi_env env);

// JavaScript thread of `env`: hands a status or effect event to the
// registered callback, effects through `effects` where it is available
// (event_relay.cc).
void DeliverEvent(napi_env env, const EventRecord& record, EffectFactory* effects);

}  // namespace broadcast

#endif  // BROADCAST_EVENT_CHANNEL_H_
