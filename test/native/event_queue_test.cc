// The event queue on its own: the order across threads (by the time-stamp
// counter and by the ticket), chained and recycled blocks, the wake protocol,
// threads that end, a producer held between writing and publishing, running
// out of memory, and closing with records queued.
#include "queue/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/timestamp_counter.h"

namespace broadcast {
namespace {

using PushResult = EventQueue::PushResult;
using PopResult = EventQueue::PopResult;

// Effects in a full-size block, and statuses (a status takes 12 bytes, an
// effect 28).
constexpr uint32_t kBlockRecords = 1169;
constexpr uint32_t kBlockStatuses = 2729;

class CountingOwner final : public QueueOwner {
 public:
  void Retain() noexcept override { holds.fetch_add(1); }
  void Release() noexcept override { holds.fetch_sub(1); }
  void WakeConsumer() noexcept override {}  // the tests wake through their Waker
  std::atomic<int> holds{0};
};

// Stands in for the host's wake-up of the JavaScript thread.
class Waker {
 public:
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
    changed_.notify_all();
  }
  uint64_t wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }
  // False when no wake came beyond `seen` within a generous bound: a lost
  // wake-up, which would hang the JavaScript side for good.
  bool WaitBeyond(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return wakes_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t wakes_ = 0;
};

bool Wakes(PushResult result) {
  return result == PushResult::kQueuedWake || result == PushResult::kDroppedWake;
}

void PushOrWake(EventQueue& queue, Waker& waker, RecordKind kind, const uint32_t (&words)[5]) {
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  const PushResult result = EventQueue::Push(producer, kind, words);
  ASSERT_TRUE(result == PushResult::kQueued || result == PushResult::kQueuedWake);
  if (Wakes(result)) waker.Wake();
}

void PushStatus(EventQueue& queue, Waker& waker, uint32_t value) {
  PushOrWake(queue, waker, RecordKind::kStatus, {value, 0, 0, 0, 0});
}

// The JavaScript side: pops in order; idle, it sleeps until woken.
struct Consumer {
  EventQueue& queue;
  Waker& waker;
  std::vector<uint32_t> values;
  uint64_t pops = 0;

  // Until `count` records have arrived; false on a lost wake-up.
  bool Take(size_t count) {
    EventRecord record{};
    while (values.size() < count) {
      const uint64_t seen = waker.wakes();
      ++pops;
      if (queue.TryPop(&record) == PopResult::kRecord) {
        values.push_back(record.words[0]);
        continue;
      }
      if (!queue.TryIdle()) continue;
      if (!waker.WaitBeyond(seen)) return false;
    }
    return true;
  }
  // What is there now, without waiting.
  void Drain() {
    EventRecord record{};
    while (queue.TryPop(&record) == PopResult::kRecord) values.push_back(record.words[0]);
  }
};

std::vector<uint32_t> Iota(uint32_t count) {
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = i;
  return values;
}

// Places where a value comes after a larger one.
size_t Inversions(const std::vector<uint32_t>& values) {
  size_t count = 0;
  for (size_t i = 1; i < values.size(); ++i) count += values[i] < values[i - 1] ? 1 : 0;
  return count;
}

// Both ways of ordering threads, where this processor has both.
std::vector<StampSource> Sources() {
  std::vector<StampSource> sources{StampSource::kTicket};
  if (platform::HasInvariantTimestampCounter()) sources.push_back(StampSource::kCounter);
  return sources;
}

std::string Name(StampSource source) {
  return source == StampSource::kCounter ? "time-stamp counter" : "ticket";
}

TEST(EventQueue, OneThreadAcrossSeveralBlocksKeepsOrderKindsAndWords) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(owner.holds.load(), 1);
  EXPECT_FALSE(queue.StampingForTest()) << "one producer alone needs no stamp";
  const uint32_t count = 3 * kBlockRecords + 7;
  int wakes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const RecordKind kind = i % 3 == 0 ? RecordKind::kEffect : RecordKind::kStatus;
    const PushResult result =
        EventQueue::Push(producer, kind, {i, 0x80000000u, 0x00FF0000u, 0xFFFFFFFFu, ~i});
    ASSERT_TRUE(result == PushResult::kQueued || result == PushResult::kQueuedWake);
    if (result == PushResult::kQueuedWake) ++wakes;
  }
  EXPECT_EQ(wakes, 1) << "one wake for the whole batch";
  EXPECT_EQ(queue.PendingForTest(), count);
  EventRecord record{};
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord) << i;
    const bool effect = i % 3 == 0;
    EXPECT_EQ(record.kind(), effect ? RecordKind::kEffect : RecordKind::kStatus);
    ASSERT_EQ(record.words[0], i);
    // A status carries its value alone.
    EXPECT_EQ(record.words[1], effect ? 0x80000000u : 0u);
    EXPECT_EQ(record.words[2], effect ? 0x00FF0000u : 0u);
    EXPECT_EQ(record.words[3], effect ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(record.words[4], effect ? ~i : 0u);
    EXPECT_EQ(queue.MoreKnown() || i + 1 == count, true);
  }
  EXPECT_EQ(queue.TryPop(&record), PopResult::kEmpty);
  EXPECT_TRUE(queue.TryIdle());
  // Idle again: the next record wakes, the one after does not.
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kDropLoopHold, {}), PushResult::kQueuedWake);
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {}), PushResult::kQueued);
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.kind(), RecordKind::kDropLoopHold);
  EventQueue::DetachThisThread();
  EXPECT_EQ(owner.holds.load(), 0);
  // What the detached thread queued is still handed out.
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(queue.TryPop(&record), PopResult::kEmpty);
}

