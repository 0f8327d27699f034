// The queue that carries events from the library's threads to one
// environment's JavaScript thread: fixed-size records in blocks of each
// producing thread's own, put back in the library's order by a ticket that
// every record takes from the queue. The queue's inner working:
// docs/event-queue.md; its place on an event's way: docs/relay.md.
#ifndef BROADCAST_EVENT_QUEUE_H_
#define BROADCAST_EVENT_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "spin_lock.h"
#include "thread_annotations.h"

namespace broadcast {

enum class RecordKind : uint32_t { kStatus = 0, kEffect = 1, kDropLoopHold = 2 };

// One queued event: the low 30 bits of its ticket and its kind in `stamp`,
// the status value in words[0] or the five colour words.
struct EventRecord {
  uint32_t stamp;
  uint32_t words[5];

  RecordKind kind() const { return static_cast<RecordKind>(stamp & 3u); }
};
static_assert(sizeof(EventRecord) == 24);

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

class EventQueue {
 public:
  enum class PushResult { kQueued, kQueuedWake, kClosed, kNoMemory };
  enum class PopResult { kRecord, kEmpty, kStalled };

  // Made and destroyed with its owner, on whichever thread lets go last.
  explicit EventQueue(QueueOwner* owner) : owner_(owner) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  // Last holder of the owner: no thread is attached any more.
  ~EventQueue();

  // --- Producer side: any thread, for this thread only. ---

  // The calling thread's producer for this queue, made and registered on
  // first use (the caller keeps the queue alive meanwhile: for a queue
  // other than the thread's current one, it must hold it by other means).
  // Null when the queue is closed or memory ran out.
  Producer* ProducerForThisThread() noexcept;
  // The calling thread's current producer if it writes to `queue`, else
  // null: no allocation and no lock.
  static Producer* CurrentProducer(const EventQueue* queue) noexcept;
  // The queue `producer` writes to; the producing thread only.
  static EventQueue* QueueOf(const Producer* producer) noexcept;
  // Queues one record. kQueuedWake: the caller must now wake the consumer,
  // and call WakeFailed if it could not. Never waits.
  static PushResult Push(Producer* producer, RecordKind kind, const uint32_t (&words)[5]) noexcept {
    Ticket ticket;
    const PushResult result = Begin(producer, kind, words, &ticket);
    return result == PushResult::kQueued ? Publish(ticket) : result;
  }
  // Push in its two steps, for tests that hold a taken ticket back: Begin
  // takes the ticket and writes the record (kQueued, or why not), Publish
  // makes it visible and says whether to wake.
  struct Ticket {
    Producer* producer = nullptr;
    uint64_t word = 0;
  };
  static PushResult Begin(Producer* producer, RecordKind kind, const uint32_t (&words)[5],
                          Ticket* out) noexcept;
  static PushResult Publish(const Ticket& ticket) noexcept;
  // The calling thread stops writing to its current queue (also run when
  // the thread ends): what it queued is still delivered.
  static void DetachThisThread() noexcept;
  // After kQueuedWake, when the wake could not be sent: the next record
  // tries again.
  void WakeFailed() noexcept;

  // --- Consumer side: one thread (the environment's JavaScript thread). ---

  // The next record in ticket order. kEmpty: every ticket taken so far has
  // been handed out. kStalled: the next ticket is taken but not yet
  // published.
  PopResult TryPop(EventRecord* out) noexcept;
  // Whether records are known to follow the last one handed out.
  bool MoreKnown() const noexcept;
  // With nothing left to hand out: marks the consumer idle, so that the
  // next record wakes it. False when more tickets were taken meanwhile.
  bool TryIdle() noexcept;
  // After kStalled: asks every producer to wake the consumer when it next
  // publishes, staying scheduled meanwhile. True when a record arrived in
  // the meantime (pop again); false: wait for the wake.
  bool WaitForStalled() noexcept;
  // No record is accepted from now on. Waits for records whose ticket was
  // taken before to be published, then gives up the queue's hold on every
  // producer: what they still hold is freed unrun.
  void Close() noexcept;

  // Any thread.
  QueueOwner* owner() const { return owner_; }

  // Records queued and not yet handed out; consumer thread, for tests.
  uint64_t PendingForTest() noexcept;
  // Producers still registered once ended ones are reclaimed; consumer
  // thread, for tests.
  size_t ProducerCountForTest() noexcept;

 private:
  friend class Producer;
  static constexpr uint64_t kScheduled = 1;
  static constexpr uint64_t kClosed = 2;
  static constexpr uint64_t kTicketStep = 4;

  // Runs on a thread as it ends, with the producer it was attached to.
  static void OnThreadExit(void* value) noexcept;
  void ImportProducers() noexcept;
  void ReclaimEnded() noexcept;
  void DisarmWaiting() noexcept;
  uint64_t PublishedTotal() const noexcept;

  // Set once.
  QueueOwner* const owner_;

  // Atomic, any thread: ticket count (from bit 2), closed and scheduled in
  // one word, so that a producer learns both from the one read-modify-write
  // that gives it its ticket.
  alignas(64) std::atomic<uint64_t> word_{0};

  // Producers registered since the consumer last looked: the list under
  // attach_lock_, and whether it is non-empty for a look without the lock.
  alignas(64) SpinLock attach_lock_;
  Producer* attached_ BROADCAST_GUARDED_BY(attach_lock_) = nullptr;
  std::atomic<bool> has_attached_{false};

  // Consumer thread only (Close included).
  alignas(64) Producer* producers_ = nullptr;
  Producer* hint_ = nullptr;
  uint64_t next_ticket_ = 0;
  uint64_t reclaimed_published_ = 0;
  bool waiting_armed_ = false;
};

}  // namespace broadcast

#endif  // BROADCAST_EVENT_QUEUE_H_
