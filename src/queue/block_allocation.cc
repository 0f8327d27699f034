// The blocks' memory in the shipped build: plain malloc, nothing counted.
#include <new>

#include "queue/block_pool.h"

namespace broadcast {

Block* AllocateBlock() noexcept {
  return new (std::nothrow) Block;
}

void FreeBlock(Block* block) noexcept {
  delete block;
}

}  // namespace broadcast
