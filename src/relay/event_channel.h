// Thread-safe functions shared by counted holders, the per-environment
// instance data that owns them, and the event queue behind the channel.
#ifndef BROADCAST_EVENT_CHANNEL_H_
#define BROADCAST_EVENT_CHANNEL_H_

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "effect_factory.h"
#include "event_queue.h"
#include "spin_lock.h"

namespace broadcast {

// A thread-safe function of one environment. Every call on it is made under
// its gate, and the host's finalizer closes it under that gate, so that no
// thread calls it once the host has finalised it (older hosts free it right
// after) or answered napi_closing. The memory stays until the host, all
// holders and every thread attached to its queue are done with it.
//
// The channel's function carries no events itself: the library's threads
// write them to its EventQueue, and the function only wakes the JavaScript
// thread, which then runs one event per call and queues the next call while
// records remain (docs/event-queue.md).
class SharedTsfn final : public QueueOwner {
 public:
  enum class Kind : uint8_t { kChannel, kReleaseQueue };

  SharedTsfn(const SharedTsfn&) = delete;
  SharedTsfn& operator=(const SharedTsfn&) = delete;

  // Creates the thread-safe function, unreferenced. The channel's gate is
  // the channel slot's lock; a release queue has a gate of its own.
  static napi_status Create(napi_env env, Kind kind, SharedTsfn** out);

  SpinLock& gate() { return *gate_; }

  // With the gate held: queue `data`, never waiting. napi_closing once the
  // host has closed the function; no call is made then.
  napi_status CallWithGateHeld(void* data);
  // Takes the gate itself.
  napi_status Call(void* data);
  bool HasOtherHolderWithGateHeld() const { return shares_.load() > 1; }
  bool ClosedWithGateHeld() const { return closed_; }

  // The channel's queue of events; usable while the caller holds a share,
  // or is attached to it.
  EventQueue& queue() { return queue_; }
  static SharedTsfn* OwnerOf(EventQueue* queue) { return static_cast<SharedTsfn*>(queue->owner()); }
  // Any thread but with the gate free, after a Push that asked for it:
  // wakes the JavaScript thread, or lets the next record try again.
  void WakeConsumer() noexcept;
  // The same with the gate held. False when the host refused for a reason
  // other than the function being closed.
  bool WakeConsumerWithGateHeld() noexcept;

  // A thread attached to the queue keeps this object alive.
  void Retain() noexcept override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept override { Unref(); }

  // Referenced-channel count; JavaScript thread of env() only.
  napi_status RaiseReferenced(napi_env env);
  void LowerReferenced(napi_env env);

 private:
  friend class TsfnShare;
  SharedTsfn(napi_env env, Kind kind);
  static void OnFinalize(napi_env env, void* data, void* hint);
  static void CallJs(napi_env env, napi_value js_callback, void* context, void* data);
  // JavaScript thread: hands the next event of the queue to the callback.
  void DeliverNext(napi_env env, void* token);
  void AddShare();
  void DropShare();
  void Unref();

  napi_env env_;
  Kind kind_;
  SpinLock own_gate_;
  SpinLock* gate_;
  napi_threadsafe_function tsfn_ = nullptr;
  bool closed_ = false;  // guarded by the gate
  std::atomic<int> shares_{0};
  std::atomic<int> refs_{1};  // the host's, until it finalises
  int referenced_ = 0;
  EventQueue queue_{this};
  bool continuation_queued_ = false;  // JavaScript thread only
};

// A counted share of a SharedTsfn: the last one releases the function.
class TsfnShare {
 public:
  TsfnShare() = default;
  explicit TsfnShare(SharedTsfn* tsfn) : tsfn_(tsfn) {
    if (tsfn_) tsfn_->AddShare();
  }
  TsfnShare(TsfnShare&& other) noexcept : tsfn_(other.tsfn_) { other.tsfn_ = nullptr; }
  TsfnShare& operator=(TsfnShare&& other) noexcept;
  TsfnShare(const TsfnShare&) = delete;
  TsfnShare& operator=(const TsfnShare&) = delete;
  ~TsfnShare() { reset(); }

  // Never with the function's gate held.
  void reset();
  SharedTsfn* get() const { return tsfn_; }
  explicit operator bool() const { return tsfn_ != nullptr; }

 private:
  SharedTsfn* tsfn_ = nullptr;
};

// What each environment keeps from its first registration until teardown.
struct InstanceData {
  TsfnShare release_queue;
  TsfnShare channel;
  EffectFactory effect_factory;
  bool teardown_hook = false;  // the hook that releases the listener is added
};

// The environment's instance data, made on first need.
napi_status GetInstanceData(napi_env env, InstanceData** out);

// Runs a status or effect event on the JavaScript thread (event_relay.cc).
void DeliverUnit(napi_env env, const EventRecord& record);

}  // namespace broadcast

#endif  // BROADCAST_EVENT_CHANNEL_H_
