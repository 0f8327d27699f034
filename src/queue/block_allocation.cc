// The blocks' memory in the shipped build: plain malloc, nothing counted.
#include <new>

#include "queue/block_pool.h"

namespace broadcast {

Block* AllocateBlock(uint32_t bytes) noexcept {
  void* memory = ::operator new(bytes, std::nothrow);
  return memory != nullptr ? new (memory) Block(bytes) : nullptr;
}

void FreeBlock(Block* block) noexcept {
  if (block == nullptr) return;
  block->~Block();
  ::operator delete(static_cast<void*>(block));
}

}  // namespace broadcast
