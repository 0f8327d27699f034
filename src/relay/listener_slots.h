// The two process-wide slots of the relay: the registered JavaScript callback
// and the channel that carries events to the JavaScript thread. Who takes
// which lock, and why: docs/relay.md.
#ifndef BROADCAST_LISTENER_SLOTS_H_
#define BROADCAST_LISTENER_SLOTS_H_

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/thread_annotations.h"
#include "relay/event_channel.h"
#include "relay/release_queue.h"

namespace broadcast {

// The registered callback: a reference of count 1, made in `env`, and a share
// of that environment's release queue for giving it up from elsewhere. Owned
// by the listener slot (touched under its lock) or by a delivery that
// deferred its release (its thread only).
class RegisteredCallback {
 public:
  // JavaScript thread of `env`, by RegisterEventNotification.
  RegisteredCallback(napi_env env, napi_ref ref, ReleaseQueueShare release_queue)
      : env_(env), ref_(ref), release_queue_(std::move(release_queue)) {}
  RegisteredCallback(RegisteredCallback&& other) noexcept;
  RegisteredCallback& operator=(RegisteredCallback&&) = delete;
  RegisteredCallback(const RegisteredCallback&) = delete;
  RegisteredCallback& operator=(const RegisteredCallback&) = delete;
  // Any thread: a callback still held goes through the release queue.
  ~RegisteredCallback();

  // Its owner's thread.
  napi_env env() const { return env_; }
  napi_ref ref() const { return ref_; }

  // A JavaScript thread, `caller` being its environment: releases the
  // reference, at once when `caller` is its own environment, else through
  // its release queue. Fails only on a reference call error.
  napi_status Release(napi_env caller);
  // Its own environment's JavaScript thread, while that environment is torn
  // down: deletes the reference, which the host would otherwise never free.
  void DeleteAtTeardown();

 private:
  void Abandon();

  // Set once.
  const napi_env env_;
  // Null once released; with it the share goes.
  napi_ref ref_;
  ReleaseQueueShare release_queue_;
};

// Result of a slot operation.
enum class SlotStatus { kOk, kPoisoned, kFailed };

// The registered callback, process-wide. Its lock guards only short native
// sections and is never held while JavaScript runs, so that no thread waits
// for a callback running on another: a delivery reads the function under
// the lock and calls it after releasing it, unless the slot changed in
// between. Once Install or Clear has returned on the thread that delivers
// to the old callback, that callback is never called again. On another
// thread it does not wait: a delivery already under way on the old
// callback's thread (past that check, or running) may finish, and that
// thread sees the change with its next delivery. The callback is released
// on its own thread afterwards (through the release queue, or right after
// the call on the same thread). Every method runs on a JavaScript thread
// (any environment's: workers share the slot).
class ListenerSlot {
 public:
  // A delivery under way: what its callback replaced, released once the
  // call has returned.
  struct Delivery {
    std::vector<RegisteredCallback> deferred;
  };
  // What one environment's deliveries keep between events: the delivery
  // under way on its thread, and its last read of the slot (while the change
  // count is still `changes`, the slot holds the same callback, and `ref`,
  // null for none of `env`'s, is still alive: a reference is only ever
  // deleted on its own environment's thread, after it was taken out of the
  // slot). Kept by the environment (its instance data), which has one
  // JavaScript thread, rather than in thread-local storage, whose look-ups
  // in a loaded module cost a call each, several times an event.
  struct Deliveries {
    Delivery* running = nullptr;
    bool read = false;
    uint64_t changes = 0;
    napi_ref ref = nullptr;
  };

  // JavaScript thread of `env`. Stores `callback`, then releases what was
  // there with `env`; `deliveries` are env's, null when it has none.
  SlotStatus Install(napi_env env, Deliveries* deliveries, RegisteredCallback callback);
  // JavaScript thread of `env`. Empties the slot and releases what was there
  // with `env`.
  SlotStatus Clear(napi_env env, Deliveries* deliveries);
  // JavaScript thread of `env`. Clear, but only if the slot holds a callback
  // that `env` stored (`*cleared` says whether it did); another
  // environment's callback, or none, is left as it is.
  SlotStatus ClearIfFrom(napi_env env, Deliveries* deliveries, bool* cleared);
  // JavaScript thread of `env`, as the host tears it down: takes out and
  // deletes a callback that `env` stored. A poisoned slot is left alone.
  void ReleaseAtTeardown(napi_env env);

  // JavaScript thread of `env`, with env's `deliveries`: if the slot holds a
  // callback that `env` stored, reads its function, then, with the lock released, runs
  // `prepare()` and, if that answers true and the slot has not changed
  // meanwhile, `call(function)`. A callback that re-enters Install or Clear
  // from inside `call` takes effect at once, but the callback it replaces is
  // released only once `call` has returned. False when releasing that
  // failed: the slot is poisoned then, and the caller lets go of the event
  // loop, as a failed Install or Clear does.
  template <typename Prepare, typename Call>
  bool CallListener(napi_env env, Deliveries& deliveries, Prepare&& prepare, Call&& call);

