#include "relay/event_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/thread_exit.h"
#include "relay/timestamp_counter.h"

namespace broadcast {

// 32 KiB a block: a burst of a thousand events costs one block, and blocks
// go round through the queue's pool rather than through malloc.
constexpr uint32_t kRecordsPerBlock = 1169;

struct Block {
  std::atomic<Block*> next{nullptr};
  EventRecord records[kRecordsPerBlock];
};
static_assert(sizeof(Block) <= 32768);

namespace {

// Written to at creation, so that the first events of a registration find
// memory that is already mapped and in the cache.
constexpr size_t kPrefilledBlocks = 4;
// Kept for reuse at most: 1 MiB per queue, also while idle. A longer burst
// takes the rest from malloc, and gives it back as it is delivered.
constexpr size_t kPooledBlocks = 32;
// After a block could not be allocated, a producer drops events without
// trying malloc again for 1, 2, 4 ... up to this many of them (blocks that
// come back to the pool are taken at once).
constexpr uint32_t kMaxAllocationBackoff = 1u << 16;

std::atomic<int64_t> g_live_blocks{0};
std::atomic<int64_t> g_failing_blocks{0};

Block* AllocateBlock() noexcept {
  if (g_failing_blocks.load(std::memory_order_relaxed) > 0 &&
      g_failing_blocks.fetch_sub(1, std::memory_order_relaxed) > 0) {
    return nullptr;
  }
  auto* block = new (std::nothrow) Block;
  if (block != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void FreeBlock(Block* block) noexcept {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  delete block;
}

uint32_t NextBackoff(uint32_t backoff) {
  return std::min(kMaxAllocationBackoff, backoff == 0 ? 1u : backoff * 2);
}

}  // namespace

StampSource DefaultStampSource() noexcept {
  return HasInvariantTimestampCounter() ? StampSource::kCounter : StampSource::kTicket;
}

class Producer {
 public:
  // The producing thread, as it attaches.
  Producer(EventQueue* owner, Block* first) : queue(owner), tail(first), head(first) {}

  // The producing thread's line. Atomic: the count of records published,
  // written by the producing thread, read by the consumer.
  alignas(64) std::atomic<uint64_t> published{0};
  // Set once.
  EventQueue* const queue;
  // The producing thread only.
  Block* tail;
  uint32_t tail_used = 0;
  uint32_t allocation_skip = 0;  // events to drop before trying malloc again
  uint32_t allocation_backoff = 0;
  uint64_t skew = 0;  // tests only

  // Atomics, both sides: the thread's farewell, and the two holders (the
  // thread while attached, the queue while open).
  alignas(64) std::atomic<bool> ended{false};
  std::atomic<int> holds{2};

  // Under the queue's attach_lock_.
  Producer* next_attached = nullptr;

  // The consumer thread only: where it reads, and its place among the
  // producers with records (a pairing heap by the stamp of the oldest
  // record: child, sibling) or among those without (the watch list: next).
  alignas(64) Block* head;
  uint32_t head_used = 0;
  uint64_t consumed = 0;
  uint64_t known = 0;  // published count last read
  uint64_t head_stamp = 0;
  uint64_t known_since = 0;  // the look that found the records up to `known`
  Producer* next = nullptr;
  Producer* child = nullptr;
  Producer* sibling = nullptr;
};

namespace {

thread_local Producer* t_producer = nullptr;

}  // namespace

// Whoever gives up the last hold frees the chain: the records in it are
// plain data, freed unrun. Its blocks go to the pool while the queue is open.
void DropHold(Producer* producer) noexcept;

struct QueueAccess {
  static void GiveBack(EventQueue* queue, Block* block) noexcept;
};

void DropHold(Producer* producer) noexcept {
  if (producer->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  for (Block* block = producer->head; block != nullptr;) {
    Block* next = block->next.load(std::memory_order_relaxed);
    QueueAccess::GiveBack(producer->queue, block);
    block = next;
  }
  delete producer;
}

namespace {

void Detach(Producer* producer, QueueOwner* owner) noexcept {
  producer->ended.store(true, std::memory_order_release);
  DropHold(producer);
  owner->Release();
}

// The consumer's view of a producer's oldest record not yet handed out
// (there is one: consumed < known). A block read to its end goes back.
const EventRecord& Head(EventQueue* queue, Producer* producer) noexcept {
  if (producer->head_used == kRecordsPerBlock) {
    // The producer linked the next block before publishing into it.
    Block* old = producer->head;
    producer->head = old->next.load(std::memory_order_acquire);
    producer->head_used = 0;
    QueueAccess::GiveBack(queue, old);
  }
  return producer->head->records[producer->head_used];
}

// The pairing heap of producers with records, smallest head stamp on top.
Producer* Meld(Producer* a, Producer* b) noexcept {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (b->head_stamp < a->head_stamp) std::swap(a, b);
  b->sibling = a->child;
  a->child = b;
  return a;
}

// The children of a removed top, melded in pairs left to right, then the
// pairs right to left.
Producer* MeldPairs(Producer* first) noexcept {
  Producer* pairs = nullptr;
  while (first != nullptr) {
    Producer* a = first;
    Producer* b = a->sibling;
    first = b != nullptr ? b->sibling : nullptr;
    a->sibling = nullptr;
    if (b != nullptr) b->sibling = nullptr;
    Producer* pair = Meld(a, b);
    pair->sibling = pairs;
    pairs = pair;
  }
  Producer* top = nullptr;
  while (pairs != nullptr) {
    Producer* next = pairs->sibling;
    pairs->sibling = nullptr;
    top = Meld(top, pairs);
    pairs = next;
  }
  return top;
}

}  // namespace

void EventQueue::Insert(Producer* producer) noexcept {
  producer->child = nullptr;
  producer->sibling = nullptr;
  heap_ = Meld(heap_, producer);
}

Producer* EventQueue::PopTop() noexcept {
  Producer* top = heap_;
  if (top == nullptr) return nullptr;
  heap_ = MeldPairs(top->child);
  top->child = nullptr;
  return top;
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
  while (Producer* producer = PopTop()) Watch(producer);
}

EventQueue::EventQueue(QueueOwner* owner, StampSource source) : owner_(owner), source_(source) {
  for (size_t i = 0; i < kPrefilledBlocks; ++i) {
    Block* block = AllocateBlock();
    if (block == nullptr) break;
    std::memset(static_cast<void*>(block->records), 0, sizeof(block->records));
    GiveBack(block);
  }
}

EventQueue::~EventQueue() {
  Close();
}

void EventQueue::OnThreadExit(void* value) noexcept {
  auto* producer = static_cast<Producer*>(value);
  if (t_producer == producer) t_producer = nullptr;
  Detach(producer, producer->queue->owner_);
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
  if ((state_.load(std::memory_order_acquire) & kClosed) != 0) return nullptr;
  // A block the consumer gave back first. Without one, and out of memory a
  // moment ago: this event is dropped without trying malloc again.
  Block* first = TakePooled();
  for (uint32_t skip = attach_skip_.load(std::memory_order_relaxed);
       first == nullptr && skip > 0;) {
    if (attach_skip_.compare_exchange_weak(skip, skip - 1, std::memory_order_relaxed)) {
      dropped_.fetch_add(1, std::memory_order_seq_cst);
      return nullptr;
    }
  }
  if (first == nullptr) first = AllocateBlock();
  std::unique_ptr<Producer> producer(first == nullptr ? nullptr
                                                      : new (std::nothrow) Producer(this, first));
  if (!producer) {
    GiveBack(first);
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
      GiveBack(first);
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
  Detach(producer, producer->queue->owner_);
}

EventQueue::PushResult EventQueue::Begin(Producer* producer, RecordKind kind,
                                         const uint32_t (&words)[5]) noexcept {
  if (producer->tail_used == kRecordsPerBlock) {
    EventQueue* queue = producer->queue;
    Block* block = queue->TakePooled();
    if (block == nullptr) {
      if (producer->allocation_skip > 0) {
        --producer->allocation_skip;
        return Drop(producer);
      }
      block = AllocateBlock();
      if (block == nullptr) {
        producer->allocation_backoff = NextBackoff(producer->allocation_backoff);
        producer->allocation_skip = producer->allocation_backoff;
        return Drop(producer);
      }
    }
    producer->allocation_backoff = 0;
    producer->allocation_skip = 0;
    producer->tail->next.store(block, std::memory_order_release);
    producer->tail = block;
    producer->tail_used = 0;
  }
  EventRecord& record = producer->tail->records[producer->tail_used];
  record.stamp_low = static_cast<uint32_t>(kind);
  std::memcpy(record.words, words, sizeof(record.words));
  return PushResult::kQueued;
}

EventQueue::PushResult EventQueue::Publish(Producer* producer) noexcept {
  EventQueue* queue = producer->queue;
  EventRecord& record = producer->tail->records[producer->tail_used];
  // Stamped as late as possible: a call that ended before this one began
  // has published a smaller stamp, and the consumer sees it first.
  uint64_t stamp = record.stamp_low & 3u;
  if (queue->stamping_.load(std::memory_order_relaxed)) {
    const uint64_t now = queue->source_ == StampSource::kCounter
                             ? ReadTimestampCounter()
                             : queue->ticket_.fetch_add(1, std::memory_order_relaxed) + 1;
    stamp |= (now + producer->skew) << 2;
  }
  record.stamp_low = static_cast<uint32_t>(stamp);
  record.stamp_high = static_cast<uint32_t>(stamp >> 32);
  ++producer->tail_used;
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
      ++visits_;
      // Ended first: its last publication came before.
      const bool ended = producer->ended.load(std::memory_order_acquire);
      producer->known = producer->published.load(std::memory_order_seq_cst);
      if (look_hook_ != nullptr) look_hook_(look_hook_arg_, producer);
      if (producer->consumed == producer->known) {
        if (ended) {
          Reclaim(link);
        } else {
          link = &producer->next;
        }
        continue;
      }
      *link = producer->next;
      producer->head_stamp = Head(this, producer).stamp();
      producer->known_since = looks_;
      Insert(producer);
    }
    Producer* best = heap_;
    if (best == nullptr) return false;
    if (best->known_since == looks_) {
      // The best record became visible during this look, perhaps after a
      // producer was read as empty: a record that producer published before
      // the best one's call began must go first. Look at those once more.
      bool again = has_attached_.load(std::memory_order_seq_cst);
      for (Producer** link = &watch_; Producer* producer = *link;) {
        ++visits_;
        const uint64_t published = producer->published.load(std::memory_order_seq_cst);
        if (published == producer->known) {
          link = &producer->next;
          continue;
        }
        *link = producer->next;
        producer->known = published;
        producer->head_stamp = Head(this, producer).stamp();
        producer->known_since = looks_;
        if (producer->head_stamp < best->head_stamp) again = true;
        Insert(producer);
      }
      if (again) continue;
    }
    run_ = PopTop();
    run_limit_ = heap_ != nullptr ? heap_->head_stamp : UINT64_MAX;
    return true;
  }
}

EventQueue::PopResult EventQueue::TryPop(EventRecord* out) noexcept {
  if (Producer* producer = run_) {
    if (producer->consumed != producer->known) {
      const EventRecord& record = Head(this, producer);
      if (record.stamp() <= run_limit_) {
        *out = record;
        ++producer->head_used;
        ++producer->consumed;
        return PopResult::kRecord;
      }
      producer->head_stamp = record.stamp();
      Insert(producer);
    } else {
      Watch(producer);
    }
    run_ = nullptr;
  }
  if (!Scan()) return PopResult::kEmpty;
  Producer* producer = run_;
  *out = Head(this, producer);
  ++producer->head_used;
  ++producer->consumed;
  return PopResult::kRecord;
}

bool EventQueue::MoreKnown() const noexcept {
  return heap_ != nullptr || (run_ != nullptr && run_->consumed != run_->known);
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
  Trim(kPooledBlocks);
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
  Block* pooled = nullptr;
  {
    LockGuard<SpinLock> lock(pool_lock_);
    pool_open_ = false;
    pooled = pool_;
    pool_ = nullptr;
    pooled_.store(0, std::memory_order_relaxed);
  }
  while (pooled != nullptr) {
    Block* next = pooled->next.load(std::memory_order_relaxed);
    FreeBlock(pooled);
    pooled = next;
  }
}

Block* EventQueue::TakePooled() noexcept {
  if (pooled_.load(std::memory_order_relaxed) == 0) return nullptr;
  LockGuard<SpinLock> lock(pool_lock_);
  Block* block = pool_;
  if (block == nullptr) return nullptr;
  pool_ = block->next.load(std::memory_order_relaxed);
  pooled_.store(pooled_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  block->next.store(nullptr, std::memory_order_relaxed);
  return block;
}

void EventQueue::GiveBack(Block* block) noexcept {
  if (block == nullptr) return;
  {
    LockGuard<SpinLock> lock(pool_lock_);
    const size_t pooled = pooled_.load(std::memory_order_relaxed);
    if (pool_open_ && pooled < kPooledBlocks) {
      block->next.store(pool_, std::memory_order_relaxed);
      pool_ = block;
      pooled_.store(pooled + 1, std::memory_order_relaxed);
      return;
    }
  }
  FreeBlock(block);
}

void QueueAccess::GiveBack(EventQueue* queue, Block* block) noexcept {
  queue->GiveBack(block);
}

void EventQueue::Trim(size_t keep) noexcept {
  if (pooled_.load(std::memory_order_relaxed) <= keep) return;
  Block* extra = nullptr;
  {
    LockGuard<SpinLock> lock(pool_lock_);
    Block* last = nullptr;  // the last block kept
    Block* block = pool_;
    for (size_t i = 0; i < keep && block != nullptr; ++i) {
      last = block;
      block = block->next.load(std::memory_order_relaxed);
    }
    extra = block;
    if (last != nullptr) {
      last->next.store(nullptr, std::memory_order_relaxed);
    } else {
      pool_ = nullptr;
    }
    pooled_.store(std::min(keep, pooled_.load(std::memory_order_relaxed)),
                  std::memory_order_relaxed);
  }
  while (extra != nullptr) {
    Block* next = extra->next.load(std::memory_order_relaxed);
    FreeBlock(extra);
    extra = next;
  }
}

size_t EventQueue::ProducerCountForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  WatchAll();
  size_t count = 0;
  for (Producer** link = &watch_; Producer* producer = *link;) {
    const bool ended = producer->ended.load(std::memory_order_acquire);
    if (ended && producer->published.load(std::memory_order_acquire) == producer->consumed) {
      Reclaim(link);
      continue;
    }
    ++count;
    link = &producer->next;
  }
  return count;
}

uint64_t EventQueue::PendingForTest() noexcept {
  if (has_attached_.load(std::memory_order_acquire)) ImportProducers();
  WatchAll();
  uint64_t pending = 0;
  for (const Producer* producer = watch_; producer != nullptr; producer = producer->next) {
    pending += producer->published.load(std::memory_order_acquire) - producer->consumed;
  }
  return pending;
}

size_t EventQueue::PooledBlocksForTest() noexcept {
  return pooled_.load(std::memory_order_relaxed);
}

int64_t EventQueue::LiveBlocksForTest() noexcept {
  return g_live_blocks.load(std::memory_order_relaxed);
}

int64_t EventQueue::FailBlockAllocationsForTest(int64_t count) noexcept {
  return std::max<int64_t>(0, g_failing_blocks.exchange(count, std::memory_order_relaxed));
}

void EventQueue::SkewStampsForTest(Producer* producer, int64_t skew) noexcept {
  producer->skew = static_cast<uint64_t>(skew);
}

}  // namespace broadcast
