#include "relay/channel_slot.h"

namespace broadcast {

EventChannel::~EventChannel() {
  if (holds_loop_ && share_) {
    LockGuard<SpinLock> lock(share_.get()->gate());
    ReleaseLoopHoldWithGateHeld();
  }
  // After the gate: the last share releases the function under the gate.
  share_.reset();
}

bool EventChannel::ReleaseLoopHoldWithGateHeld() {
  if (!holds_loop_ || !share_) return true;
  holds_loop_ = false;
  ChannelTsfn* tsfn = share_.get();
  tsfn->AssertGateHeld();  // a channel's gate is the lock the caller holds
  // Once the environment has given up its own share it is being torn down,
  // and nothing is left to keep alive; a closed function belongs to an
  // environment that is going away, whose loop is not held any more.
  if (!tsfn->HasOtherShare() || tsfn->ClosedWithGateHeld()) return true;
  // A record like the events', so that it keeps its place behind them.
  Producer* producer = tsfn->queue().ProducerForThisThread();
  if (producer == nullptr) return false;
  const EventQueue::PushResult result = EventQueue::Push(producer, RecordKind::kDropLoopHold, {});
  // This thread rarely writes to the queue: it lets go at once, so that the
  // library's one thread is again the queue's only producer once the record
  // is delivered. The share keeps the function alive meanwhile.
  EventQueue::DetachThisThread();
  switch (result) {
    case EventQueue::PushResult::kQueued:
      return true;
    case EventQueue::PushResult::kQueuedWake:
      return tsfn->WakeConsumerWithGateHeld();
    case EventQueue::PushResult::kClosed:
      return true;
    case EventQueue::PushResult::kDropped:
    case EventQueue::PushResult::kDroppedWake:
    case EventQueue::PushResult::kNotAttached:
      break;
  }
  return false;
}

Producer* ChannelSlot::AttachProducer() noexcept {
  // Letting go of the previous queue may free it: not under the lock.
  EventQueue::DetachThisThread();
  LockGuard<SpinLock> lock(lock_);
  if (poisoned_ || !channel_) return nullptr;
  return channel_->tsfn()->queue().ProducerForThisThread();
}

void ChannelSlot::PublishActiveQueue() {
  EventQueue* queue = poisoned_ || !channel_ ? nullptr : &channel_->tsfn()->queue();
  active_.store(queue, std::memory_order_release);
}

SlotStatus ChannelSlot::Install(EventChannel channel) {
  return Replace(std::move(channel));
}

SlotStatus ChannelSlot::Clear() {
  return Replace(std::nullopt);
}

void ChannelSlot::Rehome(const ChannelTsfn* from, EventChannel channel) {
  std::optional<EventChannel> dropped;
  {
    LockGuard<SpinLock> lock(lock_);
    if (poisoned_ || !channel_ || channel_->tsfn() != from) return;
    dropped.emplace(std::move(*channel_));
    channel_.reset();
    channel_.emplace(std::move(channel));
    PublishActiveQueue();
  }
  // The share is given back after the lock, as in Replace.
  dropped.reset();
}

SlotStatus ChannelSlot::Replace(std::optional<EventChannel> incoming) {
  std::optional<EventChannel> dropped;
  SlotStatus status = SlotStatus::kOk;
  {
    LockGuard<SpinLock> lock(lock_);
    if (poisoned_) {
      // A refused channel is dropped like a replaced one.
      if (incoming) incoming->ReleaseLoopHoldWithGateHeld();
      status = SlotStatus::kPoisoned;
    } else {
      if (channel_) dropped.emplace(std::move(*channel_));
      channel_.reset();
      if (incoming) channel_.emplace(std::move(*incoming));
      PublishActiveQueue();
      if (dropped && !dropped->ReleaseLoopHoldWithGateHeld()) {
        poisoned_ = true;
        PublishActiveQueue();
        status = SlotStatus::kFailed;
      }
    }
  }
  // Only now, with the lock released, are the shares given back: the last
  // one releases its function, which takes this lock as its gate.
  dropped.reset();
  incoming.reset();
  return status;
}

// Made before any export can run: a constant initialiser.
constinit NoDestructor<ChannelSlot> g_channel_slot;

}  // namespace broadcast
