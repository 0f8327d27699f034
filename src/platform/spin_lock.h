#ifndef BROADCAST_SPIN_LOCK_H_
#define BROADCAST_SPIN_LOCK_H_

#include <atomic>
#include <thread>

#include "platform/thread_annotations.h"

namespace broadcast {

// An exclusive lock for sections that are always short (a host call that
// only queues, a flag, a list link). The library's threads take one now and
// then (to attach to a queue, to wake its consumer once per batch), never
// once per event; a section there must not wait on a mutex held by a thread
// that may be preempted for long. Taking and giving it back costs one atomic
// exchange and one plain store, where a mutex pays two read-modify-writes
// and calls into the thread library. A waiter spins briefly, then yields, so
// a holder that was preempted gets the core. Never for sections that run
// JavaScript. Any thread.
class BROADCAST_CAPABILITY("mutex") SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() noexcept BROADCAST_ACQUIRE() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 64) {
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() noexcept BROADCAST_RELEASE() { locked_.store(false, std::memory_order_release); }

 private:
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace broadcast

#endif  // BROADCAST_SPIN_LOCK_H_