// The consumer may only go idle with nothing left: a record published and not
// handed out, or one published while it turns idle, keeps it busy.
TEST(EventQueue, TheConsumerGoesIdleOnlyWithNothingLeft) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {1}), PushResult::kQueuedWake);
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {2}), PushResult::kQueued);
  EventRecord record{};
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_FALSE(queue.TryIdle()) << "one record is still queued";
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 2u);
  // Published, never looked at by a pop: TryIdle itself must see it.
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {3}), PushResult::kQueued);
  EXPECT_FALSE(queue.TryIdle());
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 3u);
  EXPECT_EQ(queue.TryPop(&record), PopResult::kEmpty);
  EXPECT_TRUE(queue.TryIdle());
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {4}), PushResult::kQueuedWake);
  // A newcomer whose record the consumer has never seen keeps it busy too.
  std::thread([&] {
    Producer* other = queue.ProducerForThisThread();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(EventQueue::Push(other, RecordKind::kStatus, {5}), PushResult::kQueued);
  }).join();
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 4u);
  EXPECT_FALSE(queue.TryIdle());
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 5u);
  EventQueue::DetachThisThread();
}

// Threads in strict turns (each one reports after the previous report has
// returned): what comes out is the order of the turns. Per-thread order
// alone would give every thread's events in one run.
void TakeTurns(EventQueue& queue, Waker& waker, uint32_t threads, uint32_t count,
               int64_t skew_of_first) {
  std::atomic<uint32_t> turn{0};
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Producer* producer = queue.ProducerForThisThread();
      ASSERT_NE(producer, nullptr);
      if (t == 0 && skew_of_first != 0) EventQueue::SkewStampsForTest(producer, skew_of_first);
      for (;;) {
        uint32_t now = turn.load(std::memory_order_acquire);
        while (now < count && now % threads != t) {
          std::this_thread::yield();
          now = turn.load(std::memory_order_acquire);
        }
        if (now >= count) break;
        PushStatus(queue, waker, now);
        turn.store(now + 1, std::memory_order_release);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

TEST(EventQueue, ThreadsThatTakeTurnsKeepTheirOrder) {
  for (StampSource source : Sources()) {
    for (uint32_t threads : {2u, 4u}) {
      SCOPED_TRACE(Name(source) + ", " + std::to_string(threads) + " threads");
      // Drained afterwards: every record is there at once and only the
      // stamps decide.
      {
        CountingOwner owner;
        EventQueue queue(&owner, source);
        Waker waker;
        TakeTurns(queue, waker, threads, 4000, 0);
        Consumer consumer{queue, waker, {}};
        consumer.Drain();
        EXPECT_EQ(consumer.values, Iota(4000));
      }
      // Drained meanwhile: the consumer meets producers that look empty.
      {
        CountingOwner owner;
        EventQueue queue(&owner, source);
        Waker waker;
        Consumer consumer{queue, waker, {}};
        std::thread turns([&] { TakeTurns(queue, waker, threads, 20000, 0); });
        EXPECT_TRUE(consumer.Take(20000));
        turns.join();
        EXPECT_EQ(Inversions(consumer.values), 0u);
        EXPECT_EQ(consumer.values, Iota(20000));
      }
    }
  }
}

// The control: one thread's stamps pushed into the future. The check above
// must see the order broken, or it could not fail at all.
TEST(EventQueue, ASkewedStampIsCaughtByTheOrderCheck) {
  for (StampSource source : Sources()) {
    SCOPED_TRACE(Name(source));
    CountingOwner owner;
    EventQueue queue(&owner, source);
    Waker waker;
    const int64_t skew = source == StampSource::kCounter ? int64_t{1} << 40 : int64_t{1} << 30;
    TakeTurns(queue, waker, 2, 4000, skew);
    Consumer consumer{queue, waker, {}};
    consumer.Drain();
    ASSERT_EQ(consumer.values.size(), 4000u);
    EXPECT_NE(consumer.values, Iota(4000));
    EXPECT_GT(Inversions(consumer.values), 0u);
  }
}

// The look that finds a producer's first record reads again the producers it
// found empty: here the first one read publishes its record right after it
// was read, and only then does the other publish (a later call, so a later
// stamp). The earlier record must still come out first.
struct RacingPair {
  std::mutex mutex;
  std::condition_variable changed;
  Producer* producers[2] = {};
  bool publish[2] = {};
  bool published[2] = {};
  bool finish = false;
  bool acted = false;
  int first_read = -1;
  LookPass pass = LookPass::kFirst;  // the pass of the look that sets it off

  int IndexOf(const Producer* producer) const { return producer == producers[0] ? 0 : 1; }
  // On the consumer's thread, inside its look.
  static void OnRead(void* arg, const Producer* producer, LookPass pass) {
    auto* self = static_cast<RacingPair*>(arg);
    if (self->acted || pass != self->pass) return;
    self->acted = true;
    self->first_read = self->IndexOf(producer);
    self->PublishAndWait(self->first_read);
    self->PublishAndWait(1 - self->first_read);
  }
  void PublishAndWait(int index) {
    std::unique_lock<std::mutex> lock(mutex);
    publish[index] = true;
    changed.notify_all();
    changed.wait(lock, [&] { return published[index]; });
  }
  // On a producing thread: writes `value`, publishes it when told to, then
  // waits until the test is done.
  void Race(EventQueue& queue, int index) {
    Producer* producer = queue.ProducerForThisThread();
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(EventQueue::Begin(producer, RecordKind::kStatus,
                                {static_cast<uint32_t>(index), 0, 0, 0, 0}),
              PushResult::kQueued);
    std::unique_lock<std::mutex> lock(mutex);
    producers[index] = producer;
    changed.notify_all();
    changed.wait(lock, [&] { return publish[index]; });
    lock.unlock();
    EventQueue::Publish(producer);
    lock.lock();
    published[index] = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finish; });
  }
  void WaitForBoth() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return producers[0] && producers[1]; });
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    finish = true;
    changed.notify_all();
  }
};

