// What the simulator's own sources share beyond its control interface: the
// stored callback and two guards for code that runs on its threads. The
// benchmark runs (bench/sim_bench_run.cc) are built into the simulator with it.
#ifndef BROADCAST_SIM_INTERNAL_H_
#define BROADCAST_SIM_INTERNAL_H_

#include <memory>
#include <utility>

#include "broadcast_api.h"

namespace broadcast_sim {

// The callback RegisterEventNotification stored, or null. Any thread.
BroadcastEventCallbackFn CurrentCallback();

// State that threads of the simulator may still use while the process exits:
// constructed at load, never destroyed.
template <typename T>
class Leaked {
 public:
  Leaked() { std::construct_at(&value_); }
  Leaked(const Leaked&) = delete;
  Leaked& operator=(const Leaked&) = delete;
  ~Leaked() {}

  T& operator*() { return value_; }
  T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
};

// Runs `body`, turning any exception into `fallback`: nothing may unwind into
// a C caller.
template <typename R, typename Body>
R Shielded(R fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void Shielded(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace broadcast_sim

#endif  // BROADCAST_SIM_INTERNAL_H_
