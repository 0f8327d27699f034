// The queue that carries events from the library's threads to one
// environment's JavaScript thread: fixed-size records in blocks of each
// producing thread's own, merged back into one order on the JavaScript
// thread by a stamp that each record takes as it is published. The queue's
// inner working: docs/event-queue.md; its place on an event's way:
// docs/relay.md.
#ifndef BROADCAST_EVENT_QUEUE_H_
#define BROADCAST_EVENT_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"

namespace broadcast {

enum class RecordKind : uint32_t { kStatus = 0, kEffect = 1, kDropLoopHold = 2 };

// One queued event: its stamp (from bit 2) and kind (bits 0-1) in two words,
// the status value in words[0] or the five colour words. 28 bytes, 4-byte
// aligned, so that a 32 KiB block holds 1169 of them.
struct EventRecord {
  uint32_t stamp_low;
  uint32_t stamp_high;
  uint32_t words[5];

  RecordKind kind() const { return static_cast<RecordKind>(stamp_low & 3u); }
  uint64_t stamp() const { return (static_cast<uint64_t>(stamp_high) << 32) | stamp_low; }
};
static_assert(sizeof(EventRecord) == 28);

// What orders the records of different threads: the processor's time-stamp
// counter where it runs in step on every core, otherwise a count that every
// record takes from the queue.
enum class StampSource : uint8_t { kCounter, kTicket };
// Any thread: the counter where CPUID says it is invariant, else the ticket.
StampSource DefaultStampSource() noexcept;

// What the queue needs from whoever owns it: a count that keeps the owner
// (and so the queue) alive while a thread is attached to write to it. Both
// run on the producing thread (or, for Release, the consumer's as it
// closes); Release may destroy the owner.
class QueueOwner {
 public:
  virtual void Retain() noexcept = 0;
  virtual void Release() noexcept = 0;

 protected:
  ~QueueOwner() = default;
};

// One thread's writing end of one queue: a chain of blocks that only this
// thread fills and only the consumer empties.
class Producer;
struct Block;
struct QueueAccess;

class EventQueue {
 public:
  // kDropped: no memory for the record; the event is counted as dropped.
  // The ...Wake results ask the caller to wake the consumer (and to call
  // WakeFailed if that could not be done).
  enum class PushResult { kQueued, kQueuedWake, kClosed, kDropped, kDroppedWake };
  enum class PopResult { kRecord, kEmpty };

  // Made and destroyed with its owner, on whichever thread lets go last. A
  // few blocks are allocated and written to at once, so that the first
  // events do not pay for fresh memory.
  explicit EventQueue(QueueOwner* owner, StampSource source = DefaultStampSource());
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  // Last holder of the owner: no thread is attached any more.
  ~EventQueue();

  // --- Producer side: any thread, for this thread only. ---

  // The calling thread's producer for this queue, made and registered on
  // first use (the caller keeps the queue alive meanwhile: for a queue
  // other than the thread's current one, it must hold it by other means).
  // Null when the queue is closed or memory ran out (then the event is
  // counted as dropped, and the next attempts are spaced out).
  Producer* ProducerForThisThread() noexcept;
  // The calling thread's current producer if it writes to `queue`, else
  // null: no allocation and no lock.
  static Producer* CurrentProducer(const EventQueue* queue) noexcept;
  // The queue `producer` writes to; the producing thread only.
  static EventQueue* QueueOf(const Producer* producer) noexcept;
  // Queues one record. Never waits.
  static PushResult Push(Producer* producer, RecordKind kind, const uint32_t (&words)[5]) noexcept {
    const PushResult result = Begin(producer, kind, words);
    return result == PushResult::kQueued ? Publish(producer) : result;
  }
  // Push in its two steps, for tests that hold a producer between them:
  // Begin writes the record (kQueued, or why not), Publish stamps it, makes
  // it visible and says whether to wake.
  static PushResult Begin(Producer* producer, RecordKind kind, const uint32_t (&words)[5]) noexcept;
  static PushResult Publish(Producer* producer) noexcept;
  // The calling thread stops writing to its current queue (also run when
  // the thread ends): what it queued is still delivered.
  static void DetachThisThread() noexcept;
  // After a ...Wake result, when the wake could not be sent: the next record
  // tries again.
  void WakeFailed() noexcept;

  // --- Consumer side: one thread (the environment's JavaScript thread). ---

  // The next record in stamp order. kEmpty: nothing published is left.
  PopResult TryPop(EventRecord* out) noexcept;
  // Whether records are known to follow the last one handed out.
  bool MoreKnown() const noexcept;
  // With nothing left to hand out: marks the consumer idle, so that the
  // next record wakes it. False when a record was published meanwhile.
  bool TryIdle() noexcept;
  // No record is accepted from now on. Never waits: what is queued is freed
  // unrun, each chain by whoever lets go of it last (this thread, or a
  // thread still attached when it next reports or ends).
  void Close() noexcept;
  // Once, when events have been dropped for want of memory: true and how
  // many so far.
  bool TakeDropWarning(uint64_t* count) noexcept;