TEST(EventQueue, ARecordPublishedDuringALookStillGoesFirst) {
  for (StampSource source : Sources()) {
    SCOPED_TRACE(Name(source));
    CountingOwner owner;
    EventQueue queue(&owner, source);
    RacingPair pair;
    std::vector<std::thread> threads;
    for (int index = 0; index < 2; ++index) {
      threads.emplace_back([&, index] { pair.Race(queue, index); });
    }
    pair.WaitForBoth();
    ASSERT_EQ(queue.ProducerCountForTest(), 2u);  // both known, neither with a record
    queue.SetLookHookForTest(&RacingPair::OnRead, &pair);
    EventRecord record{};
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
    ASSERT_TRUE(pair.acted);
    EXPECT_EQ(record.words[0], static_cast<uint32_t>(pair.first_read))
        << "the record published first, found on a second read, goes first";
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
    EXPECT_EQ(record.words[0], static_cast<uint32_t>(1 - pair.first_read));
    queue.SetLookHookForTest(nullptr, nullptr);
    pair.Finish();
    for (std::thread& thread : threads) thread.join();
  }
}

// The second read itself: a third producer's record is the best of the first
// pass, and while the two found empty are read again, the first of them
// publishes, then the other. Both records are stamped before the third's
// (its stamps run ahead, as when the two were held between taking their
// stamp and publishing). The one found on the second read goes before the
// best, so the look starts over and finds the other's too, which is earlier
// still: the records come out in stamp order.
TEST(EventQueue, ARecordPublishedDuringTheSecondReadStillGoesFirst) {
  for (StampSource source : Sources()) {
    SCOPED_TRACE(Name(source));
    CountingOwner owner;
    EventQueue queue(&owner, source);
    RacingPair pair;
    pair.pass = LookPass::kAgain;
    std::vector<std::thread> threads;
    for (int index = 0; index < 2; ++index) {
      threads.emplace_back([&, index] { pair.Race(queue, index); });
    }
    pair.WaitForBoth();
    std::thread ahead([&] {
      Producer* producer = queue.ProducerForThisThread();
      ASSERT_NE(producer, nullptr);
      EventQueue::SkewStampsForTest(
          producer, source == StampSource::kCounter ? int64_t{1} << 40 : int64_t{1} << 30);
      EventQueue::Push(producer, RecordKind::kStatus, {2, 0, 0, 0, 0});
    });
    ahead.join();
    ASSERT_EQ(queue.ProducerCountForTest(), 3u);
    queue.SetLookHookForTest(&RacingPair::OnRead, &pair);
    EventRecord record{};
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
    ASSERT_TRUE(pair.acted) << "the look read the empty producers a second time";
    EXPECT_EQ(record.words[0], static_cast<uint32_t>(pair.first_read))
        << "the record published first during the second read goes first";
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
    EXPECT_EQ(record.words[0], static_cast<uint32_t>(1 - pair.first_read));
    ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
    EXPECT_EQ(record.words[0], 2u);
    queue.SetLookHookForTest(nullptr, nullptr);
    pair.Finish();
    for (std::thread& thread : threads) thread.join();
  }
}

