// The benchmark runs of npm run bench, built into the simulator of the
// benchmark build: a simulator thread reports a fixed number of events to the
// stored callback and times every call (bench/sim_bench.h).
#include "sim_bench.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_internal.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

using broadcast_sim::Leaked;
using broadcast_sim::Shielded;

constexpr uint32_t kStatusEvent = 2;
constexpr uint32_t kPoison = 0xDEADBEEFu;
constexpr uint32_t kMaxBenchEvents = 1u << 24;
constexpr uint32_t kMaxBenchThreads = 64;

// The record an effect event points at, as large as the library's.
struct EffectRecord {
  std::array<uint32_t, 16> words;
};

// How long before a paced benchmark event is due its thread stops sleeping
// and spins.
constexpr std::chrono::microseconds kBenchSpinStretch{15};

// Benchmark runs: one simulator thread reports a fixed number of events and
// times every call of the callback. The arrays are sized before the thread
// starts, so that recording neither allocates nor faults pages in between
// the clock reads.
class BenchRun {
 public:
  bool Prepare(uint32_t kind, uint32_t count, uint32_t interval_ns, uint32_t threads = 1,
               uint32_t flags = SIM_BENCH_TIMED) {
    std::lock_guard<std::mutex> lock(lock_);
    const bool short_lived = (flags & SIM_BENCH_SHORT_LIVED) != 0;
    if (!done_.load() || count == 0 || count > kMaxBenchEvents || kind > SIM_BENCH_EFFECT ||
        threads == 0 || (!short_lived && (threads > kMaxBenchThreads || threads > count)) ||
        (short_lived && (threads > count || interval_ns != 0)) ||
        (flags & ~(SIM_BENCH_TIMED | SIM_BENCH_SHORT_LIVED)) != 0) {
      return false;
    }
    JoinThreads();
    // Filled, not only reserved: every page is touched here.
    if (call_ns_.size() < count) {
      call_ns_.assign(count, 0);
      duration_ns_.assign(count, 0);
    }
    kind_ = kind;
    count_ = count;
    interval_ns_ = interval_ns;
    threads_ = threads;
    flags_ = flags;
    loop_ns_.store(0);
    reported_.store(0);
    sorted_.clear();
    prepared_ = true;
    return true;
  }

