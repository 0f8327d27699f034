// The queue's test-only questions and hooks: built into the test build's
// queue alone (broadcast_queue_testing), with the hooks that
// BROADCAST_QUEUE_TEST_HOOKS compiles in.
#include "queue/event_queue.h"
#include "queue/producer.h"

namespace broadcast {

size_t EventQueue::ProducerCountForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  // The loop walks watch_ alone, so a producer still in the heap would be missed without this.
  WatchAll();
  size_t count = 0;
  for (Producer** link = &watch_; Producer* producer = *link;) {
    const bool ended = producer->ended.load(std::memory_order_acquire);
    // The order of the two reads matters: after its farewell a thread publishes no more, so the
    // count read next is final. Read the other way round, a last record could slip in between.
    if (ended && producer->published.load(std::memory_order_acquire) == producer->consumed) {
      Reclaim(link);
      // The link stays put: Reclaim takes the producer out through it, so it already leads to the
      // next one.
      continue;
    }
    ++count;
    link = &producer->next;
  }
  return count;
}

uint64_t EventQueue::PendingForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  WatchAll();
  uint64_t pending = 0;
  for (const Producer* producer = watch_; producer != nullptr; producer = producer->next) {
    // Counts records no look has found yet: 5 published and 2 consumed add 3, whatever `known`
    // says.
    pending += producer->published.load(std::memory_order_acquire) - producer->consumed;
  }
  return pending;
}

uint64_t EventQueue::VisitsForTest() const noexcept {
  return hooks_.visits;
}

size_t EventQueue::PooledBlocksForTest() const noexcept {
  return pool_.size();
}

size_t EventQueue::PoolMarkForTest() const noexcept {
  return pool_.mark();
}

bool EventQueue::StampingForTest() const noexcept {
  return stamping_.load(std::memory_order_relaxed);
}

void EventQueue::SkewStampsForTest(Producer* producer, int64_t skew) noexcept {
  // A negative skew wraps: -1 becomes 2^64 - 1, and adding that to an unsigned 64-bit stamp takes
  // 1 off.
  producer->hooks.skew = static_cast<uint64_t>(skew);
}

void EventQueue::SetLookHookForTest(LookHook hook, void* arg) noexcept {
  hooks_.look = hook;
  hooks_.look_arg = arg;
}

}  // namespace broadcast
