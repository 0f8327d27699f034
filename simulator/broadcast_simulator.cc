// Broadcast simulator: exports the vendor library's four functions and
// behaves like it where a caller can tell (events arrive on threads of the
// library's own, effect records are short-lived library memory), and records
// every call so that tests, the demo and the benchmarks can check and steer it.
// The benchmarks' own runs are in bench/ (sim_bench_run.cc).
//
// A build may leave out one of the vendor functions (BROADCAST_SIM_WITHOUT_*)
// to stand in for a library that lacks it.
#include "broadcast_simulator.h"

#include "background_run.h"
#include "broadcast_show.h"
#include "sim_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using broadcast_sim::Leaked;
using broadcast_sim::Shielded;

constexpr uint32_t kStatusEvent = 2;
constexpr uintptr_t kFireDuringParameter = 0x5EED;
constexpr uint32_t kPoison = 0xDEADBEEFu;
// A burst parameter holds the thread index above bit 24 and the sequence
// number below it; larger bursts would make parameters ambiguous.
constexpr uint32_t kMaxBurstThreads = 256;
constexpr uint32_t kMaxBurstEvents = 1u << 24;

// The registered callback. Writers are serialised so that pointer and state
// always agree once a writer is done; reporters only read the pointer.
class CallbackSlot {
 public:
  void Store(BroadcastEventCallbackFn callback) {
    std::lock_guard<std::mutex> lock(writers_);
    callback_.store(callback, std::memory_order_release);
    state_.store(callback != nullptr ? 1u : 2u, std::memory_order_release);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(writers_);
    callback_.store(nullptr, std::memory_order_release);
    state_.store(0, std::memory_order_release);
  }

  BroadcastEventCallbackFn Load() const { return callback_.load(std::memory_order_acquire); }
  uint32_t State() const { return state_.load(std::memory_order_acquire); }

 private:
  std::mutex writers_;
  std::atomic<BroadcastEventCallbackFn> callback_{nullptr};
  std::atomic<uint32_t> state_{0};
};

// The record an effect event points at. The library's record is larger than
// the colours the API describes; the rest stays opaque to callers.
struct EffectRecord {
  std::array<uint32_t, 16> words;
};
static_assert(sizeof(BroadcastEffectRecord) == 5 * sizeof(uint32_t));
static_assert(std::is_standard_layout_v<BroadcastEffectRecord>);

// Effect records in use or ready for reuse. They are never freed, so that a
// callback that kept the address past its return reads the poison or a
// later event's colours, as with the vendor's reused buffers, rather than
// freed memory.
class RecordPool {
 public:
  std::unique_ptr<EffectRecord> Take() {
    std::lock_guard<std::mutex> lock(lock_);
    if (free_.empty()) {
      // Room for every record there is, so that Give never allocates.
      free_.reserve(made_ + 1);
      ++made_;
      return std::make_unique<EffectRecord>();
    }
    std::unique_ptr<EffectRecord> record = std::move(free_.back());
    free_.pop_back();
    return record;
  }

  void Give(std::unique_ptr<EffectRecord> record) {
    std::lock_guard<std::mutex> lock(lock_);
    free_.push_back(std::move(record));
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<EffectRecord>> free_;
  size_t made_ = 0;
};

// The thread that reports the single events of the Fire functions. It is
// started on first use and lives as long as the process.
class Reporter {
 public:
  // Runs `task` on the reporter thread and returns when it has finished; a
  // task that fires again from there runs in place instead of waiting for
  // itself.
  template <typename Task>
  void Run(Task&& task) {
    using Stored = std::remove_reference_t<Task>;
    Job job;
    job.run = [](void* context) { (*static_cast<Stored*>(context))(); };
    job.context = &task;

    std::unique_lock<std::mutex> lock(lock_);
    if (started_ && std::this_thread::get_id() == thread_id_) {
      lock.unlock();
      job.run(job.context);
      return;
    }
    if (!started_) {
      std::thread thread([this] { Loop(); });
      thread_id_ = thread.get_id();
      thread.detach();
      started_ = true;
    }
    if (tail_ != nullptr) {
      tail_->next = &job;
    } else {
      head_ = &job;
    }
    tail_ = &job;
    wake_.notify_one();
    finished_.wait(lock, [&job] { return job.done; });
  }

 private:
  struct Job {
    void (*run)(void*) = nullptr;
    void* context = nullptr;
    Job* next = nullptr;
    bool done = false;
  };

