// One queued event as the queue carries it: plain data, copied in on the
// library's thread and out on the JavaScript thread.
#ifndef BROADCAST_QUEUE_EVENT_RECORD_H_
#define BROADCAST_QUEUE_EVENT_RECORD_H_

#include <cstdint>

namespace broadcast {

enum class RecordKind : uint32_t { kStatus = 0, kEffect = 1, kDropLoopHold = 2 };

// Its stamp (from bit 2) and kind (bits 0-1) in two words, the status value
// in words[0] or the five colour words. 28 bytes, 4-byte aligned, so that a
// 32 KiB block holds 1169 of them.
struct EventRecord {
  uint32_t stamp_low;
  uint32_t stamp_high;
  uint32_t words[5];

  RecordKind kind() const { return static_cast<RecordKind>(stamp_low & 3u); }
  uint64_t stamp() const { return (static_cast<uint64_t>(stamp_high) << 32) | stamp_low; }
};
static_assert(sizeof(EventRecord) == 28);

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_EVENT_RECORD_H_
