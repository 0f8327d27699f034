// The simulator's benchmark runs, in the simulator of the benchmark build
// (bench/sim_bench_run.cc), beside its control interface.
#ifndef BROADCAST_SIM_BENCH_H_
#define BROADCAST_SIM_BENCH_H_

#include <stdint.h>

#include "broadcast_simulator.h"

#ifdef __cplusplus
extern "C" {
#endif

// Benchmark runs. A run reports `count` events (at most 2^24) from a
// simulator thread of its own: status events of type 2 whose parameter is
// the event's index, or effect events whose record has the index in CL1.
// With `interval_ns` each event comes interval_ns after the previous one
// began (the thread sleeps, then spins the last microseconds), else they
// follow back to back. For each event it records the steady_clock time just
// before the callback is called and how long the call took, in nanoseconds.
enum SimBenchKind {
  SIM_BENCH_STATUS = 0,
  SIM_BENCH_EFFECT = 1,
};
// Sizes the arrays for a run; 0 while a run is going on or for a bad
// argument. The memory stays for later runs.
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepare(uint32_t kind, uint32_t count,
                                                   uint32_t interval_ns);
// The same with the events shared out over `threads` simulator threads that
// start together: thread t reports events t, t + threads, ... (each in its
// own order; between threads the order is whatever the race gives).
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepareThreads(uint32_t kind, uint32_t count,
                                                          uint32_t interval_ns, uint32_t threads);
// The same with flags: SIM_BENCH_TIMED times every call (else only each
// thread's whole loop is timed, SimBenchLoopNanoseconds, and no per-event
// figures are kept); SIM_BENCH_SHORT_LIVED reports from `threads` threads
// started one after another, each ending after its share of the events
// (`interval_ns` must be 0).
enum SimBenchFlags {
  SIM_BENCH_TIMED = 1,
  SIM_BENCH_SHORT_LIVED = 2,
};
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchPrepareRun(uint32_t kind, uint32_t count,
                                                      uint32_t interval_ns, uint32_t threads,
                                                      uint32_t flags);
// Of a finished untimed run: the loop times of its threads added up, ns.
SIM_EXPORT uint64_t BROADCAST_CALL SimBenchLoopNanoseconds(void);
// Starts the prepared run and returns at once; 0 if none is prepared.
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchStart(void);
// 1 once the run has reported all its events (or when there is no run).
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchDone(void);
// Waits for the run's thread; returns how many events found a callback.
SIM_EXPORT uint64_t BROADCAST_CALL SimBenchJoin(void);
// Copy up to `count` entries from index `first` of a finished run to `out`;
// return how many were copied.
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchCallTimes(uint64_t* out, uint32_t first, uint32_t count);
SIM_EXPORT uint32_t BROADCAST_CALL SimBenchDurations(uint64_t* out, uint32_t first, uint32_t count);
// The duration at `fraction` (0..1, nearest rank) of a finished run.
SIM_EXPORT uint64_t BROADCAST_CALL SimBenchDurationPercentile(double fraction);
// steady_clock now, in nanoseconds: CLOCK_MONOTONIC on Linux, like
// process.hrtime.bigint().
SIM_EXPORT uint64_t BROADCAST_CALL SimBenchNow(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BROADCAST_SIM_BENCH_H_