// Four threads report at once while the consumer drains: a lock stands in
// for the library's own order, so each report ends before the next begins,
// and what comes out is exactly that order, with no wake-up lost.
TEST(EventQueue, ConcurrentThreadsComeOutInReportOrder) {
  for (StampSource source : Sources()) {
    SCOPED_TRACE(Name(source));
    CountingOwner owner;
    EventQueue queue(&owner, source);
    Waker waker;
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerThread = 30000;
    std::mutex order_lock;
    std::vector<uint32_t> reported;
    reported.reserve(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) {
          std::lock_guard<std::mutex> lock(order_lock);
          const uint32_t value = (t << 24) | i;
          reported.push_back(value);
          PushStatus(queue, waker, value);
        }
      });
    }
    Consumer consumer{queue, waker, {}};
    EXPECT_TRUE(consumer.Take(kThreads * kPerThread));
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(consumer.values, reported);
    // All four threads have ended and their producers are gone.
    EXPECT_EQ(owner.holds.load(), 0);
    EXPECT_EQ(queue.ProducerCountForTest(), 0u);
  }
}

// The same without the lock: each thread's own order holds, nothing is lost
// or repeated.
TEST(EventQueue, ConcurrentThreadsWithoutAnOrderOfTheirOwn) {
  for (StampSource source : Sources()) {
    SCOPED_TRACE(Name(source));
    CountingOwner owner;
    EventQueue queue(&owner, source);
    Waker waker;
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerThread = 50000;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t i = 0; i < kPerThread; ++i) PushStatus(queue, waker, (t << 24) | i);
      });
    }
    Consumer consumer{queue, waker, {}};
    EXPECT_TRUE(consumer.Take(kThreads * kPerThread));
    for (std::thread& thread : threads) thread.join();
    std::vector<uint32_t> next(kThreads, 0);
    for (uint32_t value : consumer.values) {
      const uint32_t t = value >> 24;
      ASSERT_LT(t, kThreads);
      ASSERT_EQ(value & 0xFFFFFFu, next[t]) << "thread " << t;
      ++next[t];
    }
    EXPECT_EQ(queue.PendingForTest(), 0u);
  }
}

