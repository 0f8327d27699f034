#include "relay/listener_slot.h"

#include <memory>
#include <new>

#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

RegisteredCallback::RegisteredCallback(RegisteredCallback&& other) noexcept
    : env_(other.env_), ref_(other.ref_), release_queue_(std::move(other.release_queue_)) {
  other.ref_ = nullptr;
}

RegisteredCallback::~RegisteredCallback() {
  Abandon();
}

void RegisteredCallback::Abandon() {
  if (ref_ == nullptr) return;
  // The queue deletes the reference on its environment's thread, or at its
  // teardown. It is closed only once that environment's teardown has taken
  // its own callback out of the slot, so a callback still in the slot never
  // meets a closed queue.
  if (ReleaseQueueTsfn* queue = release_queue_.get()) queue->ReleaseLater(ref_);
  ref_ = nullptr;
  release_queue_.reset();
}

void RegisteredCallback::DeleteAtTeardown() {
  if (ref_ == nullptr) return;
  release_queue_.reset();
  napi_ref ref = ref_;
  ref_ = nullptr;
  // The count does not matter for a reference that is deleted.
  api.napi_delete_reference(env_, ref);
}

napi_status RegisteredCallback::Release(napi_env caller) {
  if (ref_ == nullptr) return napi_ok;
  if (caller != env_) {
    // A reference may only be touched with its own environment.
    Abandon();
    return napi_ok;
  }
  release_queue_.reset();
  napi_ref ref = ref_;
  ref_ = nullptr;
  uint32_t count = 0;
  napi_status status = api.napi_reference_unref(env_, ref, &count);
  if (status == napi_ok && count == 0) status = api.napi_delete_reference(env_, ref);
  return status;
}

SlotStatus ListenerSlot::ReleaseOldWithLockHeld(napi_env env, Deliveries* deliveries,
                                                std::optional<RegisteredCallback>& old) {
  if (!old) return SlotStatus::kOk;
  if (deliveries != nullptr && deliveries->running != nullptr) {
    // The delivery on this thread is still calling this function: keep it
    // until the call has returned. Without memory for that, release it now:
    // the running call holds the function value itself.
    try {
      deliveries->running->deferred_.push_back(std::move(*old));
      old.reset();
      return SlotStatus::kOk;
    } catch (const std::bad_alloc&) {
    }
  }
  const napi_status status = old->Release(env);
  old.reset();
  if (status != napi_ok) {
    PoisonWithLockHeld();
    return SlotStatus::kFailed;
  }
  return SlotStatus::kOk;
}

SlotStatus ListenerSlot::Install(napi_env env, Deliveries* deliveries,
                                 RegisteredCallback callback) {
  return Replace(env, deliveries, std::move(callback));
}

SlotStatus ListenerSlot::Clear(napi_env env, Deliveries* deliveries) {
  return Replace(env, deliveries, std::nullopt);
}

// The old callback is released under the lock, so that it is gone once
// Install or Clear returns. A refused callback is released by its
// destructor, through the release queue.
SlotStatus ListenerSlot::Replace(napi_env env, Deliveries* deliveries,
                                 std::optional<RegisteredCallback> incoming) {
  LockGuard<Mutex> lock(lock_);
  if (poisoned_) return SlotStatus::kPoisoned;
  changes_.fetch_add(1, std::memory_order_release);
  std::optional<RegisteredCallback> old;
  if (callback_) old.emplace(std::move(*callback_));
  callback_.reset();
  if (incoming) callback_.emplace(std::move(*incoming));
  return ReleaseOldWithLockHeld(env, deliveries, old);
}

SlotStatus ListenerSlot::ClearIfFrom(napi_env env, Deliveries* deliveries, bool* cleared) {
  *cleared = false;
  LockGuard<Mutex> lock(lock_);
  if (poisoned_) return SlotStatus::kPoisoned;
  // The check and the clear under one hold of the lock: a registration of
  // another thread either came first, and stays, or comes after.
  if (!callback_ || callback_->env() != env) return SlotStatus::kOk;
  *cleared = true;
  changes_.fetch_add(1, std::memory_order_release);
  std::optional<RegisteredCallback> old(std::move(*callback_));
  callback_.reset();
  return ReleaseOldWithLockHeld(env, deliveries, old);
}

void ListenerSlot::ReleaseAtTeardown(napi_env env) {
  std::optional<RegisteredCallback> old;
  {
    LockGuard<Mutex> lock(lock_);
    if (poisoned_ || !callback_ || callback_->env() != env) return;
    changes_.fetch_add(1, std::memory_order_release);
    old.emplace(std::move(*callback_));
    callback_.reset();
  }
  old->DeleteAtTeardown();
}

void ListenerSlot::PoisonWithLockHeld() {
  poisoned_ = true;
  // A delivery that read the slot before must read it again.
  changes_.fetch_add(1, std::memory_order_release);
}

napi_ref ListenerSlot::ReadRefWithLockHeld(napi_env env) {
  // A callback stored by another environment cannot be called here.
  if (poisoned_ || !callback_ || callback_->env() != env) return nullptr;
  return callback_->ref();
}

bool ListenerSlot::ReadFunction(napi_env env, Deliveries& deliveries, napi_value* function,
                                uint64_t* seen) {
  const uint64_t now = changes_.load(std::memory_order_acquire);
  if (!deliveries.read || deliveries.changes != now) {
    // Changed since env last looked, or it never did: read under the lock
    // once; the events after it, until the next change, do without.
    LockGuard<Mutex> lock(lock_);
    deliveries.read = true;
    deliveries.changes = changes_.load(std::memory_order_relaxed);
    deliveries.ref = ReadRefWithLockHeld(env);
  }
  *seen = deliveries.changes;
  return deliveries.ref != nullptr &&
         api.napi_get_reference_value(env, deliveries.ref, function) == napi_ok &&
         *function != nullptr;
}

ListenerSlot::Reading::Reading(napi_env env, Deliveries& deliveries)
    : slot_(*g_listener_slot), env_(env), deliveries_(deliveries) {
  // No delivery inside a delivery.
  if (deliveries.running != nullptr) return;
  if (!slot_.ReadFunction(env, deliveries, &function_, &seen_)) function_ = nullptr;
}

bool ListenerSlot::ReleaseDeferred(napi_env env, Reading& reading) {
  bool failed = false;
  for (RegisteredCallback& callback : reading.deferred_) {
    if (callback.Release(env) != napi_ok) failed = true;
  }
  reading.deferred_.clear();
  if (!failed) return true;
  LockGuard<Mutex> lock(lock_);
  PoisonWithLockHeld();
  return false;
}

#if defined(__MINGW32__)
// winpthreads' mutex initializer is no constant expression, so mingw's
// std::mutex cannot be constinit: the slot is made when the module loads,
// before any of its exports can run.
NoDestructor<ListenerSlot> g_listener_slot;
#else
constinit NoDestructor<ListenerSlot> g_listener_slot;
#endif

}  // namespace broadcast
