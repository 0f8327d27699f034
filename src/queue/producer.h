// One thread's writing end of one queue: a chain of blocks that only this
// thread fills and only the consumer empties. The queue's own business
// (event_queue.cc, and the test build's event_queue_testing.cc).
#ifndef BROADCAST_QUEUE_PRODUCER_H_
#define BROADCAST_QUEUE_PRODUCER_H_

#include <atomic>
#include <cstdint>

#include "queue/block_pool.h"
#include "queue/test_hooks.h"

namespace broadcast {

class EventQueue;

class Producer {
 public:
  // The producing thread, as it attaches.
  Producer(EventQueue* owner, Block* first)
      : queue(owner), tail(first), next_block_bytes(NextBlockBytes(first->bytes())), head(first) {}

  // The producing thread's line. Atomic: the count of records published,
  // written by the producing thread, read by the consumer.
  alignas(64) std::atomic<uint64_t> published{0};
  // Set once.
  EventQueue* const queue;
  // The producing thread only: the block written to, the words of it used,
  // and the size of the next.
  Block* tail;
  uint32_t tail_used = 0;
  uint32_t next_block_bytes;
  uint32_t allocation_skip = 0;  // events to drop before trying malloc again
  uint32_t allocation_backoff = 0;
  [[no_unique_address]] ProducerTestHooks hooks;

  // Atomics, both sides: the thread's farewell, and the two holders (the
  // thread while attached, the queue while open).
  alignas(64) std::atomic<bool> ended{false};
  std::atomic<int> holds{2};

  // Under the queue's attach lock.
  Producer* next_attached = nullptr;

  // The consumer thread only: where it reads, and its place among the
  // producers with records (the heap by the stamp of the oldest record:
  // child, sibling) or among those without (the watch list: next).
  alignas(64) Block* head;
  uint32_t head_used = 0;  // words
  uint64_t consumed = 0;
  uint64_t known = 0;  // published count last read
  uint64_t head_stamp = 0;
  uint64_t known_since = 0;  // the look that found the records up to `known`
  Producer* next = nullptr;
  Producer* child = nullptr;
  Producer* sibling = nullptr;
};

// The heap's order: the oldest head record first.
struct EarlierHead {
  bool operator()(const Producer* a, const Producer* b) const {
    return a->head_stamp < b->head_stamp;
  }
};

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_PRODUCER_H_
