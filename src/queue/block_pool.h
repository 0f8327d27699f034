// The memory of a queue: blocks of records, chained by each producing
// thread, and the pool that keeps the full-size blocks the consumer has read
// for the producers' next ones. A thread's first block is small and each
// next one larger, so that a thread that reports a few events and ends
// costs little; a long burst runs on full-size blocks that go round through
// the pool, which keeps what recent bursts needed and gives it back as the
// queue stands idle (docs/event-queue.md).
#ifndef BROADCAST_QUEUE_BLOCK_POOL_H_
#define BROADCAST_QUEUE_BLOCK_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"

namespace broadcast {

// A block's size in bytes, header included: a thread's first block, each
// next one four times its predecessor, up to the full size, which alone is
// pooled.
inline constexpr uint32_t kFirstBlockBytes = 256;
inline constexpr uint32_t kFullBlockBytes = 32768;

// A block's header; its words (records of event_record.h) follow it.
struct Block {
  static constexpr uint32_t kHeaderBytes = 16;
  explicit Block(uint32_t bytes) : capacity((bytes - kHeaderBytes) / 4) {}

  std::atomic<Block*> next{nullptr};
  // Words of records it has room for.
  const uint32_t capacity;

  uint32_t* words() { return reinterpret_cast<uint32_t*>(this + 1); }
  bool full_size() const { return capacity == (kFullBlockBytes - kHeaderBytes) / 4; }
  uint32_t bytes() const { return capacity * 4 + kHeaderBytes; }
};
static_assert(sizeof(Block) == Block::kHeaderBytes && alignof(Block) <= 8);

// The size of the block after one of `bytes`.
constexpr uint32_t NextBlockBytes(uint32_t bytes) {
  return bytes >= kFullBlockBytes / 4 ? kFullBlockBytes : bytes * 4;
}

// Any thread: a block of `bytes` (a size of the sequence above) from malloc,
// null when memory ran out; and back. Defined in block_allocation.cc, or in
// the test build by block_allocation_testing.cc, which counts them and can
// be told to fail.
Block* AllocateBlock(uint32_t bytes) noexcept;
void FreeBlock(Block* block) noexcept;

// Test build only (block_allocation_testing.cc), process-wide: the blocks
// allocated and not yet freed; and the next `count` allocations fail (0
// disarms), answering how many of the failures asked for before were still
// to come.
int64_t LiveBlocksForTest() noexcept;
int64_t FailBlockAllocationsForTest(int64_t count) noexcept;

// One queue's full-size blocks kept for reuse, and the mark that says how
// many to keep: at least kFloor, while a burst is under way as many as it
// has had out at once, and after it what recent bursts needed, decaying as
// the queue stands idle. Any thread, but for the consumer's calls.
class BlockPool {
 public:
  // Kept however long the queue idles (128 KiB), and at most (32 MiB): a
  // longer burst takes the rest from malloc and gives it back as delivered.
  static constexpr size_t kFloor = 4;
  static constexpr size_t kCeiling = 1024;
  // Each this long of idleness, the mark falls to a quarter, not below the
  // floor: from the ceiling to the floor in about 4 s.
  static constexpr uint64_t kDecayMilliseconds = 1000;

  // With `prefilled` blocks written to at once, so that the first events of
  // a queue find memory that is already mapped and in the cache; the mark
  // starts there.
  explicit BlockPool(size_t prefilled) noexcept;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() { Close(); }

  // A full-size block, pooled (no malloc, and no lock when the pool is
  // empty) or, with `allocate`, from malloc; null when there is none.
  Block* Take(bool allocate) noexcept;
  // A full-size block is kept while open and under the mark; any other
  // block is freed. Null is ignored.
  void GiveBack(Block* block) noexcept;

  // Consumer thread, as the queue turns idle at `now_ms`: the mark takes in
  // the burst's peak, and what is kept beyond it goes.
  void NoteIdle(uint64_t now_ms) noexcept;
  // Consumer thread, while the queue stays idle: each kDecayMilliseconds
  // since it turned idle or last decayed, the mark falls, and what is kept
  // beyond it goes. Whether more is to go later.
  bool Decay(uint64_t now_ms) noexcept;
  // Consumer thread: the mark down to the floor, and what is kept beyond
  // it goes.
  void GiveBackToFloor() noexcept {
    mark_.store(kFloor, std::memory_order_relaxed);
    Trim(kFloor);
  }
  // Whether more than the floor is kept or allowed (a look without the
  // lock).
  bool AboveFloor() const noexcept {
    return mark_.load(std::memory_order_relaxed) > kFloor ||
           count_.load(std::memory_order_relaxed) > kFloor;
  }

  // Frees what is kept; from now on every block given back is freed.
  void Close() noexcept;
  // Blocks kept now, and the mark (looks without the lock).
  size_t size() const noexcept { return count_.load(std::memory_order_relaxed); }
  size_t mark() const noexcept { return mark_.load(std::memory_order_relaxed); }

 private:
  static void FreeChain(Block* block) noexcept;
  // Frees what is kept beyond `keep`.
  void Trim(size_t keep) noexcept;
  void CountTaken() noexcept;

  SpinLock lock_;
  Block* blocks_ BROADCAST_GUARDED_BY(lock_) = nullptr;
  bool open_ BROADCAST_GUARDED_BY(lock_) = true;
  // The list's length, written under the lock.
  std::atomic<size_t> count_{0};
  // Atomics, any thread, touched once per full-size block: the blocks out
  // (taken and not given back), the most out at once since the queue last
  // turned idle, and the mark, written by the consumer.
  std::atomic<size_t> out_{0};
  std::atomic<size_t> peak_{0};
  std::atomic<size_t> mark_{kFloor};
  // Consumer thread: when the queue turned idle after a burst or the mark
  // last decayed, and the blocks out as it last turned idle.
  uint64_t quiet_since_ms_ = 0;
  size_t out_at_idle_ = 0;
};

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_BLOCK_POOL_H_
