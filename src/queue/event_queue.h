// The queue that carries events from the library's threads to one
// environment's JavaScript thread: compact records in blocks of each
// producing thread's own, merged back into one order on the JavaScript
// thread by a stamp that each record takes as it is published. The queue's
// inner working: docs/event-queue.md; its place on an event's way:
// docs/relay.md.
#ifndef BROADCAST_QUEUE_EVENT_QUEUE_H_
#define BROADCAST_QUEUE_EVENT_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"
#include "queue/block_pool.h"
#include "queue/event_record.h"
#include "queue/producer_heap.h"
#include "queue/test_hooks.h"

namespace broadcast {

// What orders the records of different threads: the processor's time-stamp
// counter where it runs in step on every core, otherwise a count that every
// record takes from the queue.
enum class StampSource : uint8_t { kCounter, kTicket };
// Any thread: the counter where CPUID says it is invariant, else the ticket.
StampSource DefaultStampSource() noexcept;

// Whoever owns the queue: a count that keeps the owner (and so the queue)
// alive while a thread is attached to write to it, and the wake-up of the
// consumer that a push asks its caller for. Retain and Release run on the
// producing thread (or, for Release, the consumer's as it closes); Release
// may destroy the owner. WakeConsumer runs on the producing thread, after a
// ...Wake result; the queue itself never calls it.
class QueueOwner {
 public:
  virtual void Retain() noexcept = 0;
  virtual void Release() noexcept = 0;
  virtual void WakeConsumer() noexcept = 0;

 protected:
  ~QueueOwner() = default;
};

// One thread's writing end of one queue (queue/producer.h).
class Producer;
struct EarlierHead;

class EventQueue {
 public:
  // kDropped: no memory for the record; the event is counted as dropped.
  // The ...Wake results ask the caller to wake the consumer (and to call
  // WakeFailed if that could not be done).
  // kNotAttached: only from PushFromThisThread.
  enum class PushResult { kQueued, kQueuedWake, kClosed, kDropped, kDroppedWake, kNotAttached };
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
  // Push through the calling thread's current producer if it writes to
  // `queue`; kNotAttached (nothing written) when it does not: the caller
  // attaches the thread, then pushes. An event's one call on the library's
  // thread.
  static PushResult PushFromThisThread(const EventQueue* queue, RecordKind kind,
                                       const uint32_t (&words)[5]) noexcept;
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
  // What the batch needed is kept in the pool for the next (BlockPool).
  bool TryIdle() noexcept;
  // Whether the pool keeps (or may keep) more than its floor: then the
  // owner calls TrimWhileIdle every second or so while the queue idles.
  bool KeepsMoreThanItsFloor() const noexcept { return pool_.AboveFloor(); }
  // While idle: gives back what the pool keeps beyond its decayed mark.
  // Whether to call again later: false when the pool is down to its floor,
  // or the consumer is busy (it calls again once idle).
  bool TrimWhileIdle(uint64_t now_ms) noexcept;
  // Consumer thread, where no timer can call TrimWhileIdle: down to the
  // floor at once.
  void GiveBackToFloor() noexcept { pool_.GiveBackToFloor(); }
  // steady_clock, in ms: the clock of TrimWhileIdle.
  static uint64_t NowMilliseconds() noexcept;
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

  // --- Test build only (event_queue_testing.cc). ---

  // Records queued and not yet handed out; consumer thread.
  uint64_t PendingForTest() noexcept;
  // Producers still registered once ended ones are reclaimed; consumer
  // thread.
  size_t ProducerCountForTest() noexcept;
  // Producers the consumer looked at so far; consumer thread.
  uint64_t VisitsForTest() const noexcept;
  // Blocks kept for reuse, and how many may be; any thread.
  size_t PooledBlocksForTest() const noexcept;
  size_t PoolMarkForTest() const noexcept;
  // Whether records are stamped (more than one producer); any thread.
  bool StampingForTest() const noexcept;
  // Adds `skew` to every stamp `producer` takes from now on, to show that
  // the ordering tests can fail. The producing thread.
  static void SkewStampsForTest(Producer* producer, int64_t skew) noexcept;
  // Runs `hook(arg, producer, pass)` on the consumer thread each time a look
  // has read a producer's published count, in either pass; null: none.
  // Consumer thread.
  void SetLookHookForTest(LookHook hook, void* arg) noexcept;

 private:
  // Consumer state, read by every producer after publishing.
  static constexpr uint32_t kIdle = 1;
  static constexpr uint32_t kClosed = 2;

  // Runs on a thread as it ends, with the producer it was attached to.
  static void OnThreadExit(void* value) noexcept;
  static void Detach(Producer* producer) noexcept;
  // Whoever gives up a producer's last hold frees its chain: the records in
  // it are plain data, freed unrun; its blocks go to the pool while open.
  static void DropHold(Producer* producer) noexcept;
  static PushResult Drop(Producer* producer) noexcept;
  // The consumer's view of a producer's oldest record not yet handed out
  // (there is one: consumed < known): its first word. A block read to its
  // end goes back.
  const uint32_t* Head(Producer* producer) noexcept;
  // Hands that record out and moves past it.
  void TakeHead(Producer* producer, EventRecord* out) noexcept;
  // The producing thread, out of room: the block to go on in, or null when
  // memory ran out (or the back-off says not to try).
  static Block* NextBlock(Producer* producer) noexcept;
  void ImportProducers() noexcept;
  bool Scan() noexcept;
  void Reclaim(Producer** link) noexcept;
  void Watch(Producer* producer) noexcept;
  void WatchAll() noexcept;
  void UpdateStampingWithLockHeld() noexcept BROADCAST_REQUIRES(attach_lock_);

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

  // Blocks kept for reuse, any thread.
  alignas(64) BlockPool pool_;

  // Consumer thread only (Close included): the producers with records known
  // (a heap by the stamp of their oldest), those without (read again at each
  // look), and a run: records of `run_` up to its known count whose stamps
  // are at most `run_limit_` go out without looking at the others.
  alignas(64) ProducerHeap<Producer, EarlierHead> heap_;
  Producer* watch_ = nullptr;
  Producer* run_ = nullptr;
  uint64_t run_limit_ = 0;
  uint64_t looks_ = 0;
  bool closed_ = false;
  [[no_unique_address]] QueueTestHooks hooks_;
};

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_EVENT_QUEUE_H_