  void Loop() noexcept {
    Shielded([this] {
      std::unique_lock<std::mutex> lock(lock_);
      for (;;) {
        wake_.wait(lock, [this] { return head_ != nullptr; });
        Job* job = head_;
        head_ = job->next;
        if (head_ == nullptr) tail_ = nullptr;
        lock.unlock();
        Shielded([job] { job->run(job->context); });
        lock.lock();
        job->done = true;
        finished_.notify_all();
      }
    });
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  bool started_ = false;
  std::thread::id thread_id_;
};

// One run of the background firing thread; shared with the thread, which may
// outlive its controller's interest (a stop from inside the callback).
struct FiringRun {
  explicit FiringRun(uint32_t pause) : pause_us(pause) {}

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> pause_us;
  std::atomic<uint64_t> reported{0};
  std::mutex lock;
  std::condition_variable wake;
};

class State;
void FireLoop(State& state, const std::shared_ptr<FiringRun>& run);

class Firing {
 public:
  explicit Firing(State& state) : state_(state) {}

  // A start while a run is going on changes only its pause.
  void Start(uint32_t pause_us) {
    const std::shared_ptr<FiringRun> running =
        runner_.Start(std::make_shared<FiringRun>(pause_us),
                      [this](const std::shared_ptr<FiringRun>& run) { FireLoop(state_, run); });
    if (running == nullptr) return;
    running->pause_us.store(pause_us);
    std::lock_guard<std::mutex> run_lock(running->lock);
    running->wake.notify_all();
  }

  uint64_t Stop() { return runner_.Stop(); }

 private:
  State& state_;
  broadcast_sim::BackgroundRun<FiringRun> runner_;
};

class State {
 public:
  State() : firing(*this) {}

  // Hands one event to the stored callback; false when there is none.
  bool Report(uint32_t event_type, uintptr_t parameter) {
    const BroadcastEventCallbackFn callback = callback_slot.Load();
    if (callback == nullptr) return false;
    callback(event_type, parameter);
    return true;
  }

  void ReportEffect(const uint32_t colours[5]) {
    std::unique_ptr<EffectRecord> record = records.Take();
    std::fill(record->words.begin(), record->words.end(), 0u);
    std::memcpy(record->words.data(), colours, sizeof(BroadcastEffectRecord));
    Report(BROADCAST_EVENT_EFFECT, reinterpret_cast<uintptr_t>(record->words.data()));
    std::fill(record->words.begin(), record->words.end(), kPoison);
    records.Give(std::move(record));
  }