// Stamps are taken only while more than one producer has records: on with
// the second, off again once it has gone and its records are delivered.
TEST(EventQueue, StampsOnlyWhileSeveralThreadsReport) {
  CountingOwner owner;
  EventQueue queue(&owner, StampSource::kTicket);
  Waker waker;
  PushStatus(queue, waker, 0);
  EXPECT_FALSE(queue.StampingForTest());
  std::thread([&] {
    PushStatus(queue, waker, 1);
    EXPECT_TRUE(queue.StampingForTest());
  }).join();
  PushStatus(queue, waker, 2);
  Consumer consumer{queue, waker, {}};
  consumer.Drain();
  EXPECT_EQ(consumer.values, Iota(3));
  EXPECT_FALSE(queue.StampingForTest()) << "the second producer is reclaimed";
  PushStatus(queue, waker, 3);
  consumer.Drain();
  EXPECT_EQ(consumer.values, Iota(4));
  EventQueue::DetachThisThread();
}

// A producer held between writing its record and publishing it: the others'
// records do not wait for it, and its own goes out once published, with the
// consumer woken for it.
TEST(EventQueue, AHeldProducerHoldsNobodyBack) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  std::mutex gate;
  std::condition_variable changed;
  bool written = false;
  bool may_publish = false;
  std::thread held([&] {
    Producer* producer = queue.ProducerForThisThread();
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(EventQueue::Begin(producer, RecordKind::kStatus, {100, 0, 0, 0, 0}),
              PushResult::kQueued);
    std::unique_lock<std::mutex> lock(gate);
    written = true;
    changed.notify_all();
    changed.wait(lock, [&] { return may_publish; });
    if (Wakes(EventQueue::Publish(producer))) waker.Wake();
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return written; });
  }
  std::thread later([&] {
    for (uint32_t i = 1; i <= 3; ++i) PushStatus(queue, waker, i);
  });
  later.join();
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(3));
  EXPECT_EQ(consumer.values, (std::vector<uint32_t>{1, 2, 3}));
  EventRecord record{};
  EXPECT_EQ(queue.TryPop(&record), PopResult::kEmpty);
  EXPECT_TRUE(queue.TryIdle());
  const uint64_t seen = waker.wakes();
  {
    std::lock_guard<std::mutex> lock(gate);
    may_publish = true;
    changed.notify_all();
  }
  ASSERT_TRUE(waker.WaitBeyond(seen)) << "the publication must wake the idle consumer";
  EXPECT_TRUE(consumer.Take(4));
  EXPECT_EQ(consumer.values.back(), 100u);
  held.join();
}

// Threads come and go: each ended thread's producer is reclaimed once what
// it queued is delivered, its blocks go back to the pool, and a thread that
// writes to another queue lets go of the first.
TEST(EventQueue, ThreadsThatEndOrMoveOnAreReclaimed) {
  CountingOwner owner;
  EventQueue queue(&owner);
  CountingOwner other_owner;
  EventQueue other(&other_owner);
  Waker waker;
  const int64_t live_before = LiveBlocksForTest();
  for (uint32_t round = 0; round < 20; ++round) {
    std::thread([&] {
      for (uint32_t i = 0; i < 10; ++i) PushStatus(queue, waker, round * 10 + i);
    }).join();
  }
  EXPECT_EQ(owner.holds.load(), 0) << "the thread-exit hook detaches every producer";
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(200));
  EXPECT_EQ(consumer.values, Iota(200));
  EXPECT_EQ(queue.ProducerCountForTest(), 0u);
  EXPECT_LE(LiveBlocksForTest(), live_before + 20)
      << "the pool holds the blocks for the next threads";

  std::thread([&] {
    PushStatus(queue, waker, 7);
    EXPECT_EQ(owner.holds.load(), 1);
    PushStatus(other, waker, 8);
    EXPECT_EQ(owner.holds.load(), 0);
    EXPECT_EQ(other_owner.holds.load(), 1);
  }).join();
  EXPECT_EQ(other_owner.holds.load(), 0);
  EventRecord record{};
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 7u);
  ASSERT_EQ(other.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 8u);
  EXPECT_EQ(queue.ProducerCountForTest(), 0u);
  EXPECT_EQ(other.ProducerCountForTest(), 0u);
}

