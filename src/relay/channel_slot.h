// The channel slot: the stored channel, process-wide, whose queue the
// library's threads write to, and its content, a handle on one
// environment's channel. Who takes which lock, and why: docs/relay.md.
#ifndef BROADCAST_RELAY_CHANNEL_SLOT_H_
#define BROADCAST_RELAY_CHANNEL_SLOT_H_

#include <atomic>
#include <optional>

#include "platform/no_destructor.h"
#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"
#include "queue/event_queue.h"
#include "relay/event_channel.h"
#include "relay/slot_status.h"

namespace broadcast {

// Handle on an environment's channel, held by the channel slot. One that
// holds the loop counts towards keeping that environment's event loop alive
// until its loop-release record has run on that environment's thread.
class EventChannel {
 public:
  // JavaScript thread of the channel's environment, after AddLoopHold when
  // `holds_loop`.
  EventChannel(ChannelShare share, bool holds_loop)
      : share_(std::move(share)), holds_loop_(holds_loop) {}
  EventChannel(EventChannel&&) noexcept = default;
  EventChannel& operator=(EventChannel&&) = delete;
  // A JavaScript thread, with the gate free: releases the loop hold if that
  // has not been done, then gives the share back.
  ~EventChannel();

  // Any thread that holds the gate or the channel.
  ChannelTsfn* tsfn() const { return share_.get(); }

  // A JavaScript thread, with the gate (the channel slot's lock) held:
  // queues the loop-release record behind the events already queued, once.
  // False when that failed for a reason other than the function being
  // closed for teardown.
  bool ReleaseLoopHoldWithGateHeld();

 private:
  // Set at construction; given back by the destructor after the gate.
  ChannelShare share_;
  // Cleared under the gate, once the loop-release record is queued.
  bool holds_loop_;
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

// The slot of the process, never destroyed: the library's threads may still
// report while the process exits.
extern NoDestructor<ChannelSlot> g_channel_slot;

// Any thread.
inline ChannelSlot& TheChannelSlot() {
  return *g_channel_slot;
}
// Any thread: the channel slot's lock, which is also the gate of every
// channel.
inline SpinLock& ChannelGate() {
  return g_channel_slot->lock();
}

}  // namespace broadcast

#endif  // BROADCAST_RELAY_CHANNEL_SLOT_H_
