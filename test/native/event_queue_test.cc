// The event queue on its own: order by ticket across threads, chained
// blocks, the wake protocol, threads that end, a producer held between its
// ticket and its publication, and closing with records queued.
#include "event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace broadcast {
namespace {

using PushResult = EventQueue::PushResult;
using PopResult = EventQueue::PopResult;

constexpr uint32_t kBlockRecords = 1364;

class CountingOwner final : public QueueOwner {
 public:
  void Retain() noexcept override { holds.fetch_add(1); }
  void Release() noexcept override { holds.fetch_sub(1); }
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

void PushOrWake(EventQueue& queue, Waker& waker, RecordKind kind, const uint32_t (&words)[5]) {
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  const PushResult result = EventQueue::Push(producer, kind, words);
  ASSERT_TRUE(result == PushResult::kQueued || result == PushResult::kQueuedWake);
  if (result == PushResult::kQueuedWake) waker.Wake();
}

void PushStatus(EventQueue& queue, Waker& waker, uint32_t value) {
  PushOrWake(queue, waker, RecordKind::kStatus, {value, 0, 0, 0, 0});
}

// The JavaScript side: pops in order; idle or stalled, it sleeps until woken.
// Counts how often it looked, to show that a stall is waited out, not spun.
struct Consumer {
  EventQueue& queue;
  Waker& waker;
  std::vector<uint32_t> values;
  uint64_t looks = 0;

  // Until `count` records have arrived; false on a lost wake-up.
  bool Take(size_t count) {
    EventRecord record{};
    while (values.size() < count) {
      const uint64_t seen = waker.wakes();
      ++looks;
      PopResult result = queue.TryPop(&record);
      if (result == PopResult::kStalled && queue.WaitForStalled()) result = queue.TryPop(&record);
      if (result == PopResult::kRecord) {
        values.push_back(record.words[0]);
        continue;
      }
      if (result == PopResult::kEmpty && !queue.TryIdle()) continue;
      if (!waker.WaitBeyond(seen)) return false;
    }
    return true;
  }
};

std::vector<uint32_t> Iota(uint32_t count) {
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = i;
  return values;
}

TEST(EventQueue, OneThreadAcrossSeveralBlocksKeepsOrderKindsAndWords) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Producer* producer = queue.ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(owner.holds.load(), 1);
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
    EXPECT_EQ(record.kind(), i % 3 == 0 ? RecordKind::kEffect : RecordKind::kStatus);
    ASSERT_EQ(record.words[0], i);
    EXPECT_EQ(record.words[1], 0x80000000u);
    EXPECT_EQ(record.words[2], 0x00FF0000u);
    EXPECT_EQ(record.words[3], 0xFFFFFFFFu);
    EXPECT_EQ(record.words[4], ~i);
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

// Two threads in strict turns: per-thread order alone would give all of one
// thread's events and then the other's.
TEST(EventQueue, TicketsKeepTheReportOrderAcrossThreads) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  constexpr uint32_t kCount = 3000;
  std::atomic<uint32_t> turn{0};
  auto take_turns = [&](uint32_t parity) {
    for (;;) {
      uint32_t now = turn.load();
      while (now < kCount && now % 2 != parity) {
        std::this_thread::yield();
        now = turn.load();
      }
      if (now >= kCount) break;
      PushStatus(queue, waker, now);
      turn.store(now + 1);
    }
  };
  std::thread even(take_turns, 0u);
  std::thread odd(take_turns, 1u);
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(kCount));
  even.join();
  odd.join();
  EXPECT_EQ(consumer.values, Iota(kCount));
}

