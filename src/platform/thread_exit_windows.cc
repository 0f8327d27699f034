// Thread exit on Windows: a fiber-local slot with a callback, which the
// system runs as any thread ends (ExitThread or return), also for threads
// that the C runtime never saw.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/thread_exit.h"

namespace broadcast::platform {
namespace {

std::atomic<ThreadExitFn> g_on_exit{nullptr};
DWORD g_index = FLS_OUT_OF_INDEXES;

void WINAPI RunOnExit(void* value) {
  if (value == nullptr) return;
  if (ThreadExitFn on_exit = g_on_exit.load(std::memory_order_acquire)) on_exit(value);
}

}  // namespace

bool SetThreadExitValue(ThreadExitFn on_exit, void* value) noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [on_exit] {
      g_on_exit.store(on_exit, std::memory_order_release);
      g_index = FlsAlloc(RunOnExit);
    });
  } catch (...) {
    return false;
  }
  return g_index != FLS_OUT_OF_INDEXES && FlsSetValue(g_index, value) != FALSE;
}

}  // namespace broadcast::platform