// Many short-lived threads, eight at a time, while the consumer keeps up
// (so it never finds the queue empty for long): the producers of ended
// threads go as their records are delivered, the consumer's look at the
// producers stays short, and no memory piles up.
TEST(EventQueue, ShortLivedThreadsLeaveNothingBehind) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  const int64_t live_before = LiveBlocksForTest();
  constexpr uint32_t kThreads = 2000;
  constexpr uint32_t kAtOnce = 8;
  constexpr uint32_t kEach = 3;
  std::thread spawner([&] {
    for (uint32_t wave = 0; wave < kThreads / kAtOnce; ++wave) {
      std::vector<std::thread> threads;
      for (uint32_t t = 0; t < kAtOnce; ++t) {
        threads.emplace_back([&, id = wave * kAtOnce + t] {
          for (uint32_t i = 0; i < kEach; ++i) PushStatus(queue, waker, (id << 2) | i);
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
  });
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(kThreads * kEach));
  spawner.join();
  std::vector<uint32_t> next(kThreads, 0);
  for (uint32_t value : consumer.values) {
    ASSERT_EQ(value & 3u, next[value >> 2]++) << "thread " << (value >> 2);
  }
  // A look at the producers per pop stays near the count of live threads,
  // not the count of threads that ever reported.
  EXPECT_LT(queue.VisitsForTest(), uint64_t{4} * kAtOnce * consumer.pops);
  EXPECT_EQ(queue.ProducerCountForTest(), 0u);
  EXPECT_TRUE(queue.TryIdle());
  EXPECT_LE(LiveBlocksForTest(), live_before + 32);
  EXPECT_LE(queue.PooledBlocksForTest(), 32u);
}

// Short-lived threads while the consumer is behind: each ended thread holds
// its small first block until its events are delivered, never a full-size
// one, so that a library that reports from a new thread each time meets no
// memory cliff.
TEST(EventQueue, ShortLivedThreadsWaitingForDeliveryHoldSmallBlocks) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  const size_t pooled = queue.PooledBlocksForTest();
  const int64_t live_before = LiveBlocksForTest();
  constexpr uint32_t kThreads = 1000;
  for (uint32_t t = 0; t < kThreads; ++t) {
    std::thread([&] {
      for (uint32_t i = 0; i < 3; ++i) PushStatus(queue, waker, t * 3 + i);
    }).join();
  }
  EXPECT_EQ(LiveBlocksForTest(), live_before + kThreads) << "one small block a thread";
  EXPECT_EQ(queue.PooledBlocksForTest(), pooled) << "no full-size block taken";
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(kThreads * 3));
  EXPECT_EQ(consumer.values, Iota(kThreads * 3));
  EXPECT_TRUE(queue.TryIdle());
  EXPECT_EQ(LiveBlocksForTest(), live_before) << "each freed once delivered";
}

