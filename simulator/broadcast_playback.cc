// Playback of a show handed in by the caller (a recording, or one written by
// hand): each library thread the show names is a simulator thread of its own
// that reports that thread's events at their times on the show's common clock,
// as the vendor's threads would have.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "broadcast_show.h"
#include "broadcast_simulator.h"

namespace broadcast_sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPoison = 0xDEADBEEFu;
constexpr int64_t kMinLoopPeriodNs = 1000000;

// What the playback's threads share with its controller; each thread keeps
// its own share, so a stop from inside a callback cannot free it under them.
struct Playback {
  std::vector<std::vector<SimShowEvent>> by_thread;
  int64_t period_ns = 0;
  bool loop = false;
  Clock::time_point start;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reported{0};
  std::atomic<uint32_t> playing{0};
  std::mutex lock;
  std::condition_variable wake;
};

void PlayThread(const std::shared_ptr<Playback>& run, size_t index) noexcept {
  try {
    const std::vector<SimShowEvent>& events = run->by_thread[index];
    // Library memory for effect records, poisoned once the callback is done.
    uint32_t record[16] = {};
    for (int64_t cycle = 0; !run->stop.load(); ++cycle) {
      for (const SimShowEvent& event : events) {
        const Clock::time_point due =
            run->start + std::chrono::nanoseconds(cycle * run->period_ns + event.at_ns);
        {
          std::unique_lock<std::mutex> lock(run->lock);
          if (run->wake.wait_until(lock, due, [&run] { return run->stop.load(); })) break;
        }
        bool delivered;
        if (event.event_type == BROADCAST_EVENT_EFFECT) {
          std::fill(std::begin(record), std::end(record), 0u);
          std::memcpy(record, event.words, sizeof(event.words));
          delivered = ReportToCallback(BROADCAST_EVENT_EFFECT, reinterpret_cast<uintptr_t>(record));
          std::fill(std::begin(record), std::end(record), kPoison);
        } else {
          delivered = ReportToCallback(event.event_type, static_cast<uintptr_t>(event.words[0]));
        }
        if (delivered) run->reported.fetch_add(1);
      }
      if (!run->loop) break;
    }
  } catch (...) {
  }
  run->playing.fetch_sub(1);
}

class Player {
 public:
  bool Start(std::shared_ptr<Playback> run) {
    std::lock_guard<std::mutex> lock(lock_);
    if (run_ != nullptr && run_->playing.load() != 0) return false;
    Join(lock);
    size_t threads = 0;
    for (const auto& events : run->by_thread) threads += events.empty() ? 0 : 1;
    run->playing.store(static_cast<uint32_t>(threads));
    run->start = Clock::now();
    last_ = run;
    run_ = run;
    for (size_t index = 0; index < run->by_thread.size(); ++index) {
      if (run->by_thread[index].empty()) continue;
      try {
        threads_.emplace_back([run, index] { PlayThread(run, index); });
      } catch (...) {
        run->playing.fetch_sub(1);  // the system gave no thread: that part is not played
      }
    }
    return true;
  }

  uint64_t Stop() {
    std::shared_ptr<Playback> run;
    std::vector<std::thread> threads;
    {
      // Taken out first, so that a stop from a callback of the playback
      // while another thread waits here finds nothing to stop.
      std::lock_guard<std::mutex> lock(lock_);
      run = std::move(run_);
      threads = std::move(threads_);
      threads_.clear();
    }
    if (run == nullptr) return 0;
    {
      std::lock_guard<std::mutex> run_lock(run->lock);
      run->stop.store(true);
      run->wake.notify_all();
    }
    JoinAll(threads);
    return run->reported.load();
  }

  uint32_t State(uint64_t* reported) {
    std::lock_guard<std::mutex> lock(lock_);
    if (reported != nullptr) *reported = last_ != nullptr ? last_->reported.load() : 0;
    return run_ != nullptr && run_->playing.load() != 0 ? 1u : 0u;
  }

 private:
  // Waits for the threads of a finished run before a new one starts.
  void Join(const std::lock_guard<std::mutex>&) {
    JoinAll(threads_);
    threads_.clear();
    run_ = nullptr;
  }

  // A thread of the playback's own, stopping it from its callback, is let go
  // instead of waited for: it ends once its callback returns.
  static void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  std::mutex lock_;
  std::shared_ptr<Playback> run_;
  std::shared_ptr<Playback> last_;
  std::vector<std::thread> threads_;
};

// Constructed at load and never destroyed: a playback may still be running
// while the process exits.
union PlayerHolder {
  PlayerHolder() { std::construct_at(&player); }
  PlayerHolder(const PlayerHolder&) = delete;
  PlayerHolder& operator=(const PlayerHolder&) = delete;
  ~PlayerHolder() {}

  Player player;
};
PlayerHolder g_player;

}  // namespace

void StopPlayback() noexcept {
  try {
    g_player.player.Stop();
  } catch (...) {
  }
}

}  // namespace broadcast_sim

extern "C" {

SIM_EXPORT uint32_t BROADCAST_CALL SimPlayStart(const SimShowEvent* events, uint32_t count,
                                                int64_t period_ns, uint32_t loop) {
  using broadcast_sim::kMinLoopPeriodNs;
  if (events == nullptr && count != 0) return 0;
  if (period_ns < 0 || (loop != 0 && period_ns < kMinLoopPeriodNs)) return 0;
  try {
    auto run = std::make_shared<broadcast_sim::Playback>();
    run->period_ns = period_ns;
    run->loop = loop != 0;
    for (uint32_t i = 0; i < count; ++i) {
      const SimShowEvent& event = events[i];
      if (event.thread >= SIM_THREAD_COUNT || event.at_ns < 0 || event.at_ns > period_ns) return 0;
      if (run->by_thread.size() <= event.thread) run->by_thread.resize(event.thread + 1);
      run->by_thread[event.thread].push_back(event);
    }
    for (auto& thread_events : run->by_thread) {
      std::stable_sort(
          thread_events.begin(), thread_events.end(),
          [](const SimShowEvent& a, const SimShowEvent& b) { return a.at_ns < b.at_ns; });
    }
    return broadcast_sim::g_player.player.Start(std::move(run)) ? 1u : 0u;
  } catch (...) {
    return 0;
  }
}

SIM_EXPORT uint64_t BROADCAST_CALL SimPlayStop(void) {
  try {
    return broadcast_sim::g_player.player.Stop();
  } catch (...) {
    return 0;
  }
}

SIM_EXPORT uint32_t BROADCAST_CALL SimPlayState(uint64_t* reported) {
  try {
    return broadcast_sim::g_player.player.State(reported);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
