// The blocks' memory in the test build: counted, and made to fail on demand,
// as when memory runs out. Built instead of block_allocation.cc.
#include <algorithm>
#include <atomic>
#include <new>

#include "queue/block_pool.h"

namespace broadcast {
namespace {

std::atomic<int64_t> g_live_blocks{0};
std::atomic<int64_t> g_failing_blocks{0};

}  // namespace

Block* AllocateBlock(uint32_t bytes) noexcept {
  if (g_failing_blocks.load(std::memory_order_relaxed) > 0 &&
      g_failing_blocks.fetch_sub(1, std::memory_order_relaxed) > 0) {
    return nullptr;
  }
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == nullptr) return nullptr;
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return new (memory) Block(bytes);
}

void FreeBlock(Block* block) noexcept {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  block->~Block();
  ::operator delete(static_cast<void*>(block));
}

int64_t LiveBlocksForTest() noexcept {
  return g_live_blocks.load(std::memory_order_relaxed);
}

int64_t FailBlockAllocationsForTest(int64_t count) noexcept {
  return std::max<int64_t>(0, g_failing_blocks.exchange(count, std::memory_order_relaxed));
}

}  // namespace broadcast
