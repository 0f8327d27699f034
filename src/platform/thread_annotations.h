// Clang's thread-safety annotations for the relay's locks, and the lock types
// they are checked on. The build checks them with clang when it is installed
// (cmake/ThreadSafety.cmake); other compilers see plain declarations.
#ifndef BROADCAST_THREAD_ANNOTATIONS_H_
#define BROADCAST_THREAD_ANNOTATIONS_H_

#include <mutex>

#if defined(__clang__)
#define BROADCAST_TSA(x) __attribute__((x))
#else
#define BROADCAST_TSA(x)
#endif

#define BROADCAST_CAPABILITY(name) BROADCAST_TSA(capability(name))
#define BROADCAST_SCOPED_CAPABILITY BROADCAST_TSA(scoped_lockable)
#define BROADCAST_GUARDED_BY(lock) BROADCAST_TSA(guarded_by(lock))
#define BROADCAST_REQUIRES(...) BROADCAST_TSA(requires_capability(__VA_ARGS__))
#define BROADCAST_ACQUIRE(...) BROADCAST_TSA(acquire_capability(__VA_ARGS__))
#define BROADCAST_RELEASE(...) BROADCAST_TSA(release_capability(__VA_ARGS__))
#define BROADCAST_ASSERT_CAPABILITY(lock) BROADCAST_TSA(assert_capability(lock))
#define BROADCAST_RETURN_CAPABILITY(lock) BROADCAST_TSA(lock_returned(lock))

namespace broadcast {

// std::mutex, which the standard library does not annotate. Any thread.
class BROADCAST_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() BROADCAST_ACQUIRE() { mutex_.lock(); }
  void unlock() BROADCAST_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// std::lock_guard, annotated: holds `lock` for its scope.
template <typename Lock>
class BROADCAST_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Lock& lock) BROADCAST_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~LockGuard() BROADCAST_RELEASE() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace broadcast

#endif  // BROADCAST_THREAD_ANNOTATIONS_H_
