// Test builds only: the control that makes the event queue's block
// allocations fail. A source of the test build's module itself, so that its
// export is kept.
#include "napi/napi_faults.h"
#include "queue/block_pool.h"

extern "C" int64_t BroadcastFaultsFailBlocks(int64_t count) {
  return broadcast::FailBlockAllocationsForTest(count);
}