  bool Start() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!prepared_) return false;
    prepared_ = false;
    done_.store(false);
    running_.store(threads_);
    go_ = false;
    if ((flags_ & SIM_BENCH_SHORT_LIVED) != 0) {
      running_.store(1);
      threads_run_.emplace_back([this] { ShortLived(); });
    } else {
      for (uint32_t t = 0; t < threads_; ++t) threads_run_.emplace_back([this, t] { Loop(t); });
    }
    {
      // Every thread starts at once, so that several contend from the first
      // event on.
      std::lock_guard<std::mutex> go_lock(go_mutex_);
      go_ = true;
    }
    go_changed_.notify_all();
    return true;
  }

  bool Done() const { return done_.load(std::memory_order_acquire); }

  // Untimed runs: the threads' loop times added up, ns.
  uint64_t LoopNanoseconds() const { return loop_ns_.load(); }

  uint64_t Join() {
    std::lock_guard<std::mutex> lock(lock_);
    JoinThreads();
    return reported_.load();
  }

  uint32_t CopyCallTimes(uint64_t* out, uint32_t first, uint32_t count) {
    return Copy(call_ns_, out, first, count);
  }

  uint32_t CopyDurations(uint64_t* out, uint32_t first, uint32_t count) {
    return Copy(duration_ns_, out, first, count);
  }

  // Nearest rank of the finished run's durations; 0 without one.
  uint64_t DurationPercentile(double fraction) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!done_.load() || count_ == 0) return 0;
    if (sorted_.empty()) {
      sorted_.assign(duration_ns_.begin(), duration_ns_.begin() + count_);
      std::sort(sorted_.begin(), sorted_.end());
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    auto rank = static_cast<size_t>(fraction * static_cast<double>(count_));
    if (static_cast<double>(rank) < fraction * static_cast<double>(count_)) ++rank;
    return sorted_[rank == 0 ? 0 : rank - 1];
  }

 private:
  static uint64_t Nanoseconds(std::chrono::steady_clock::time_point at) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  }

  void JoinThreads() {
    for (std::thread& thread : threads_run_) {
      if (thread.joinable()) thread.join();
    }
    threads_run_.clear();
  }

  uint32_t Copy(const std::vector<uint64_t>& from, uint64_t* out, uint32_t first, uint32_t count) {
    std::lock_guard<std::mutex> lock(lock_);
    if (out == nullptr || !done_.load() || first >= count_) return 0;
    count = std::min(count, count_ - first);
    std::copy_n(from.begin() + first, count, out);
    return count;
  }

  // Thread `first` of the run reports events first, first + threads, ...
  void Loop(uint32_t first) noexcept {
    Shielded([this, first] {
      {
        std::unique_lock<std::mutex> go_lock(go_mutex_);
        go_changed_.wait(go_lock, [this] { return go_; });
      }
      if ((flags_ & SIM_BENCH_TIMED) == 0) {
        Untimed(first, count_, threads_);
        return;
      }
      using Clock = std::chrono::steady_clock;
      const bool effect = kind_ == SIM_BENCH_EFFECT;
      const uint32_t event_type = effect ? BROADCAST_EVENT_EFFECT : kStatusEvent;
      const auto interval = std::chrono::nanoseconds(interval_ns_);
#if defined(__linux__)
      // Sleeps end within a few microseconds rather than the default 50.
      if (interval_ns_ != 0) prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
      EffectRecord record{};
      uint64_t reported = 0;
      Clock::time_point previous = Clock::now();
      for (uint32_t index = first; index < count_; index += threads_) {
        if (interval_ns_ != 0 && index != first) {
          // Idle like a library with nothing to report, then spin the last
          // stretch so that the call comes on time. A late event delays the
          // ones after it rather than bunching them up.
          const Clock::time_point due = previous + interval;
          if (due - Clock::now() > kBenchSpinStretch) {
            std::this_thread::sleep_until(due - kBenchSpinStretch);
          }
          while (Clock::now() < due) {
          }
        }
        uintptr_t parameter = index;
        if (effect) {
          record.words.fill(0);
          record.words[0] = index;
          record.words[1] = 0x00FF0000u;
          record.words[2] = 0x0000FF00u;
          record.words[3] = 0x000000FFu;
          record.words[4] = 0xFFFFFFFFu;
          parameter = reinterpret_cast<uintptr_t>(record.words.data());
        }
        const BroadcastEventCallbackFn callback = broadcast_sim::CurrentCallback();
        const Clock::time_point before = Clock::now();
        previous = before;
        if (callback != nullptr) callback(event_type, parameter);
        const Clock::time_point after = Clock::now();
        if (effect) record.words.fill(kPoison);
        call_ns_[index] = Nanoseconds(before);
        duration_ns_[index] = Nanoseconds(after) - Nanoseconds(before);
        if (callback != nullptr) ++reported;
      }
      reported_.fetch_add(reported);
    });
    if (running_.fetch_sub(1) == 1) done_.store(true, std::memory_order_release);
  }

  // Events first, first + step, ... below `end`, back to back, with the clock
  // read only before and after: the loop's own cost per event is a counter,
  // a load of the callback and, for effects, two stores.
  void Untimed(uint32_t first, uint32_t end, uint32_t step) noexcept {
    using Clock = std::chrono::steady_clock;
    const bool effect = kind_ == SIM_BENCH_EFFECT;
    EffectRecord record{};
    record.words[1] = 0x00FF0000u;
    record.words[2] = 0x0000FF00u;
    record.words[3] = 0x000000FFu;
    record.words[4] = 0xFFFFFFFFu;
    uint64_t reported = 0;
    const Clock::time_point before = Clock::now();
    if (effect) {
      const auto parameter = reinterpret_cast<uintptr_t>(record.words.data());
      for (uint32_t index = first; index < end; index += step) {
        const BroadcastEventCallbackFn callback = broadcast_sim::CurrentCallback();
        if (callback == nullptr) continue;
        record.words[0] = index;
        callback(BROADCAST_EVENT_EFFECT, parameter);
        // A relay that kept the pointer instead of copying sees this.
        record.words[0] = kPoison;
        ++reported;
      }
    } else {
      for (uint32_t index = first; index < end; index += step) {
        const BroadcastEventCallbackFn callback = broadcast_sim::CurrentCallback();
        if (callback == nullptr) continue;
        callback(kStatusEvent, index);
        ++reported;
      }
    }
    const Clock::time_point after = Clock::now();
    loop_ns_.fetch_add(Nanoseconds(after) - Nanoseconds(before));
    reported_.fetch_add(reported);
  }

  // A library that reports from a new thread each time: threads_ threads one
  // after another, each reporting its share of the events and ending.
  void ShortLived() noexcept {
    Shielded([this] {
      {
        std::unique_lock<std::mutex> go_lock(go_mutex_);
        go_changed_.wait(go_lock, [this] { return go_; });
      }
      const uint32_t each = count_ / threads_;
      for (uint32_t t = 0; t < threads_; ++t) {
        const uint32_t first = t * each;
        const uint32_t end = t + 1 == threads_ ? count_ : first + each;
        std::thread thread([this, first, end] { Shielded([&] { Untimed(first, end, 1); }); });
        thread.join();
      }
    });
    if (running_.fetch_sub(1) == 1) done_.store(true, std::memory_order_release);
  }

  std::mutex lock_;
  std::vector<std::thread> threads_run_;
  std::mutex go_mutex_;
  std::condition_variable go_changed_;
  bool go_ = false;
  std::atomic<uint32_t> running_{0};
  uint32_t threads_ = 1;
  bool prepared_ = false;
  uint32_t kind_ = 0;
  uint32_t count_ = 0;
  uint32_t interval_ns_ = 0;
  uint32_t flags_ = SIM_BENCH_TIMED;
  std::atomic<uint64_t> loop_ns_{0};
  std::vector<uint64_t> call_ns_;
  std::vector<uint64_t> duration_ns_;
  std::vector<uint64_t> sorted_;
  std::atomic<uint64_t> reported_{0};
  std::atomic<bool> done_{true};
};