// Four threads report at once while the consumer drains: what comes out is
// exactly the order in which the reports happened (a lock stands in for the
// library's own order), with no wake-up lost on the way.
TEST(EventQueue, ConcurrentThreadsComeOutInReportOrder) {
  CountingOwner owner;
  EventQueue queue(&owner);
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

// The same without the lock: each thread's own order holds, nothing is lost
// or repeated, and the consumer sees tickets without a gap.
TEST(EventQueue, ConcurrentThreadsWithoutAnOrderOfTheirOwn) {
  CountingOwner owner;
  EventQueue queue(&owner);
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

// A producer stopped between taking its ticket and publishing: later records
// wait for it, the consumer sleeps meanwhile instead of looking again and
// again, and the publication wakes it.
TEST(EventQueue, AHeldTicketHoldsLaterRecordsBackOnlyUntilPublished) {
  CountingOwner owner;
  EventQueue queue(&owner);
  Waker waker;
  std::mutex gate;
  std::condition_variable changed;
  bool ticket_taken = false;
  bool may_publish = false;
  std::thread held([&] {
    Producer* producer = queue.ProducerForThisThread();
    ASSERT_NE(producer, nullptr);
    EventQueue::Ticket ticket;
    ASSERT_EQ(EventQueue::Begin(producer, RecordKind::kStatus, {0, 0, 0, 0, 0}, &ticket),
              PushResult::kQueued);
    std::unique_lock<std::mutex> lock(gate);
    ticket_taken = true;
    changed.notify_all();
    changed.wait(lock, [&] { return may_publish; });
    if (EventQueue::Publish(ticket) == PushResult::kQueuedWake) waker.Wake();
  });
  {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait(lock, [&] { return ticket_taken; });
  }
  std::thread later([&] {
    for (uint32_t i = 1; i <= 3; ++i) PushStatus(queue, waker, i);
  });
  later.join();
  EventRecord record{};
  EXPECT_EQ(queue.TryPop(&record), PopResult::kStalled);
  EXPECT_FALSE(queue.WaitForStalled());
  EXPECT_EQ(queue.TryPop(&record), PopResult::kStalled);
  const uint64_t seen = waker.wakes();
  {
    std::lock_guard<std::mutex> lock(gate);
    may_publish = true;
    changed.notify_all();
  }
  ASSERT_TRUE(waker.WaitBeyond(seen)) << "the publication must wake the stalled consumer";
  Consumer consumer{queue, waker, {}};
  EXPECT_TRUE(consumer.Take(4));
  EXPECT_EQ(consumer.values, Iota(4));
  EXPECT_LE(consumer.looks, 6u);
  held.join();
}

// Threads come and go: each ended thread's producer is reclaimed once what
// it queued is delivered, and a thread that writes to another queue lets go
// of the first.
TEST(EventQueue, ThreadsThatEndOrMoveOnAreReclaimed) {
  CountingOwner owner;
  EventQueue queue(&owner);
  CountingOwner other_owner;
  EventQueue other(&other_owner);
  Waker waker;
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

// Teardown with records queued, by threads that are still attached and by
// one that has ended: the queue takes nothing more, and each chain is freed
// by whoever lets go of it last.
TEST(EventQueue, CloseRefusesMoreAndFreesWhatIsQueued) {
  CountingOwner owner;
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
  {
    std::lock_guard<std::mutex> lock(gate);
    stage = 2;
    changed.notify_all();
  }
  attached.join();
  EXPECT_EQ(owner.holds.load(), 0);
  queue.reset();
}

// A thread that never publishes the ticket it took (killed in between):
// closing gives up waiting for it after a while and leaves the chains to the
// process instead of freeing memory that thread might still write to.
TEST(EventQueue, ATicketNeverPublishedDoesNotHangTheClose) {
  // Left to the process on purpose, and kept reachable.
  static CountingOwner owner;
  static EventQueue* queue = new EventQueue(&owner);
  Producer* producer = queue->ProducerForThisThread();
  ASSERT_NE(producer, nullptr);
  EventQueue::Ticket ticket;
  ASSERT_EQ(EventQueue::Begin(producer, RecordKind::kStatus, {1, 0, 0, 0, 0}, &ticket),
            PushResult::kQueued);
  queue->Close();
  EXPECT_EQ(EventQueue::Push(producer, RecordKind::kStatus, {}), PushResult::kClosed);
  EventQueue::DetachThisThread();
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