  std::array<std::atomic<uint64_t>, SIM_FUNCTION_COUNT> calls{};
  std::array<std::atomic<uint32_t>, SIM_FUNCTION_COUNT> results{};
  std::mutex guid_lock;
  std::vector<std::array<uint8_t, 16>> guids;
  CallbackSlot callback_slot;
  // Indexed by SimFunction: report an event from inside that function.
  std::array<std::atomic<bool>, SIM_FUNCTION_COUNT> fire_during{};
  std::atomic<bool> uninit_keeps_callback{false};
  std::atomic<bool> unregister_keeps_callback{false};
  RecordPool records;
  // The library threads of the Fire functions, by index.
  std::array<Reporter, SIM_THREAD_COUNT> reporters;
  Firing firing;
};

void FireLoop(State& state, const std::shared_ptr<FiringRun>& run) {
  Shielded([&state, &run] {
    uint64_t next = 0;
    while (!run->stop.load()) {
      const bool reported = state.Report(kStatusEvent, static_cast<uintptr_t>(next));
      if (reported) run->reported.store(++next);
      const uint32_t pause = run->pause_us.load();
      if (pause != 0) {
        std::unique_lock<std::mutex> lock(run->lock);
        run->wake.wait_for(lock, std::chrono::microseconds(pause),
                           [&run] { return run->stop.load(); });
      } else if (!reported) {
        std::this_thread::yield();  // nobody listening: don't hog a core
      }
    }
  });
}

Leaked<State> g_state;

bool ValidFunction(uint32_t fn) {
  return fn < g_state->calls.size();
}

// The event a vendor function reports from inside itself when asked to.
void FireDuring(SimFunction fn) {
  if (g_state->fire_during[fn].load()) g_state->Report(kStatusEvent, kFireDuringParameter);
}

uint32_t RecordCall(SimFunction fn) {
  g_state->calls[fn].fetch_add(1);
  return g_state->results[fn].load();
}

// Runs `report(index, per_thread)` on each of `threads` simulator threads,
// started together; returns when all are done. At most 256 threads of at
// most 2^24 events each (more are cut to that). If the system runs out of
// threads, the ones it gave still report.
template <typename Report>
void RunBurst(uint32_t threads, uint32_t per_thread, Report report) {
  threads = std::min(threads, kMaxBurstThreads);
  per_thread = std::min(per_thread, kMaxBurstEvents);
  if (threads == 0 || per_thread == 0) return;
  Shielded([threads, per_thread, &report] {
    std::mutex start_lock;
    std::condition_variable start_cv;
    bool started = false;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (uint32_t index = 0; index < threads; ++index) {
      try {
        workers.emplace_back([&start_lock, &start_cv, &started, &report, index, per_thread] {
          Shielded([&start_lock, &start_cv, &started, &report, index, per_thread] {
            {
              std::unique_lock<std::mutex> lock(start_lock);
              start_cv.wait(lock, [&started] { return started; });
            }
            report(index, per_thread);
          });
        });
      } catch (...) {
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(start_lock);
      started = true;
    }
    start_cv.notify_all();
    for (std::thread& worker : workers) worker.join();
  });
}

}  // namespace

BroadcastEventCallbackFn broadcast_sim::CurrentCallback() {
  return g_state->callback_slot.Load();
}

bool broadcast_sim::ReportToCallback(uint32_t event_type, uintptr_t parameter) {
  return g_state->Report(event_type, parameter);
}

extern "C" {

#ifndef BROADCAST_SIM_WITHOUT_INIT
SIM_EXPORT uint32_t BROADCAST_CALL Init(BroadcastGuid application_id) {
  static_assert(std::is_same_v<decltype(&Init), BroadcastInitFn>);
  static_assert(sizeof(BroadcastGuid) == 16);
  Shielded([&application_id] {
    FireDuring(SIM_INIT);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &application_id, bytes.size());
    std::lock_guard<std::mutex> lock(g_state->guid_lock);
    g_state->guids.push_back(bytes);
  });
  return RecordCall(SIM_INIT);
}
#endif

#ifndef BROADCAST_SIM_WITHOUT_UNINIT
SIM_EXPORT uint32_t BROADCAST_CALL UnInit(void) {
  static_assert(std::is_same_v<decltype(&UnInit), BroadcastUnInitFn>);
  Shielded([] {
    FireDuring(SIM_UNINIT);
    if (!g_state->uninit_keeps_callback.load()) g_state->callback_slot.Clear();
  });
  broadcast_sim::StopShow();
  broadcast_sim::StopPlayback();
  return RecordCall(SIM_UNINIT);
}
#endif

#ifndef BROADCAST_SIM_WITHOUT_REGISTEREVENTNOTIFICATION
SIM_EXPORT uint32_t BROADCAST_CALL RegisterEventNotification(BroadcastEventCallbackFn callback) {
  static_assert(
      std::is_same_v<decltype(&RegisterEventNotification), BroadcastRegisterEventNotificationFn>);
  Shielded([callback] {
    g_state->callback_slot.Store(callback);
    FireDuring(SIM_REGISTER);
  });
  if (callback != nullptr) broadcast_sim::StartShowFromEnvironment();
  return RecordCall(SIM_REGISTER);
}
#endif

#ifndef BROADCAST_SIM_WITHOUT_UNREGISTEREVENTNOTIFICATION
SIM_EXPORT uint32_t BROADCAST_CALL UnRegisterEventNotification(void) {
  static_assert(std::is_same_v<decltype(&UnRegisterEventNotification),
                               BroadcastUnRegisterEventNotificationFn>);
  Shielded([] {
    FireDuring(SIM_UNREGISTER);
    if (!g_state->unregister_keeps_callback.load()) g_state->callback_slot.Clear();
  });
  broadcast_sim::StopShow();
  return RecordCall(SIM_UNREGISTER);
}
#endif

// Also switches fire-on-register off, so that each test starts from the
// same library.
SIM_EXPORT void BROADCAST_CALL SimReset(void) {
  Shielded([] {
    g_state->firing.Stop();
    broadcast_sim::StopShow();
    broadcast_sim::StopPlayback();
    for (auto& fire : g_state->fire_during) fire.store(false);
    g_state->uninit_keeps_callback.store(false);
    g_state->unregister_keeps_callback.store(false);
    {
      std::lock_guard<std::mutex> lock(g_state->guid_lock);
      g_state->guids.clear();
    }
    for (auto& count : g_state->calls) count.store(0);
    for (auto& result : g_state->results) result.store(0);
  });
}

SIM_EXPORT void BROADCAST_CALL SimSetResult(uint32_t fn, uint32_t result) {
  if (ValidFunction(fn)) g_state->results[fn].store(result);
}

SIM_EXPORT uint64_t BROADCAST_CALL SimCallCount(uint32_t fn) {
  return ValidFunction(fn) ? g_state->calls[fn].load() : 0;
}

SIM_EXPORT uint32_t BROADCAST_CALL SimInitGuid(uint32_t index, uint8_t out[16]) {
  if (out == nullptr) return 0;
  return Shielded(0u, [index, out] {
    std::lock_guard<std::mutex> lock(g_state->guid_lock);
    if (index >= g_state->guids.size()) return 0u;
    std::memcpy(out, g_state->guids[index].data(), 16);
    return 1u;
  });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimInitGuidCount(void) {
  return Shielded(0u, [] {
    std::lock_guard<std::mutex> lock(g_state->guid_lock);
    return static_cast<uint32_t>(g_state->guids.size());
  });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimCallbackState(void) {
  return g_state->callback_slot.State();
}

SIM_EXPORT void BROADCAST_CALL SimFireStatus(uint32_t event_type, uint64_t parameter) {
  Shielded([event_type, parameter] {
    g_state->reporters[0].Run([event_type, parameter] {
      g_state->Report(event_type, static_cast<uintptr_t>(parameter));
    });
  });
}

// A null `colours` reports nothing: there is no record to make.
SIM_EXPORT void BROADCAST_CALL SimFireEffect(const uint32_t colours[5]) {
  if (colours == nullptr) return;
  Shielded([colours] { g_state->reporters[0].Run([colours] { g_state->ReportEffect(colours); }); });
}

SIM_EXPORT void BROADCAST_CALL SimFireNullEffect(void) {
  Shielded([] { g_state->reporters[0].Run([] { g_state->Report(BROADCAST_EVENT_EFFECT, 0); }); });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimFireStatusOn(uint32_t thread, uint32_t event_type,
                                                   uint64_t parameter) {
  if (thread >= SIM_THREAD_COUNT) return 0;
  return Shielded(0u, [thread, event_type, parameter] {
    g_state->reporters[thread].Run([event_type, parameter] {
      g_state->Report(event_type, static_cast<uintptr_t>(parameter));
    });
    return 1u;
  });
}

SIM_EXPORT uint32_t BROADCAST_CALL SimFireEffectOn(uint32_t thread, const uint32_t colours[5]) {
  if (thread >= SIM_THREAD_COUNT || colours == nullptr) return 0;
  return Shielded(0u, [thread, colours] {
    g_state->reporters[thread].Run([colours] { g_state->ReportEffect(colours); });
    return 1u;
  });
}

SIM_EXPORT void BROADCAST_CALL SimFireBurst(uint32_t threads, uint32_t per_thread) {
  RunBurst(threads, per_thread, [](uint32_t index, uint32_t count) {
    const uintptr_t high = static_cast<uintptr_t>(index) << 24;
    for (uint32_t seq = 0; seq < count; ++seq) g_state->Report(kStatusEvent, high | seq);
  });
}

SIM_EXPORT void BROADCAST_CALL SimFireMixedBurst(uint32_t threads, uint32_t per_thread) {
  RunBurst(threads, per_thread, [](uint32_t index, uint32_t count) {
    const uint32_t high = index << 24;
    for (uint32_t seq = 0; seq < count; ++seq) {
      const uint32_t id = high | seq;
      if (seq % 3 == 2) {
        const uint32_t colours[5] = {id, ~id, id * 2654435761u, id ^ 0xA5A5A5A5u,
                                     (id << 16) | (id >> 16)};
        g_state->ReportEffect(colours);
      } else {
        g_state->Report(kStatusEvent, id);
      }
    }
  });
}

SIM_EXPORT void BROADCAST_CALL SimStartFiring(uint32_t pause_us) {
  Shielded([pause_us] { g_state->firing.Start(pause_us); });
}

SIM_EXPORT uint64_t BROADCAST_CALL SimStopFiring(void) {
  return Shielded(uint64_t{0}, [] { return g_state->firing.Stop(); });
}

SIM_EXPORT void BROADCAST_CALL SimSetFireOnRegister(uint32_t enabled) {
  g_state->fire_during[SIM_REGISTER].store(enabled != 0);
}

SIM_EXPORT void BROADCAST_CALL SimSetUnInitKeepsCallback(uint32_t enabled) {
  g_state->uninit_keeps_callback.store(enabled != 0);
}

SIM_EXPORT void BROADCAST_CALL SimSetFireDuring(uint32_t fn, uint32_t enabled) {
  if (ValidFunction(fn)) g_state->fire_during[fn].store(enabled != 0);
}

SIM_EXPORT void BROADCAST_CALL SimSetUnRegisterKeepsCallback(uint32_t enabled) {
  g_state->unregister_keeps_callback.store(enabled != 0);
}

}  // extern "C"
