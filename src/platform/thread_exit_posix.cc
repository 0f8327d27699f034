// Thread exit on POSIX: a thread-specific key whose destructor runs as the
// thread ends, whoever started it.
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "platform/thread_exit.h"

namespace broadcast::platform {
namespace {

std::atomic<ThreadExitFn> g_on_exit{nullptr};
pthread_key_t g_key;
bool g_key_made = false;

void RunOnExit(void* value) {
  if (ThreadExitFn on_exit = g_on_exit.load(std::memory_order_acquire)) on_exit(value);
}

}  // namespace

bool SetThreadExitValue(ThreadExitFn on_exit, void* value) noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [on_exit] {
      g_on_exit.store(on_exit, std::memory_order_release);
      g_key_made = pthread_key_create(&g_key, RunOnExit) == 0;
    });
  } catch (...) {
    return false;
  }
  return g_key_made && pthread_setspecific(g_key, value) == 0;
}

}  // namespace broadcast::platform