// A backlog of many full-size blocks: delivered, its blocks stay in the pool
// for the next burst (the mark takes in the burst's peak), and as the queue
// stands idle the mark decays to the floor and the rest goes back to malloc.
TEST(EventQueue, ABacklogsBlocksAreKeptForTheNextBurstThenGiveBackWhileIdle) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  const int64_t live_before = LiveBlocksForTest();
  constexpr uint32_t kBlocks = 200;
  constexpr uint32_t kCount = kBlocks * kBlockStatuses;
  std::thread([&] {
    for (uint32_t i = 0; i < kCount; ++i) PushStatus(queue, waker, i);
  }).join();
  EXPECT_GE(LiveBlocksForTest(), live_before + kBlocks - 10);
  EXPECT_LE(LiveBlocksForTest(), live_before + kBlocks + 5) << "12 bytes a status";
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(kCount));
  EXPECT_EQ(consumer.values, Iota(kCount));
  EXPECT_TRUE(queue.TryIdle());
  EXPECT_GE(queue.PooledBlocksForTest(), kBlocks - 10u) << "kept for the next burst";
  EXPECT_TRUE(queue.KeepsMoreThanItsFloor());
  // The next burst of the same size takes no block from malloc.
  const int64_t live_kept = LiveBlocksForTest();
  std::thread([&] {
    for (uint32_t i = 0; i < kCount; ++i) PushStatus(queue, waker, i);
  }).join();
  EXPECT_LE(LiveBlocksForTest(), live_kept + 5);
  consumer.values.clear();
  EXPECT_TRUE(consumer.Take(kCount));
  EXPECT_TRUE(queue.TryIdle());
  // Idle: nothing goes before a decay period has passed, then a quarter of
  // the mark is kept each period, down to the floor.
  const uint64_t now = EventQueue::NowMilliseconds();
  const size_t kept = queue.PooledBlocksForTest();
  EXPECT_TRUE(queue.TrimWhileIdle(now));
  EXPECT_EQ(queue.PooledBlocksForTest(), kept);
  uint64_t at = now;
  for (int period = 0; period < 8 && queue.TrimWhileIdle(at += BlockPool::kDecayMilliseconds);
       ++period) {
  }
  EXPECT_FALSE(queue.KeepsMoreThanItsFloor());
  EXPECT_LE(queue.PooledBlocksForTest(), BlockPool::kFloor);
  EXPECT_LE(LiveBlocksForTest(), live_before + static_cast<int64_t>(BlockPool::kFloor))
      << "the floor, nothing more, once idle";
  // A consumer that is busy does not trim: it calls again once idle.
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {1}), PushResult::kQueuedWake);
  EXPECT_FALSE(queue.TrimWhileIdle(at + 10 * BlockPool::kDecayMilliseconds));
  EventQueue::DetachThisThread();
}

// Out of memory: the event is dropped and counted, malloc is tried again
// only after 1, 2, 4 ... dropped events, an idle consumer is woken once to
// warn, and blocks that come back through the consumer are used at once.
TEST(EventQueue, RunningOutOfMemoryDropsCountsAndBacksOff) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  // Use up the small first blocks and the pool: the pool is empty once the
  // producer took its last block, which then fills up; the next block is
  // malloc's.
  uint32_t room = 0;
  while (queue.PooledBlocksForTest() > 0) {
    ASSERT_NE(EventQueue::Push(producer, RecordKind::kStatus, {room++}), PushResult::kDropped);
  }
  for (uint32_t i = 1; i < kBlockStatuses; ++i) {
    ASSERT_NE(EventQueue::Push(producer, RecordKind::kStatus, {room++}), PushResult::kDropped);
  }
  FailBlockAllocationsForTest(1000000);
  constexpr uint32_t kDropped = 10000;
  int wakes = 0;
  for (uint32_t i = 0; i < kDropped; ++i) {
    const PushResult result = EventQueue::Push(producer, RecordKind::kStatus, {i});
    ASSERT_TRUE(result == PushResult::kDropped || result == PushResult::kDroppedWake) << i;
    if (Wakes(result)) ++wakes;
  }
  const int64_t attempts = 1000000 - FailBlockAllocationsForTest(0);
  EXPECT_EQ(queue.DroppedCount(), kDropped);
  EXPECT_LE(attempts, 16) << "malloc is not tried for every dropped event";
  EXPECT_GE(attempts, 1);
  EXPECT_LE(wakes, 1);
  uint64_t count = 0;
  EXPECT_TRUE(queue.TakeDropWarning(&count));
  EXPECT_EQ(count, kDropped);
  EXPECT_FALSE(queue.TakeDropWarning(&count)) << "one warning per queue";
  // The consumer drains: its blocks come back to the pool and the producer
  // takes them without waiting for its back-off.
  EventRecord record{};
  uint32_t delivered = 0;
  while (queue.TryPop(&record) == PopResult::kRecord) ++delivered;
  EXPECT_EQ(delivered, room);
  ASSERT_GT(queue.PooledBlocksForTest(), 0u);
  EXPECT_NE(EventQueue::Push(producer, RecordKind::kStatus, {7}), PushResult::kDropped);
  EventQueue::DetachThisThread();
}

