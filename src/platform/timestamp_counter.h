// The processor's time-stamp counter as the order of events reported on
// different threads: one counter read per event instead of a count that every
// thread increments. Usable only where the counter runs at a constant rate
// and in step on every core (the "invariant TSC" of CPUID).
#ifndef BROADCAST_PLATFORM_TIMESTAMP_COUNTER_H_
#define BROADCAST_PLATFORM_TIMESTAMP_COUNTER_H_

#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace broadcast::platform {

// Any thread: whether the counter can order events of different threads.
// Asked once per process.
inline bool HasInvariantTimestampCounter() noexcept {
  static const bool invariant = [] {
#if defined(_MSC_VER)
    int regs[4] = {};
    __cpuid(regs, static_cast<int>(0x80000000u));
    if (static_cast<uint32_t>(regs[0]) < 0x80000007u) return false;
    __cpuid(regs, static_cast<int>(0x80000007u));
    return (regs[3] & (1 << 8)) != 0;
#elif defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Checks the highest extended leaf itself: false where 0x80000007 is absent.
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 8)) != 0;
#else
    return false;
#endif
  }();
  return invariant;
}

// Any thread: the counter, read only once every earlier instruction of this
// thread has executed (rdtscp), so that an event that starts after another
// thread's event has ended, as this thread has seen, reads a later value.
inline uint64_t ReadTimestampCounter() noexcept {
#if defined(_MSC_VER) || defined(__x86_64__) || defined(__i386__)
  unsigned int core = 0;
  return __rdtscp(&core);
#else
  return 0;
#endif
}

}  // namespace broadcast::platform

#endif  // BROADCAST_PLATFORM_TIMESTAMP_COUNTER_H_
