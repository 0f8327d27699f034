// What an operation of either slot answers.
#ifndef BROADCAST_RELAY_SLOT_STATUS_H_
#define BROADCAST_RELAY_SLOT_STATUS_H_

namespace broadcast {

// kPoisoned: an earlier failure left the slot unusable for good; kFailed:
// this operation failed while holding the slot's lock, and poisoned it.
enum class SlotStatus { kOk, kPoisoned, kFailed };

}  // namespace broadcast

#endif  // BROADCAST_RELAY_SLOT_STATUS_H_