 private:
  // Install (`incoming` filled) and Clear (empty).
  SlotStatus Replace(napi_env env, Deliveries* deliveries,
                     std::optional<RegisteredCallback> incoming);
  // The function of the callback `env` stored, if any, and the change count
  // it goes with. Takes the lock only when the slot changed since env last
  // looked.
  bool ReadFunction(napi_env env, Deliveries& deliveries, napi_value* function, uint64_t* seen);
  // With the lock held: the reference of the callback `env` stored, if any.
  napi_ref ReadRefWithLockHeld(napi_env env) BROADCAST_REQUIRES(lock_);
  // With the lock held: poisons the slot for good.
  void PoisonWithLockHeld() BROADCAST_REQUIRES(lock_);
  // With the lock held: releases what Install or Clear took out.
  SlotStatus ReleaseOldWithLockHeld(napi_env env, Deliveries* deliveries,
                                    std::optional<RegisteredCallback>& old)
      BROADCAST_REQUIRES(lock_);
  // What the delivery's callback replaced or cleared, now that it returned.
  // False when that failed, and the slot is poisoned.
  bool ReleaseDeferred(napi_env env, Delivery& delivery);

  Mutex lock_;

  // Under the lock.
  bool poisoned_ BROADCAST_GUARDED_BY(lock_) = false;
  std::optional<RegisteredCallback> callback_ BROADCAST_GUARDED_BY(lock_);

  // Atomic: raised under the lock by every change of the callback and by
  // poisoning, read without it by a delivery as it starts and just before
  // its call.
  std::atomic<uint64_t> changes_{0};
};

// The stored channel, process-wide. Its lock is also the gate of every
// channel, so that a channel is never called after its environment's host
// finalised it: it is taken on the JavaScript threads by Install and Clear,
// and on the library's threads only to attach to a queue and to wake its
// consumer, once per batch of events.
class ChannelSlot {
 public:
  // A JavaScript thread. Stores `channel`, then drops what was there: its
  // loop-release record is queued under the lock, its share given back
  // after it.
  SlotStatus Install(EventChannel channel);
  // A JavaScript thread. Empties the slot and drops what was there, as
  // above.
  SlotStatus Clear();

  // Any thread, without a lock: the queue of the stored channel, or null
  // when the slot is empty or unusable. It may be replaced at any moment: it
  // is only compared with the queue a thread is attached to, which that
  // thread keeps alive; any other is reached through AttachProducer.
  EventQueue* ActiveQueue() const { return active_.load(std::memory_order_acquire); }
  // The library's threads, once per thread and channel: attaches the
  // calling thread to the stored channel's queue, under the lock. Null when
  // there is none, or it is closed, or memory ran out.
  Producer* AttachProducer() noexcept;

  // A JavaScript thread: if the stored channel is one of `from`, stores
  // `channel` in its place and drops it. Events then go to `channel`'s
  // queue.
  void Rehome(const ChannelTsfn* from, EventChannel channel);

  // Any thread: the lock, which is the channels' gate (ChannelGate).
  SpinLock& lock() BROADCAST_RETURN_CAPABILITY(lock_) { return lock_; }

 private:
  // Install (`incoming` filled) and Clear (empty).
  SlotStatus Replace(std::optional<EventChannel> incoming);
  // With the lock held, after the channel or the poisoned flag changed.
  void PublishActiveQueue() BROADCAST_REQUIRES(lock_);

  SpinLock lock_;

  // Under the lock.
  bool poisoned_ BROADCAST_GUARDED_BY(lock_) = false;
  std::optional<EventChannel> channel_ BROADCAST_GUARDED_BY(lock_);

  // Atomic: written under the lock, read without it on the library's
  // threads.
  std::atomic<EventQueue*> active_{nullptr};
};

// The two slots of the process, never destroyed: the library's threads may
// still report while the process exits.
extern NoDestructor<ListenerSlot> g_listener_slot;
extern NoDestructor<ChannelSlot> g_channel_slot;

// Any thread.
inline ListenerSlot& TheListenerSlot() {
  return *g_listener_slot;
}
inline ChannelSlot& TheChannelSlot() {
  return *g_channel_slot;
}
// Any thread: the channel slot's lock, which is also the gate of every
// channel.
inline SpinLock& ChannelGate() {
  return g_channel_slot->lock();
}

template <typename Prepare, typename Call>
bool ListenerSlot::CallListener(napi_env env, Deliveries& deliveries, Prepare&& prepare,
                                Call&& call) {
  if (deliveries.running != nullptr) return true;  // no delivery inside a delivery
  napi_value function = nullptr;
  uint64_t seen = 0;
  if (!ReadFunction(env, deliveries, &function, &seen)) return true;
  // The function value stays valid in the host's scope whatever happens to
  // the reference meanwhile.
  if (!prepare()) return true;
  // Removed or replaced while the call was prepared, perhaps by JavaScript
  // that preparing ran, or by another thread.
  if (changes_.load(std::memory_order_acquire) != seen) return true;
  // From here the call counts as running: its callback's reference, if
  // taken out meanwhile, is released on this thread after it has returned.
  Delivery delivery;
  deliveries.running = &delivery;
  call(function);
  deliveries.running = nullptr;
  return delivery.deferred.empty() || ReleaseDeferred(env, delivery);
}

}  // namespace broadcast

#endif  // BROADCAST_LISTENER_SLOTS_H_
