// One queued event: as the queue hands it out (EventRecord, plain data), and
// as it lies in a block, where a status takes 12 bytes and an effect 28.
#ifndef BROADCAST_QUEUE_EVENT_RECORD_H_
#define BROADCAST_QUEUE_EVENT_RECORD_H_

#include <cstdint>

namespace broadcast {

enum class RecordKind : uint32_t { kStatus = 0, kEffect = 1, kDropLoopHold = 2 };

// Its stamp (from bit 2) and kind (bits 0-1) in two words, the status value
// in words[0] or the five colour words.
struct EventRecord {
  uint32_t stamp_low;
  uint32_t stamp_high;
  uint32_t words[5];

  RecordKind kind() const { return static_cast<RecordKind>(stamp_low & 3u); }
  uint64_t stamp() const { return (static_cast<uint64_t>(stamp_high) << 32) | stamp_low; }
};
static_assert(sizeof(EventRecord) == 28);

// In a block a record is its two stamp words and as many payload words as
// its kind carries: one for a status, five for an effect, none for a
// loop-release record. A first word whose kind bits are kEndOfBlock says
// that the rest of the block is unused and the next record is in the next
// block.
inline constexpr uint32_t kEndOfBlock = 3;
inline constexpr uint32_t kMaxRecordWords = 7;

constexpr uint32_t PayloadWords(RecordKind kind) {
  return kind == RecordKind::kEffect ? 5 : kind == RecordKind::kStatus ? 1 : 0;
}
constexpr uint32_t RecordWords(RecordKind kind) {
  return 2 + PayloadWords(kind);
}

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_EVENT_RECORD_H_
