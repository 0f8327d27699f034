// The memory of a queue: fixed-size blocks of records, chained by each
// producing thread, and the pool that keeps blocks the consumer has read for
// the producers' next ones, so that a burst goes round through the pool
// rather than through malloc.
#ifndef BROADCAST_QUEUE_BLOCK_POOL_H_
#define BROADCAST_QUEUE_BLOCK_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"
#include "queue/event_record.h"

namespace broadcast {

// 32 KiB a block: a burst of a thousand events costs one block.
inline constexpr uint32_t kRecordsPerBlock = 1169;

struct Block {
  std::atomic<Block*> next{nullptr};
  EventRecord records[kRecordsPerBlock];
};
static_assert(sizeof(Block) <= 32768);

// Any thread: a block from malloc, null when memory ran out; and back.
// Defined in block_allocation.cc, or in the test build by
// block_allocation_testing.cc, which counts them and can be told to fail.
Block* AllocateBlock() noexcept;
void FreeBlock(Block* block) noexcept;

// Test build only (block_allocation_testing.cc), process-wide: the blocks
// allocated and not yet freed; and the next `count` allocations fail (0
// disarms), answering how many of the failures asked for before were still
// to come.
int64_t LiveBlocksForTest() noexcept;
int64_t FailBlockAllocationsForTest(int64_t count) noexcept;

// One queue's blocks kept for reuse. Any thread.
class BlockPool {
 public:
  // Kept at most: 1 MiB per queue, also while idle. A longer burst takes the
  // rest from malloc, and gives it back as it is delivered.
  static constexpr size_t kCapacity = 32;

  // With `prefilled` blocks written to at once, so that the first events of
  // a queue find memory that is already mapped and in the cache.
  explicit BlockPool(size_t prefilled) noexcept;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() { Close(); }

  // A pooled block, or null: no malloc, and no lock when the pool is empty.
  Block* Take() noexcept;
  // Kept while open and not full; freed otherwise. Null is ignored.
  void GiveBack(Block* block) noexcept;
  // Frees what is kept; from now on every block given back is freed.
  void Close() noexcept;
  // Blocks kept now (a look without the lock).
  size_t size() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  static void FreeChain(Block* block) noexcept;

  SpinLock lock_;
  Block* blocks_ BROADCAST_GUARDED_BY(lock_) = nullptr;
  bool open_ BROADCAST_GUARDED_BY(lock_) = true;
  // The list's length, written under the lock.
  std::atomic<size_t> count_{0};
};

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_BLOCK_POOL_H_
