#include "queue/event_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "platform/thread_exit.h"
#include "platform/timestamp_counter.h"
#include "queue/producer.h"

namespace broadcast {

namespace {

// Written to at creation, so that the first events of a registration find
// memory that is already mapped and in the cache (256 KiB, given back like
// any other once the queue has stood idle for a few seconds).
constexpr size_t kPrefilledBlocks = 8;
// After a block could not be allocated, a producer drops events without
// trying malloc again for 1, 2, 4 ... up to this many of them (blocks that
// come back to the pool are taken at once).
constexpr uint32_t kMaxAllocationBackoff = 1u << 16;

uint32_t NextBackoff(uint32_t backoff) {
  return std::min(kMaxAllocationBackoff, backoff == 0 ? 1u : backoff * 2);
}

thread_local Producer* t_producer = nullptr;

RecordKind KindAt(const uint32_t* at) {
  return static_cast<RecordKind>(at[0] & 3u);
}

uint64_t StampAt(const uint32_t* at) {
  return (static_cast<uint64_t>(at[1]) << 32) | at[0];
}

}  // namespace

uint64_t EventQueue::NowMilliseconds() noexcept {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

StampSource DefaultStampSource() noexcept {
  return platform::HasInvariantTimestampCounter() ? StampSource::kCounter : StampSource::kTicket;
}

void EventQueue::DropHold(Producer* producer) noexcept {
  if (producer->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (Block* block = producer->head; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    producer->queue->pool_.GiveBack(block);
    block = next;
  }
  delete producer;
}

void EventQueue::Detach(Producer* producer) noexcept {
  QueueOwner* owner = producer->queue->owner_;
  producer->ended.store(true, std::memory_order_release);
  DropHold(producer);
  owner->Release();
}

const uint32_t* EventQueue::Head(Producer* producer) noexcept {
  for (;;) {
    Block* block = producer->head;
    if (producer->head_used < block->capacity) {
      const uint32_t* at = block->words() + producer->head_used;
      if ((at[0] & 3u) != kEndOfBlock) return at;
    }
    // The producer marked the block's end (or filled it) and linked the
    // next block before publishing into it.
    producer->head = block->next.load(std::memory_order_acquire);
    producer->head_used = 0;
    pool_.GiveBack(block);
  }
}

void EventQueue::TakeHead(Producer* producer, EventRecord* out) noexcept {
  const uint32_t* at = Head(producer);
  const RecordKind kind = KindAt(at);
  out->stamp_low = at[0];
  out->stamp_high = at[1];
  std::memset(out->words, 0, sizeof(out->words));
  std::memcpy(out->words, at + 2, PayloadWords(kind) * sizeof(uint32_t));
  producer->head_used += RecordWords(kind);
  ++producer->consumed;
}

void EventQueue::Watch(Producer* producer) noexcept {
  producer->next = watch_;
  watch_ = producer;
}

// Every producer the consumer knows of, back on the watch list (Close and
// tests).
void EventQueue::WatchAll() noexcept {
  if (run_ != nullptr) Watch(run_);
  run_ = nullptr;
  while (Producer* producer = heap_.PopTop()) Watch(producer);
}

EventQueue::EventQueue(QueueOwner* owner, StampSource source)
    : owner_(owner), source_(source), pool_(kPrefilledBlocks) {}

EventQueue::~EventQueue() {
  Close();
}

void EventQueue::OnThreadExit(void* value) noexcept {
  auto* producer = static_cast<Producer*>(value);
  if (t_producer == producer) t_producer = nullptr;
  Detach(producer);
}

Producer* EventQueue::CurrentProducer(const EventQueue* queue) noexcept {
  Producer* producer = t_producer;
  return producer != nullptr && producer->queue == queue ? producer : nullptr;
}

EventQueue::PushResult EventQueue::PushFromThisThread(const EventQueue* queue, RecordKind kind,
                                                      const uint32_t (&words)[5]) noexcept {
  Producer* producer = CurrentProducer(queue);
  if (producer == nullptr) return PushResult::kNotAttached;
  const PushResult result = Begin(producer, kind, words);
  return result == PushResult::kQueued ? Publish(producer) : result;
}

EventQueue* EventQueue::QueueOf(const Producer* producer) noexcept {
  return producer->queue;
}

Producer* EventQueue::ProducerForThisThread() noexcept {
  if (Producer* current = CurrentProducer(this)) return current;
  DetachThisThread();
  // A closed queue (its environment is gone, the slot may still hold it)
  // takes no producer: refused before anything is allocated.
  if ((state_.load(std::memory_order_acquire) & kClosed) != 0) return nullptr;
  // A small first block: a thread that reports a few events and ends holds
  // little; one that goes on gets larger blocks. Out of memory a moment ago,
  // malloc is not tried; without memory, what the pool holds is there for
  // this, and without that the event is dropped.
  bool skip = false;
  for (uint32_t left = attach_skip_.load(std::memory_order_relaxed); left > 0;) {
    if (attach_skip_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      skip = true;
      break;
    }
  }
  Block* first = skip ? nullptr : AllocateBlock(kFirstBlockBytes);
  if (first == nullptr) first = pool_.Take(false);
  if (first == nullptr && skip) {
    dropped_.fetch_add(1, std::memory_order_seq_cst);
    return nullptr;
  }
  std::unique_ptr<Producer> producer(first == nullptr ? nullptr
                                                      : new (std::nothrow) Producer(this, first));
  if (!producer) {
    pool_.GiveBack(first);
    const uint32_t backoff = NextBackoff(attach_backoff_.load(std::memory_order_relaxed));
    attach_backoff_.store(backoff, std::memory_order_relaxed);
    attach_skip_.store(backoff, std::memory_order_relaxed);
    dropped_.fetch_add(1, std::memory_order_seq_cst);
    return nullptr;
  }
  attach_backoff_.store(0, std::memory_order_relaxed);
  {
    LockGuard<SpinLock> lock(attach_lock_);
    if ((state_.load(std::memory_order_acquire) & kClosed) != 0) {
      pool_.GiveBack(first);
      return nullptr;
    }
    producer->next_attached = attached_;
    attached_ = producer.get();
    ++registered_;
    UpdateStampingWithLockHeld();
    has_attached_.store(true, std::memory_order_seq_cst);
  }
  owner_->Retain();
  t_producer = producer.release();
  // Without the hook the producer stays attached until the thread writes to
  // another queue: nothing is lost but its chain.
  platform::SetThreadExitValue(&OnThreadExit, t_producer);
  return t_producer;
}

void EventQueue::UpdateStampingWithLockHeld() noexcept {
  // One producer alone needs no stamp: its blocks are the order. A second
  // one turns stamps on before its first record; they go off again once only
  // one producer has records left (the others have been reclaimed).
  stamping_.store(registered_ > 1, std::memory_order_relaxed);
}

void EventQueue::DetachThisThread() noexcept {
  Producer* producer = t_producer;
  if (producer == nullptr) return;
  t_producer = nullptr;
  platform::SetThreadExitValue(&OnThreadExit, nullptr);
  Detach(producer);
}

EventQueue::PushResult EventQueue::Begin(Producer* producer, RecordKind kind,
                                         const uint32_t (&words)[5]) noexcept {
  const uint32_t size = RecordWords(kind);
  if (producer->tail_used + size > producer->tail->capacity) {
    Block* block = NextBlock(producer);
    if (block == nullptr) return Drop(producer);
    // The rest of the full block is unused: said before the link, which the
    // consumer follows only once a record in the next block is published.
    Block* tail = producer->tail;
    if (producer->tail_used < tail->capacity) tail->words()[producer->tail_used] = kEndOfBlock;
    tail->next.store(block, std::memory_order_release);
    producer->tail = block;
    producer->tail_used = 0;
  }
  uint32_t* at = producer->tail->words() + producer->tail_used;
  at[0] = static_cast<uint32_t>(kind);
  std::memcpy(at + 2, words, PayloadWords(kind) * sizeof(uint32_t));
  return PushResult::kQueued;
}

Block* EventQueue::NextBlock(Producer* producer) noexcept {
  BlockPool& pool = producer->queue->pool_;
  const uint32_t bytes = producer->next_block_bytes;
  Block* block = bytes == kFullBlockBytes ? pool.Take(false) : nullptr;
  if (block == nullptr) {
    if (producer->allocation_skip == 0) {
      block = bytes == kFullBlockBytes ? pool.Take(true) : AllocateBlock(bytes);
      if (block == nullptr) {
        producer->allocation_backoff = NextBackoff(producer->allocation_backoff);
        producer->allocation_skip = producer->allocation_backoff;
      }
    } else {
      --producer->allocation_skip;
    }
    // Without memory, a block the consumer gave back is taken at once.
    if (block == nullptr) block = pool.Take(false);
    if (block == nullptr) return nullptr;
  }
  producer->allocation_backoff = 0;
  producer->allocation_skip = 0;
  producer->next_block_bytes = NextBlockBytes(block->bytes());
  return block;
}

EventQueue::PushResult EventQueue::Publish(Producer* producer) noexcept {
  EventQueue* queue = producer->queue;
  uint32_t* at = producer->tail->words() + producer->tail_used;
  const RecordKind kind = KindAt(at);
  // Stamped as late as possible: a call that ended before this one began
  // has published a smaller stamp, and the consumer sees it first.
  uint64_t stamp = static_cast<uint64_t>(kind);
  if (queue->stamping_.load(std::memory_order_relaxed)) {
    const uint64_t now = queue->source_ == StampSource::kCounter
                             ? platform::ReadTimestampCounter()
                             : queue->ticket_.fetch_add(1, std::memory_order_relaxed) + 1;
    stamp |= (now + producer->hooks.StampSkew()) << 2;
  }
  at[0] = static_cast<uint32_t>(stamp);
  at[1] = static_cast<uint32_t>(stamp >> 32);
  producer->tail_used += RecordWords(kind);
  // Sequentially consistent, like the consumer's turn to idle: of the two,
  // at least one sees the other, so no record is left without a wake.
  producer->published.fetch_add(1, std::memory_order_seq_cst);
  uint32_t state = queue->state_.load(std::memory_order_seq_cst);
  if (state == 0) return PushResult::kQueued;
  if ((state & kClosed) != 0) return PushResult::kClosed;
  // The consumer is idle: the producer that takes that away wakes it.
  return queue->state_.compare_exchange_strong(state, state & ~kIdle, std::memory_order_seq_cst)
             ? PushResult::kQueuedWake
             : PushResult::kQueued;
}

EventQueue::PushResult EventQueue::Drop(Producer* producer) noexcept {
  EventQueue* queue = producer->queue;
  queue->dropped_.fetch_add(1, std::memory_order_seq_cst);
  uint32_t state = queue->state_.load(std::memory_order_seq_cst);
  if ((state & kClosed) != 0) return PushResult::kClosed;
  // An idle consumer is woken once, so that it can warn even when nothing
  // else arrives; after the warning drops wake nobody.
  if ((state & kIdle) == 0 || queue->drop_warned_.load(std::memory_order_relaxed)) {
    return PushResult::kDropped;
  }
  return queue->state_.compare_exchange_strong(state, state & ~kIdle, std::memory_order_seq_cst)
             ? PushResult::kDroppedWake
             : PushResult::kDropped;
}

void EventQueue::WakeFailed() noexcept {
  state_.fetch_or(kIdle, std::memory_order_seq_cst);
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
    Watch(producer);
  }
}

void EventQueue::Reclaim(Producer** link) noexcept {
  Producer* producer = *link;
  *link = producer->next;
  {
    LockGuard<SpinLock> lock(attach_lock_);
    --registered_;
    UpdateStampingWithLockHeld();
  }
  DropHold(producer);
}

bool EventQueue::Scan() noexcept {
  for (;;) {
    ++looks_;
    if (has_attached_.load(std::memory_order_seq_cst)) ImportProducers();
    // Producers without records are read again; those that have some now
    // join the heap. An ended one read empty has nothing more to come.
    for (Producer** link = &watch_; Producer* producer = *link;) {
      hooks_.OnVisit();
      // Ended first: its last publication came before.
      const bool ended = producer->ended.load(std::memory_order_acquire);
      producer->known = producer->published.load(std::memory_order_seq_cst);
      hooks_.OnRead(producer, LookPass::kFirst);
      if (producer->consumed == producer->known) {
        if (ended) {
          Reclaim(link);
        } else {
          link = &producer->next;
        }
        continue;
      }
      *link = producer->next;
      producer->head_stamp = StampAt(Head(producer));
      producer->known_since = looks_;
      heap_.Insert(producer);
    }
    Producer* best = heap_.top();
    if (best == nullptr) return false;
    if (best->known_since == looks_) {
      // The best record became visible during this look, perhaps after a
      // producer was read as empty: a record that producer published before
      // the best one's call began must go first. Look at those once more.
      bool again = has_attached_.load(std::memory_order_seq_cst);
      for (Producer** link = &watch_; Producer* producer = *link;) {
        hooks_.OnVisit();
        const uint64_t published = producer->published.load(std::memory_order_seq_cst);
        hooks_.OnRead(producer, LookPass::kAgain);
        if (published == producer->known) {
          link = &producer->next;
          continue;
        }
        *link = producer->next;
        producer->known = published;
        producer->head_stamp = StampAt(Head(producer));
        producer->known_since = looks_;
        if (producer->head_stamp < best->head_stamp) again = true;
        heap_.Insert(producer);
      }
      if (again) continue;
    }
    run_ = heap_.PopTop();
    run_limit_ = heap_.empty() ? UINT64_MAX : heap_.top()->head_stamp;
    return true;
  }
}

EventQueue::PopResult EventQueue::TryPop(EventRecord* out) noexcept {
  if (Producer* producer = run_) {
    if (producer->consumed != producer->known) {
      const uint64_t stamp = StampAt(Head(producer));
      if (stamp <= run_limit_) {
        TakeHead(producer, out);
        return PopResult::kRecord;
      }
      producer->head_stamp = stamp;
      heap_.Insert(producer);
    } else {
      Watch(producer);
    }
    run_ = nullptr;
  }
  if (!Scan()) return PopResult::kEmpty;
  TakeHead(run_, out);
  return PopResult::kRecord;
}

bool EventQueue::MoreKnown() const noexcept {
  return !heap_.empty() || (run_ != nullptr && run_->consumed != run_->known);
}

bool EventQueue::TryIdle() noexcept {
  if (closed_) return true;
  state_.fetch_or(kIdle, std::memory_order_seq_cst);
  // A run read to its end: its producer is read again below like the others.
  if (run_ != nullptr && run_->consumed == run_->known) {
    Watch(run_);
    run_ = nullptr;
  }
  // Looked at after turning idle: a record published before that is seen
  // here, and one published after sees the consumer idle and wakes it.
  bool more = MoreKnown() || has_attached_.load(std::memory_order_seq_cst) ||
              (dropped_.load(std::memory_order_seq_cst) != 0 &&
               !drop_warned_.load(std::memory_order_relaxed));
  for (Producer** link = &watch_; Producer* producer = *link;) {
    const bool ended = producer->ended.load(std::memory_order_acquire);
    if (producer->published.load(std::memory_order_seq_cst) != producer->known) {
      more = true;
    } else if (ended && producer->known == producer->consumed) {
      Reclaim(link);  // nothing of it is left: its memory goes now
      continue;
    }
    link = &producer->next;
  }
  pool_.NoteIdle(NowMilliseconds());
  if (!more) return true;
  // Busy again, unless a producer already took the idle state away: then
  // its wake is on the way.
  uint32_t state = state_.load(std::memory_order_seq_cst);
  while ((state & kIdle) != 0) {
    if (state_.compare_exchange_weak(state, state & ~kIdle, std::memory_order_seq_cst)) {
      return false;
    }
  }
  return true;
}

bool EventQueue::TrimWhileIdle(uint64_t now_ms) noexcept {
  if (closed_ || (state_.load(std::memory_order_seq_cst) & kIdle) == 0) return false;
  return pool_.Decay(now_ms);
}

bool EventQueue::TakeDropWarning(uint64_t* count) noexcept {
  if (drop_warned_.load(std::memory_order_relaxed)) return false;
  const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped == 0) return false;
  drop_warned_.store(true, std::memory_order_relaxed);
  *count = dropped;
  return true;
}

void EventQueue::Close() noexcept {
  if (closed_) return;
  closed_ = true;
  // Later records are refused, and no producer attaches any more (it checks
  // under the attach lock, which ImportProducers takes after this).
  state_.fetch_or(kClosed, std::memory_order_seq_cst);
  ImportProducers();
  // No waiting for anyone: a thread still attached keeps its own hold on
  // its chain and frees it when it next reports or ends.
  WatchAll();
  while (Producer* producer = watch_) {
    watch_ = producer->next;
    DropHold(producer);
  }
  pool_.Close();
}

}  // namespace broadcast