  // Any thread.
  QueueOwner* owner() const { return owner_; }
  // Events dropped for want of memory since the queue was made.
  uint64_t DroppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  // --- For tests. ---

  // Records queued and not yet handed out; consumer thread.
  uint64_t PendingForTest() noexcept;
  // Producers still registered once ended ones are reclaimed; consumer
  // thread.
  size_t ProducerCountForTest() noexcept;
  // Producers the consumer looked at so far; consumer thread.
  uint64_t VisitsForTest() const noexcept { return visits_; }
  // Blocks kept for reuse; any thread.
  size_t PooledBlocksForTest() noexcept;
  // Whether records are stamped (more than one producer); any thread.
  bool StampingForTest() const noexcept { return stamping_.load(std::memory_order_relaxed); }
  // Process-wide: blocks allocated and not yet freed.
  static int64_t LiveBlocksForTest() noexcept;
  // Process-wide: the next `count` block allocations fail; returns how many
  // of the failures asked for before were still to come.
  static int64_t FailBlockAllocationsForTest(int64_t count) noexcept;
  // Adds `skew` to every stamp `producer` takes from now on, to show that
  // the ordering tests can fail. The producing thread.
  static void SkewStampsForTest(Producer* producer, int64_t skew) noexcept;
  // Runs `hook(arg, producer)` on the consumer thread each time a look has
  // read a producer that had no records; null: none. Consumer thread.
  using LookHook = void (*)(void* arg, const Producer* producer);
  void SetLookHookForTest(LookHook hook, void* arg) noexcept {
    look_hook_ = hook;
    look_hook_arg_ = arg;
  }

 private:
  friend class Producer;
  friend struct QueueAccess;
  // Consumer state, read by every producer after publishing.
  static constexpr uint32_t kIdle = 1;
  static constexpr uint32_t kClosed = 2;

  // Runs on a thread as it ends, with the producer it was attached to.
  static void OnThreadExit(void* value) noexcept;
  static PushResult Drop(Producer* producer) noexcept;
  void ImportProducers() noexcept;
  bool Scan() noexcept;
  void Reclaim(Producer** link) noexcept;
  void Insert(Producer* producer) noexcept;
  Producer* PopTop() noexcept;
  void Watch(Producer* producer) noexcept;
  void WatchAll() noexcept;
  void UpdateStampingWithLockHeld() noexcept BROADCAST_REQUIRES(attach_lock_);
  void Trim(size_t keep) noexcept;
  Block* TakePooled() noexcept;
  void GiveBack(Block* block) noexcept;

  // Set once.
  QueueOwner* const owner_;
  const StampSource source_;

  // Atomic, any thread: kIdle and kClosed, written by the consumer at the
  // ends of a batch and by the producer that wakes it, read after every
  // publication.
  alignas(64) std::atomic<uint32_t> state_{kIdle};
  // Whether records need a stamp: more than one producer is registered.
  std::atomic<bool> stamping_{false};
  // Whether the consumer has warned of dropped events.
  std::atomic<bool> drop_warned_{false};

  // The ticket of StampSource::kTicket: shared by every producer.
  alignas(64) std::atomic<uint64_t> ticket_{0};

  // Events dropped for want of memory: written on that path only; after a
  // producer could not be made, the attempts still to skip and the back-off.
  alignas(64) std::atomic<uint64_t> dropped_{0};
  std::atomic<uint32_t> attach_skip_{0};
  std::atomic<uint32_t> attach_backoff_{0};

  // Producers registered since the consumer last looked: the list under
  // attach_lock_, and whether it is non-empty for a look without the lock;
  // the count of producers registered and not yet reclaimed.
  alignas(64) SpinLock attach_lock_;
  Producer* attached_ BROADCAST_GUARDED_BY(attach_lock_) = nullptr;
  size_t registered_ BROADCAST_GUARDED_BY(attach_lock_) = 0;
  std::atomic<bool> has_attached_{false};

  // Blocks kept for reuse, any thread: the list under pool_lock_, its length
  // also in an atomic for a look without the lock.
  alignas(64) SpinLock pool_lock_;
  Block* pool_ BROADCAST_GUARDED_BY(pool_lock_) = nullptr;
  bool pool_open_ BROADCAST_GUARDED_BY(pool_lock_) = true;
  std::atomic<size_t> pooled_{0};

  // Consumer thread only (Close included): the producers with records known
  // (a heap by the stamp of their oldest), those without (read again at each
  // look), and a run: records of `run_` up to its known count whose stamps
  // are at most `run_limit_` go out without looking at the others.
  alignas(64) Producer* heap_ = nullptr;
  Producer* watch_ = nullptr;
  Producer* run_ = nullptr;
  uint64_t run_limit_ = 0;
  uint64_t looks_ = 0;
  uint64_t visits_ = 0;
  LookHook look_hook_ = nullptr;
  void* look_hook_arg_ = nullptr;
  bool closed_ = false;
};

}  // namespace broadcast

#endif  // BROADCAST_EVENT_QUEUE_H_
