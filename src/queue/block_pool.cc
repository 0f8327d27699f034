/*
 * Keeps full-size blocks on a last-in, first-out list, so that a taken block is the one most
 * recently given back. Take and GiveBack move blocks over that list and count how many are out at
 * once. NoteIdle folds that peak into the mark, Decay lowers the mark over time, and both trim the
 * list to it. Memory from malloc is obtained and freed outside the spin lock, which covers only
 * list changes.
 */
#include "queue/block_pool.h"

#include <algorithm>
#include <cstring>

namespace broadcast {

BlockPool::BlockPool(size_t prefilled) noexcept {
  for (size_t i = 0; i < prefilled; ++i) {
    Block* block = AllocateBlock(kFullBlockBytes);
    if (block == nullptr) break;
    std::memset(static_cast<void*>(block->words()), 0, block->capacity * sizeof(uint32_t));
    LockGuard<SpinLock> lock(lock_);
    block->next.store(blocks_, std::memory_order_relaxed);
    blocks_ = block;
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // Eight prefilled blocks give a mark of 8; if the first allocation fails, the mark is still
  // kFloor.
  mark_.store(std::clamp(count_.load(std::memory_order_relaxed), kFloor, kCeiling),
              std::memory_order_relaxed);
}

void BlockPool::FreeChain(Block* block) noexcept {
  while (block != nullptr) {
    Block* next = block->next.load(std::memory_order_relaxed);
    FreeBlock(block);
    block = next;
  }
}

void BlockPool::CountTaken() noexcept {
  const size_t out = out_.fetch_add(1, std::memory_order_relaxed) + 1;
  // A failed exchange reloads peak, so the loop also ends once another thread has raised it to
  // this count or beyond.
  for (size_t peak = peak_.load(std::memory_order_relaxed); out > peak;) {
    if (peak_.compare_exchange_weak(peak, out, std::memory_order_relaxed)) break;
  }
}

Block* BlockPool::Take(bool allocate) noexcept {
  Block* block = nullptr;
  if (count_.load(std::memory_order_relaxed) != 0) {
    LockGuard<SpinLock> lock(lock_);
    // May be null despite the look above: another thread can take the last block before the lock
    // is held.
    block = blocks_;
    if (block != nullptr) {
      blocks_ = block->next.load(std::memory_order_relaxed);
      count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      // Chains are walked until a null link, so a taken block must not still point into the pool's
      // list.
      block->next.store(nullptr, std::memory_order_relaxed);
    }
  }
  if (block == nullptr && allocate) block = AllocateBlock(kFullBlockBytes);
  if (block != nullptr) CountTaken();
  return block;
}

void BlockPool::GiveBack(Block* block) noexcept {
  if (block == nullptr) return;
  if (block->full_size()) {
    out_.fetch_sub(1, std::memory_order_relaxed);
    // While a burst is under way, what it has had out at once comes back to
    // be taken again.
    const size_t keep = std::min(kCeiling, std::max(mark_.load(std::memory_order_relaxed),
                                                    peak_.load(std::memory_order_relaxed)));
    LockGuard<SpinLock> lock(lock_);
    const size_t count = count_.load(std::memory_order_relaxed);
    // open_ is read under the lock that Close holds to clear it, so no block joins the list after
    // Close emptied it.
    if (open_ && count < keep) {
      block->next.store(blocks_, std::memory_order_relaxed);
      blocks_ = block;
      count_.store(count + 1, std::memory_order_relaxed);
      return;
    }
  }
  FreeBlock(block);
}

void BlockPool::NoteIdle(uint64_t now_ms) noexcept {
  const size_t peak = peak_.load(std::memory_order_relaxed);
  const size_t mark = std::min(kCeiling, std::max(mark_.load(std::memory_order_relaxed), peak));
  mark_.store(mark, std::memory_order_relaxed);
  // The next burst's peak counts from what is still out (the producers'
  // tail blocks). A batch that needed no more than one new block is no
  // burst: a trickle of events does not hold the decay up.
  const size_t out = out_.load(std::memory_order_relaxed);
  peak_.store(out, std::memory_order_relaxed);
  // With 2 blocks out at the last idle, a peak of 3 leaves the clock running and a peak of 4
  // restarts it.
  if (peak > out_at_idle_ + 1 || quiet_since_ms_ == 0) quiet_since_ms_ = now_ms;
  out_at_idle_ = out;
  Trim(mark);
}

bool BlockPool::Decay(uint64_t now_ms) noexcept {
  size_t mark = mark_.load(std::memory_order_relaxed);
  if (now_ms - quiet_since_ms_ >= kDecayMilliseconds) {
    // A mark of 40 falls to 10, then to 4. One call takes one step, however long the wait was.
    mark = std::max(kFloor, mark / 4);
    mark_.store(mark, std::memory_order_relaxed);
    quiet_since_ms_ = now_ms;
  }
  Trim(mark);
  return AboveFloor();
}

void BlockPool::Trim(size_t keep) noexcept {
  if (count_.load(std::memory_order_relaxed) <= keep) return;
  Block* extra = nullptr;
  {
    LockGuard<SpinLock> lock(lock_);
    Block* last = nullptr;  // the last block kept
    Block* block = blocks_;
    for (size_t i = 0; i < keep && block != nullptr; ++i) {
      last = block;
      block = block->next.load(std::memory_order_relaxed);
    }
    extra = block;
    if (last != nullptr) {
      last->next.store(nullptr, std::memory_order_relaxed);
    } else {
      blocks_ = nullptr;
    }
    // The list may have shrunk since the look without the lock: keeping 4 of 3 leaves the count at
    // 3.
    count_.store(std::min(keep, count_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  }
  FreeChain(extra);
}

// Can be called again: the list is then empty and nothing is freed twice.
void BlockPool::Close() noexcept {
  Block* kept = nullptr;
  {
    LockGuard<SpinLock> lock(lock_);
    open_ = false;
    kept = blocks_;
    blocks_ = nullptr;
    count_.store(0, std::memory_order_relaxed);
  }
  FreeChain(kept);
}

}  // namespace broadcast
