// The queue's test hooks: a skew added to a producer's stamps, a look at
// every producer the consumer reads, and a count of those reads. Only the
// test build's queue has them (BROADCAST_QUEUE_TEST_HOOKS, set by
// cmake/Layers.cmake on broadcast_queue_testing, as the test build's
// Node-API table is a build of its own); in the shipped queue they are empty
// and compile to nothing.
#ifndef BROADCAST_QUEUE_TEST_HOOKS_H_
#define BROADCAST_QUEUE_TEST_HOOKS_H_

#include <cstdint>

namespace broadcast {

class Producer;

// Which pass of the consumer's look read the producer: the first, or the
// second read of those found empty, once a record became visible during the
// look.
enum class LookPass { kFirst, kAgain };
using LookHook = void (*)(void* arg, const Producer* producer, LookPass pass);

#if defined(BROADCAST_QUEUE_TEST_HOOKS)
struct ProducerTestHooks {
  uint64_t skew = 0;
  uint64_t StampSkew() const { return skew; }
};

struct QueueTestHooks {
  LookHook look = nullptr;
  void* look_arg = nullptr;
  uint64_t visits = 0;

  void OnVisit() { ++visits; }
  void OnRead(const Producer* producer, LookPass pass) {
    if (look != nullptr) look(look_arg, producer, pass);
  }
};
#else
struct ProducerTestHooks {
  static constexpr uint64_t StampSkew() { return 0; }
};

struct QueueTestHooks {
  static constexpr void OnVisit() {}
  static constexpr void OnRead(const Producer*, LookPass) {}
};
#endif

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_TEST_HOOKS_H_
