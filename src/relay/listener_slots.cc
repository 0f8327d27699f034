#include "listener_slots.h"

#include <memory>
#include <new>

#include "napi_host.h"

namespace broadcast {

using napi::api;

thread_local ListenerSlot::Delivery* ListenerSlot::t_delivery_ = nullptr;

ListenerContent::ListenerContent(ListenerContent&& other) noexcept
    : env_(other.env_), ref_(other.ref_), release_queue_(std::move(other.release_queue_)) {
  other.ref_ = nullptr;
}

ListenerContent::~ListenerContent() {
  Abandon();
}

void ListenerContent::Abandon() {
  if (ref_ == nullptr) return;
  // The queue deletes the reference on its environment's thread, or at its
  // teardown. It is closed only once that environment's teardown has taken
  // its own callback out of the slot, so content still in the slot never
  // meets a closed queue.
  if (SharedTsfn* queue = release_queue_.get()) queue->Call(ref_);
  ref_ = nullptr;
  release_queue_.reset();
}

void ListenerContent::DeleteAtTeardown() {
  if (ref_ == nullptr) return;
  release_queue_.reset();
  napi_ref ref = ref_;
  ref_ = nullptr;
  // The count does not matter for a reference that is deleted.
  api.napi_delete_reference(env_, ref);
}

napi_status ListenerContent::Release(napi_env caller) {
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

SlotStatus ListenerSlot::ReleaseOld(napi_env env, std::optional<ListenerContent>& old) {
  if (!old) return SlotStatus::kOk;
  if (InDeliveryOnThisThread()) {
    // The delivery on this thread is still calling this function: keep it
    // until the call has returned. Without memory for that, release it now:
    // the running call holds the function value itself.
    try {
      t_delivery_->deferred.push_back(std::move(*old));
      old.reset();
      return SlotStatus::kOk;
    } catch (const std::bad_alloc&) {
    }
  }
  const napi_status status = old->Release(env);
  old.reset();
  if (status != napi_ok) {
    poisoned_ = true;
    return SlotStatus::kFailed;
  }
  return SlotStatus::kOk;
}

SlotStatus ListenerSlot::Install(napi_env env, ListenerContent content) {
  std::lock_guard<std::mutex> lock(lock_);
  if (poisoned_) return SlotStatus::kPoisoned;
  changes_.fetch_add(1, std::memory_order_release);
  std::optional<ListenerContent> old(std::move(content_));
  content_.reset();
  content_.emplace(std::move(content));
  return ReleaseOld(env, old);
}

SlotStatus ListenerSlot::Clear(napi_env env) {
  std::lock_guard<std::mutex> lock(lock_);
  if (poisoned_) return SlotStatus::kPoisoned;
  changes_.fetch_add(1, std::memory_order_release);
  std::optional<ListenerContent> old(std::move(content_));
  content_.reset();
  return ReleaseOld(env, old);
}

void ListenerSlot::ReleaseAtTeardown(napi_env env) {
  std::optional<ListenerContent> old;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (poisoned_ || !content_ || content_->env() != env) return;
    changes_.fetch_add(1, std::memory_order_release);
    old.emplace(std::move(*content_));
    content_.reset();
  }
  old->DeleteAtTeardown();
}

bool ListenerSlot::ReadFunctionWithLockHeld(napi_env env, napi_value* function) {
  // A callback stored by another environment cannot be called here.
  if (poisoned_ || !content_ || content_->env() != env) return false;
  return api.napi_get_reference_value(env, content_->ref(), function) == napi_ok &&
         *function != nullptr;
}

void ListenerSlot::ReleaseDeferred(napi_env env, Delivery& delivery) {
  bool failed = false;
  for (ListenerContent& content : delivery.deferred) {
    if (content.Release(env) != napi_ok) failed = true;
  }
  delivery.deferred.clear();
  if (failed) {
    std::lock_guard<std::mutex> lock(lock_);
    poisoned_ = true;
  }
}

EventChannel::~EventChannel() {
  if (referenced_ && share_) {
    std::lock_guard<SpinLock> lock(ChannelSlotLock());
    QueueReleaseWithLockHeld();
  }
}

bool EventChannel::QueueReleaseWithLockHeld() {
  if (!referenced_ || !share_) return true;
  referenced_ = false;
  SharedTsfn* tsfn = share_.get();
  // Once the environment has given up its own share it is being torn down,
  // and nothing is left to keep alive; a closed function belongs to an
  // environment that is going away, whose loop is not held any more.
  if (!tsfn->HasOtherHolderWithGateHeld() || tsfn->ClosedWithGateHeld()) return true;
  // A record like the events', so that it keeps its place behind them.
  Producer* producer = tsfn->queue().ProducerForThisThread();
  if (producer == nullptr) return false;
  switch (EventQueue::Push(producer, RecordKind::kRelease, {})) {
    case EventQueue::PushResult::kQueued:
      return true;
    case EventQueue::PushResult::kQueuedWake:
      return tsfn->WakeConsumerWithGateHeld();
    case EventQueue::PushResult::kClosed:
      EventQueue::DetachThisThread();  // the share keeps the function alive
      return true;
    case EventQueue::PushResult::kNoMemory:
      break;
  }
  return false;
}

Producer* ChannelSlot::AttachProducer() noexcept {
  // Letting go of the previous queue may free it: not under the lock.
  EventQueue::DetachThisThread();
  std::lock_guard<SpinLock> lock(lock_);
  if (poisoned_ || !content_) return nullptr;
  return content_->tsfn()->queue().ProducerForThisThread();
}

void ChannelSlot::Publish() {
  EventQueue* queue = poisoned_ || !content_ ? nullptr : &content_->tsfn()->queue();
  active_.store(queue, std::memory_order_release);
}

SlotStatus ChannelSlot::QueueRelease(std::optional<EventChannel>& old) {
  if (old && !old->QueueReleaseWithLockHeld()) {
    poisoned_ = true;
    Publish();
    return SlotStatus::kFailed;
  }
  return SlotStatus::kOk;
}

// In each operation the dropped channel outlives the lock: its share is given
// back once the lock is released, because the last share releases the
// function, which takes this lock as its gate.
SlotStatus ChannelSlot::Install(EventChannel channel) {
  std::optional<EventChannel> dropped;
  std::lock_guard<SpinLock> lock(lock_);
  if (poisoned_) {
    dropped.emplace(std::move(channel));
    QueueRelease(dropped);
    return SlotStatus::kPoisoned;
  }
  if (content_) dropped.emplace(std::move(*content_));
  content_.reset();
  content_.emplace(std::move(channel));
  Publish();
  return QueueRelease(dropped);
}

SlotStatus ChannelSlot::Clear() {
  std::optional<EventChannel> dropped;
  std::lock_guard<SpinLock> lock(lock_);
  if (poisoned_) return SlotStatus::kPoisoned;
  if (content_) dropped.emplace(std::move(*content_));
  content_.reset();
  Publish();
  return QueueRelease(dropped);
}

#if defined(__MINGW32__)
// winpthreads' mutex initializer is no constant expression, so mingw's
// std::mutex cannot be constinit: the slots are made when the module loads,
// before any of its exports can run.
NoDestructor<ListenerSlot> g_listener_slot;
NoDestructor<ChannelSlot> g_channel_slot;
#else
constinit NoDestructor<ListenerSlot> g_listener_slot;
constinit NoDestructor<ChannelSlot> g_channel_slot;
#endif

}  // namespace broadcast
