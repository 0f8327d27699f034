#include "event_queue.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "thread_exit.h"

namespace broadcast {
namespace {

// 32 KiB a block: a burst of a thousand events costs one allocation, and
// none at all once a spare block circulates.
constexpr uint32_t kRecordsPerBlock = 1364;

struct Block {
  std::atomic<Block*> next{nullptr};
  EventRecord records[kRecordsPerBlock];
};
static_assert(sizeof(Block) <= 32768);

// Publish word of a producer: the count of records published (from bit 1)
// and the consumer's request to be woken by the next one.
constexpr uint64_t kWaiting = 1;
constexpr uint64_t kPublishStep = 2;

void Backoff(int& spins) {
  if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

class Producer {
 public:
  // The producing thread, as it attaches.
  Producer(EventQueue* owner, Block* first) : queue(owner), tail(first), head(first) {}

  // The producing thread's line. Atomic: written by the producing thread,
  // read by the consumer, which also sets and clears its waiting bit.
  alignas(64) std::atomic<uint64_t> published{0};
  // Set once.
  EventQueue* const queue;
  // The producing thread only.
  Block* tail;
  uint32_t tail_used = 0;

  // Atomics, both sides: a consumed block handed back for reuse, the
  // thread's farewell, and the two holders (the thread while attached, the
  // queue while open).
  alignas(64) std::atomic<Block*> spare{nullptr};
  std::atomic<bool> ended{false};
  std::atomic<int> holds{2};

  // Under the queue's attach_lock_.
  Producer* next_attached = nullptr;

  // The consumer thread only.
  alignas(64) Block* head;
  uint32_t head_used = 0;
  uint64_t consumed = 0;
  uint64_t known = 0;  // published count last read
  Producer* next = nullptr;
};

namespace {

thread_local Producer* t_producer = nullptr;

// Whoever gives up the last hold frees the chain: the records in it are
// plain data, freed unrun.
void DropHold(Producer* producer) noexcept {
  if (producer->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (Block* block = producer->head; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    delete block;
    block = next;
  }
  delete producer->spare.exchange(nullptr, std::memory_order_acquire);
  delete producer;
}

void Detach(Producer* producer, QueueOwner* owner) noexcept {
  producer->ended.store(true, std::memory_order_release);
  DropHold(producer);
  owner->Release();
}

}  // namespace

void EventQueue::OnThreadExit(void* value) noexcept {
  auto* producer = static_cast<Producer*>(value);
  if (t_producer == producer) t_producer = nullptr;
  Detach(producer, producer->queue->owner_);
}

EventQueue::~EventQueue() {
  Close();
}

Producer* EventQueue::CurrentProducer(const EventQueue* queue) noexcept {
  Producer* producer = t_producer;
  return producer != nullptr && producer->queue == queue ? producer : nullptr;
}

EventQueue* EventQueue::QueueOf(const Producer* producer) noexcept {
  return producer->queue;
}

Producer* EventQueue::ProducerForThisThread() noexcept {
  if (Producer* current = CurrentProducer(this)) return current;
  DetachThisThread();
  // A closed queue (its environment is gone, the slot may still hold it)
  // takes no producer: refused before anything is allocated.
  if ((word_.load(std::memory_order_acquire) & kClosed) != 0) return nullptr;
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) return nullptr;
  std::unique_ptr<Producer> producer(new (std::nothrow) Producer(this, block.get()));
  if (!producer) return nullptr;
  {
    LockGuard<SpinLock> lock(attach_lock_);
    if ((word_.load(std::memory_order_acquire) & kClosed) != 0) return nullptr;
    producer->next_attached = attached_;
    attached_ = producer.get();
    has_attached_.store(true, std::memory_order_release);
  }
  block.release();
  owner_->Retain();
  t_producer = producer.release();
  // Without the hook the producer stays attached until the thread writes to
  // another queue: nothing is lost but its chain.
  platform::SetThreadExitValue(&OnThreadExit, t_producer);
  return t_producer;
}

void EventQueue::DetachThisThread() noexcept {
  Producer* producer = t_producer;
  if (producer == nullptr) return;
  t_producer = nullptr;
  platform::SetThreadExitValue(&OnThreadExit, nullptr);
  Detach(producer, producer->queue->owner_);
}

EventQueue::PushResult EventQueue::Begin(Producer* producer, RecordKind kind,
                                         const uint32_t (&words)[5], Ticket* out) noexcept {
  // Room first: once a ticket is taken, its record must be published.
  if (producer->tail_used == kRecordsPerBlock) {
    Block* block = producer->spare.exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) {
      block = new (std::nothrow) Block;
      if (block == nullptr) return PushResult::kNoMemory;
    }
    block->next.store(nullptr, std::memory_order_relaxed);
    producer->tail->next.store(block, std::memory_order_release);
    producer->tail = block;
    producer->tail_used = 0;
  }
  const uint64_t word = producer->queue->word_.fetch_add(kTicketStep, std::memory_order_acq_rel);
  if ((word & kClosed) != 0) return PushResult::kClosed;
  EventRecord& record = producer->tail->records[producer->tail_used++];
  record.stamp = (static_cast<uint32_t>(word) & ~3u) | static_cast<uint32_t>(kind);
  std::memcpy(record.words, words, sizeof(record.words));
  *out = Ticket{producer, word};
  return PushResult::kQueued;
}

EventQueue::PushResult EventQueue::Publish(const Ticket& ticket) noexcept {
  Producer* producer = ticket.producer;
  const uint64_t before = producer->published.fetch_add(kPublishStep, std::memory_order_acq_rel);
  // A consumer stalled on a ticket asked to be woken by the next record.
  bool wake = (before & kWaiting) != 0;
  if (wake) producer->published.fetch_and(~kWaiting, std::memory_order_relaxed);
  if ((ticket.word & kScheduled) == 0) {
    // The consumer was idle when this ticket was taken: the first producer
    // to mark it scheduled wakes it.
    const uint64_t now = producer->queue->word_.fetch_or(kScheduled, std::memory_order_acq_rel);
    if ((now & kScheduled) == 0) wake = true;
  }
  return wake ? PushResult::kQueuedWake : PushResult::kQueued;
}

void EventQueue::WakeFailed() noexcept {
  word_.fetch_and(~kScheduled, std::memory_order_acq_rel);
}

void EventQueue::ImportProducers() noexcept {
  Producer* list = nullptr;
  {
    LockGuard<SpinLock> lock(attach_lock_);
    list = attached_;
    attached_ = nullptr;
    has_attached_.store(false, std::memory_order_relaxed);
  }
  while (list != nullptr) {
    Producer* producer = list;
    list = producer->next_attached;
    producer->next = producers_;
    producers_ = producer;
    // A consumer waiting on a stalled ticket must hear from newcomers too.
    if (waiting_armed_) producer->published.fetch_or(kWaiting, std::memory_order_acq_rel);
  }
}

namespace {

// The next record of `producer` if it bears ticket `want` (low bits, shifted
// as in the stamp).
bool TakeFrom(Producer* producer, uint32_t want, EventRecord* out) {
  if (producer->consumed == producer->known) {
    producer->known = producer->published.load(std::memory_order_acquire) >> 1;
    if (producer->consumed == producer->known) return false;
  }
  if (producer->head_used == kRecordsPerBlock) {
    // The producer linked the next block before publishing into it.
    Block* old = producer->head;
    producer->head = old->next.load(std::memory_order_acquire);
    producer->head_used = 0;
    delete producer->spare.exchange(old, std::memory_order_acq_rel);
  }
  const EventRecord& record = producer->head->records[producer->head_used];
  if ((record.stamp & ~3u) != want) return false;
  *out = record;
  ++producer->head_used;
  ++producer->consumed;
  return true;
}

}  // namespace

EventQueue::PopResult EventQueue::TryPop(EventRecord* out) noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  const auto want = static_cast<uint32_t>(next_ticket_ << 2);
  // Runs of one thread's events are the common case: its producer first.
  Producer* start = hint_ != nullptr ? hint_ : producers_;
  for (Producer* producer = start; producer != nullptr;) {
    if (TakeFrom(producer, want, out)) {
      hint_ = producer;
      ++next_ticket_;
      if (waiting_armed_) DisarmWaiting();
      return PopResult::kRecord;
    }
    producer = producer->next != nullptr ? producer->next : producers_;
    if (producer == start) break;
  }
  ReclaimEnded();
  const uint64_t taken = word_.load(std::memory_order_acquire) >> 2;
  return taken == next_ticket_ ? PopResult::kEmpty : PopResult::kStalled;
}

bool EventQueue::MoreKnown() const noexcept {
  for (const Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    if (producer->consumed != producer->known) return true;
  }
  return false;
}

bool EventQueue::TryIdle() noexcept {
  uint64_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if ((word >> 2) != next_ticket_) return false;
    if ((word & kScheduled) == 0) return true;
    if (word_.compare_exchange_weak(word, word & ~kScheduled, std::memory_order_acq_rel)) {
      return true;
    }
  }
}

