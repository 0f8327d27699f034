// A run on a thread of the simulator's own (background firing, the show),
// which any thread may stop, the run's own callback included.
#ifndef BROADCAST_SIMULATOR_BACKGROUND_RUN_H_
#define BROADCAST_SIMULATOR_BACKGROUND_RUN_H_

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace broadcast_sim {

// `Run` holds what the run's thread shares with its controller: the atomics
// `stop` and `reported`, and `lock` and `wake` for the thread's waits. The
// thread keeps its own share, so a run stopped from its own callback (and so
// detached) outlives its controller's interest.
template <typename Run>
class BackgroundRun {
 public:
  // Starts `body(run)` on a new thread for `fresh`, unless a run is going on:
  // then returns that run and starts nothing. Null when it started.
  template <typename Body>
  std::shared_ptr<Run> Start(std::shared_ptr<Run> fresh, Body body) {
    std::lock_guard<std::mutex> lock(lock_);
    if (run_ != nullptr) return run_;
    thread_ = std::thread([run = fresh, body = std::move(body)]() mutable { body(run); });
    run_ = std::move(fresh);
    return nullptr;
  }

  // Stops the run and waits for its thread (unless called from it); returns
  // how many events it handed to a callback, 0 without a run.
  uint64_t Stop() {
    std::shared_ptr<Run> run;
    std::thread thread;
    {
      // Taken out first, so that a stop from the run's own callback while
      // another thread waits here finds nothing to stop.
      std::lock_guard<std::mutex> lock(lock_);
      run = std::move(run_);
      thread = std::move(thread_);
    }
    if (run == nullptr) return 0;
    {
      std::lock_guard<std::mutex> run_lock(run->lock);
      run->stop.store(true);
      run->wake.notify_all();
    }
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // ends once its callback returns
    } else {
      thread.join();
    }
    return run->reported.load();
  }

 private:
  std::mutex lock_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace broadcast_sim

#endif  // BROADCAST_SIMULATOR_BACKGROUND_RUN_H_