Leaked<BenchRun> g_bench;

}  // namespace

extern "C" {

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepare(uint32_t kind, uint32_t count,
                                                   uint32_t interval_ns) {
  return Shielded(0u, [=] { return g_bench->Prepare(kind, count, interval_ns) ? 1u : 0u; });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepareThreads(uint32_t kind, uint32_t count,
                                                          uint32_t interval_ns, uint32_t threads) {
  return Shielded(0u,
                  [=] { return g_bench->Prepare(kind, count, interval_ns, threads) ? 1u : 0u; });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepareRun(uint32_t kind, uint32_t count,
                                                      uint32_t interval_ns, uint32_t threads,
                                                      uint32_t flags) {
  return Shielded(0u, [=] {
    return g_bench->Prepare(kind, count, interval_ns, threads, flags) ? 1u : 0u;
  });
}

SIM_EXPORT uint64_t BROADCAST_CALL SimBenchLoopNanoseconds(void) {
  return g_bench->LoopNanoseconds();
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchStart(void) {
  return Shielded(0u, [] { return g_bench->Start() ? 1u : 0u; });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchDone(void) {
  return g_bench->Done() ? 1u : 0u;
}

SIM_EXPORT uint64_t BROADCAST_CALL SimBenchJoin(void) {
  return Shielded(uint64_t{0}, [] { return g_bench->Join(); });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchCallTimes(uint64_t* out, uint32_t first,
                                                     uint32_t count) {
  return Shielded(0u, [=] { return g_bench->CopyCallTimes(out, first, count); });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimBenchDurations(uint64_t* out, uint32_t first,
                                                     uint32_t count) {
  return Shielded(0u, [=] { return g_bench->CopyDurations(out, first, count); });
}

SIM_EXPORT uint64_t BROADCAST_CALL SimBenchDurationPercentile(double fraction) {
  return Shielded(uint64_t{0}, [=] { return g_bench->DurationPercentile(fraction); });
}

SIM_EXPORT uint64_t BROADCAST_CALL SimBenchNow(void) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // extern "C"