// Teardown with records queued by threads that are still attached and by one
// that has ended: the queue takes nothing more, and each chain is freed by
// whoever lets go of it last.
TEST(EventQueue, CloseRefusesMoreAndFreesWhatIsQueued) {
  CountingOwner owner;
  const int64_t live_before = LiveBlocksForTest();
  auto queue = std::make_unique<EventQueue>(&owner);
  Waker waker;
  std::thread([&] {
    for (uint32_t i = 0; i < 2 * kBlockRecords; ++i) PushStatus(*queue, waker, i);
  }).join();
  std::mutex gate;
  std::condition_variable changed;
  int stage = 0;
  std::thread attached([&] {
    Producer* producer = queue->ProducerForThisThread();
    ASSERT_NE(producer, nullptr);
    for (uint32_t i = 0; i < kBlockRecords + 3; ++i) {
      EventQueue::Push(producer, RecordKind::kEffect, {i, 1, 2, 3, 4});
    }
    std::unique_lock<std::mutex> lock(gate);
    stage = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return stage == 2; });
    EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {}), PushResult::kClosed);
    EventQueue::DetachThisThread();
    EXPECT_EQ(queue->ProducerForThisThread(), nullptr) << "no new producer on a closed queue";
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return stage == 1; });
  }
  EXPECT_EQ(owner.holds.load(), 1);
  queue->Close();
  // Only the attached thread's blocks are left: for its 1172 effects its
  // four small ones (8, 36, 145 and 584 effects) and a full-size one.
  EXPECT_EQ(LiveBlocksForTest(), live_before + 5);
  {
    std::lock_guard<std::mutex> lock(gate);
    stage = 2;
    changed.notify_all();
  }
  attached.join();
  EXPECT_EQ(owner.holds.load(), 0);
  EXPECT_EQ(LiveBlocksForTest(), live_before);
  queue.reset();
}

// A thread that stops between writing and publishing (preempted for long,
// or killed): closing neither waits for it nor frees what it still writes
// to. Everything else is freed at once; the held chain goes when that
// thread publishes (and hears that the queue is closed) or ends.
TEST(EventQueue, CloseDoesNotWaitForAHeldProducer) {
  CountingOwner owner;
  const int64_t live_before = LiveBlocksForTest();
  auto queue = std::make_unique<EventQueue>(&owner);
  Waker waker;
  std::thread([&] {
    for (uint32_t i = 0; i < 3 * kBlockRecords; ++i) PushStatus(*queue, waker, i);
  }).join();
  std::mutex gate;
  std::condition_variable changed;
  int stage = 0;
  std::thread held([&] {
    Producer* producer = queue->ProducerForThisThread();
    ASSERT_NE(producer, nullptr);
    ASSERT_EQ(EventQueue::Begin(producer, RecordKind::kStatus, {1, 0, 0, 0, 0}),
              PushResult::kQueued);
    std::unique_lock<std::mutex> lock(gate);
    stage = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return stage == 2; });
    EXPECT_EQ(EventQueue::Publish(producer), PushResult::kClosed);
    EventQueue::DetachThisThread();
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return stage == 1; });
  }
  queue->Close();
  EXPECT_EQ(LiveBlocksForTest(), live_before + 1)
      << "everything but the held thread's block is freed by the close itself";
  {
    std::lock_guard<std::mutex> lock(gate);
    stage = 2;
    changed.notify_all();
  }
  held.join();
  EXPECT_EQ(LiveBlocksForTest(), live_before);
  EXPECT_EQ(owner.holds.load(), 0);
}

TEST(EventQueue, AWakeThatCouldNotBeSentIsTriedAgain) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {1}), PushResult::kQueuedWake);
  queue.WakeFailed();
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {2}), PushResult::kQueuedWake);
  EventRecord record{};
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 1u);
  ASSERT_EQ(queue.TryPop(&record), PopResult::kRecord);
  EXPECT_EQ(record.words[0], 2u);
  EventQueue::DetachThisThread();
}

}  // namespace
}  // namespace broadcast
