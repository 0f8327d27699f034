// A hook run on a thread as it ends, for threads the addon did not start (the
// library's): the queue reclaims what such a thread left behind.
#ifndef BROADCAST_THREAD_EXIT_H_
#define BROADCAST_THREAD_EXIT_H_

namespace broadcast::platform {

using ThreadExitFn = void (*)(void* value);

// Any thread: arranges for `on_exit(value)` to run on this thread when it
// ends, with the last non-null value set here; null cancels. `on_exit` is
// fixed by the first call in the process. False when the system refused.
bool SetThreadExitValue(ThreadExitFn on_exit, void* value) noexcept;

}  // namespace broadcast::platform

#endif  // BROADCAST_THREAD_EXIT_H_
