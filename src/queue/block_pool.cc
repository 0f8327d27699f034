#include "queue/block_pool.h"

#include <cstring>

namespace broadcast {

BlockPool::BlockPool(size_t prefilled) noexcept {
  for (size_t i = 0; i < prefilled; ++i) {
    Block* block = AllocateBlock();
    if (block == nullptr) break;
    std::memset(static_cast<void*>(block->records), 0, sizeof(block->records));
    GiveBack(block);
  }
}

void BlockPool::FreeChain(Block* block) noexcept {
  while (block != nullptr) {
    Block* next = block->next.load(std::memory_order_relaxed);
    FreeBlock(block);
    block = next;
  }
}

Block* BlockPool::Take() noexcept {
  if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
  LockGuard<SpinLock> lock(lock_);
  Block* block = blocks_;
  if (block == nullptr) return nullptr;
  blocks_ = block->next.load(std::memory_order_relaxed);
  count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  block->next.store(nullptr, std::memory_order_relaxed);
  return block;
}

void BlockPool::GiveBack(Block* block) noexcept {
  if (block == nullptr) return;
  {
    LockGuard<SpinLock> lock(lock_);
    const size_t count = count_.load(std::memory_order_relaxed);
    if (open_ && count < kCapacity) {
      block->next.store(blocks_, std::memory_order_relaxed);
      blocks_ = block;
      count_.store(count + 1, std::memory_order_relaxed);
      return;
    }
  }
  FreeBlock(block);
}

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
