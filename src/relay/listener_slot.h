// The listener slot: the registered JavaScript callback, process-wide, and
// the scoped read through which a delivery calls it. Who takes which lock,
// and why: docs/relay.md.
#ifndef BROADCAST_RELAY_LISTENER_SLOT_H_
#define BROADCAST_RELAY_LISTENER_SLOT_H_

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/thread_annotations.h"
#include "relay/release_queue.h"
#include "relay/slot_status.h"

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
  class Reading;

  // What one environment's deliveries keep between events: the delivery
  // whose call is under way on its thread (a Reading), and its last read of the slot (while the
  // change count is still `changes`, the slot holds the same callback, and `ref`, null for none of
  // `env`'s, is still alive: a reference is only ever deleted on its own environment's thread,
  // after it was taken out of the slot). Kept by the environment (its instance data), which has one
  // JavaScript thread, rather than in thread-local storage, whose look-ups
  // in a loaded module cost a call each, several times an event.
  struct Deliveries {
    Reading* running = nullptr;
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
  bool ReleaseDeferred(napi_env env, Reading& reading);

  Mutex lock_;

  // Under the lock.
  bool poisoned_ BROADCAST_GUARDED_BY(lock_) = false;
  std::optional<RegisteredCallback> callback_ BROADCAST_GUARDED_BY(lock_);

  // Atomic: raised under the lock by every change of the callback and by
  // poisoning, read without it by a delivery as it starts and just before
  // its call.
  std::atomic<uint64_t> changes_{0};
};

// One delivery's scoped hold on the process's slot, on the JavaScript thread
// of `env`, with env's `deliveries`. Made, it reads the function of the
// callback `env` stored, without the lock while the slot is unchanged since
// env last read it; the
// lock is never held while JavaScript runs. function() is null when there
// is nothing to call: no callback, another environment's, or a delivery
// already under way on this thread. Begin() answers whether the slot is
// still unchanged (the argument is made in between, outside the lock); from
// then the call counts as running: a callback that the call replaces or
// clears (re-entering Install or Clear) takes effect at once, but is
// released only by End(), once the call has returned. End() answers false
// when that release failed: the slot is poisoned then, and the caller lets
// go of the event loop, as a failed Install or Clear does.
class ListenerSlot::Reading {
 public:
  // Reads the process's slot (TheListenerSlot).
  Reading(napi_env env, Deliveries& deliveries);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // A call that End() did not end is ended here.
  ~Reading() {
    if (running_) End();
  }

  napi_value function() const { return function_; }
  // Removed or replaced since the read, perhaps by what making the argument
  // ran, or by another thread: false, and nothing is to be called.
  bool Begin() {
    if (slot_.changes_.load(std::memory_order_acquire) != seen_) return false;
    running_ = true;
    deliveries_.running = this;
    return true;
  }
  bool End() {
    running_ = false;
    deliveries_.running = nullptr;
    return deferred_.empty() || slot_.ReleaseDeferred(env_, *this);
  }

 private:
  friend class ListenerSlot;

  ListenerSlot& slot_;
  const napi_env env_;
  Deliveries& deliveries_;
  // Valid in the host's scope whatever happens to the reference meanwhile.
  napi_value function_ = nullptr;
  uint64_t seen_ = 0;  // the change count the function goes with
  bool running_ = false;
  // What the running call replaced or cleared, released by End().
  std::vector<RegisteredCallback> deferred_;
};

// The slot of the process, never destroyed: a worker may still deliver
// while the process exits.
extern NoDestructor<ListenerSlot> g_listener_slot;

// Any thread.
inline ListenerSlot& TheListenerSlot() {
  return *g_listener_slot;
}

}  // namespace broadcast

#endif  // BROADCAST_RELAY_LISTENER_SLOT_H_