bool EventQueue::WaitForStalled() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  waiting_armed_ = true;
  bool arrived = false;
  for (Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    const uint64_t before = producer->published.fetch_or(kWaiting, std::memory_order_acq_rel);
    if ((before >> 1) != producer->known) arrived = true;
  }
  return arrived;
}

void EventQueue::DisarmWaiting() noexcept {
  waiting_armed_ = false;
  for (Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    producer->published.fetch_and(~kWaiting, std::memory_order_relaxed);
  }
}

void EventQueue::ReclaimEnded() noexcept {
  Producer** link = &producers_;
  while (Producer* producer = *link) {
    if (producer->ended.load(std::memory_order_acquire)) {
      producer->known = producer->published.load(std::memory_order_acquire) >> 1;
      if (producer->known == producer->consumed) {
        *link = producer->next;
        if (hint_ == producer) hint_ = nullptr;
        reclaimed_published_ += producer->consumed;
        DropHold(producer);
        continue;
      }
    }
    link = &producer->next;
  }
}

uint64_t EventQueue::PublishedTotal() const noexcept {
  uint64_t total = reclaimed_published_;
  for (const Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    total += producer->published.load(std::memory_order_acquire) >> 1;
  }
  return total;
}

void EventQueue::Close() noexcept {
  const uint64_t word = word_.fetch_or(kClosed, std::memory_order_acq_rel);
  if ((word & kClosed) != 0) return;
  ImportProducers();
  // A ticket taken before the close is published a few instructions later;
  // only then may the chains go. A thread that never comes back (killed
  // between its ticket and its publication) must not hang the teardown: its
  // queue's chains are then left to the process rather than freed under it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int spins = 0; PublishedTotal() < (word >> 2);) {
    Backoff(spins);
    if (spins >= 64 && std::chrono::steady_clock::now() > give_up) return;
  }
  while (Producer* producer = producers_) {
    producers_ = producer->next;
    DropHold(producer);
  }
  hint_ = nullptr;
}

size_t EventQueue::ProducerCountForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  ReclaimEnded();
  size_t count = 0;
  for (const Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    ++count;
  }
  return count;
}

uint64_t EventQueue::PendingForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  uint64_t pending = 0;
  for (const Producer* producer = producers_; producer != nullptr; producer = producer->next) {
    pending += (producer->published.load(std::memory_order_acquire) >> 1) - producer->consumed;
  }
  return pending;
}

}  // namespace broadcast
