// Control interface of the broadcast simulator: a stand-in for the vendor's
// library that exports the same four functions and, beside them, these
// functions to steer it from tests, the demo and the benchmarks (whose timed
// runs are declared in bench/sim_bench.h).
#ifndef BROADCAST_SIMULATOR_H_
#define BROADCAST_SIMULATOR_H_

#include <stddef.h>
#include <stdint.h>

#include "broadcast_api.h"

#if defined(_WIN32)
#define SIM_EXPORT __declspec(dllexport)
#else
#define SIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Index of each vendor function in the call record and the result table:
// SIM_FUNCTION_<name>, its place in BROADCAST_API_FUNCTIONS.
enum SimFunction {
#define SIM_FUNCTION_INDEX(name, parameters, arguments) SIM_FUNCTION_##name,
  BROADCAST_API_FUNCTIONS(SIM_FUNCTION_INDEX)
#undef SIM_FUNCTION_INDEX
  // How many there are.
  SIM_FUNCTION_COUNT,
  // Short names, as the simulator and its tests spell them.
  SIM_INIT = SIM_FUNCTION_Init,
  SIM_UNINIT = SIM_FUNCTION_UnInit,
  SIM_REGISTER = SIM_FUNCTION_RegisterEventNotification,
  SIM_UNREGISTER = SIM_FUNCTION_UnRegisterEventNotification,
};

// Forget every recorded call and GUID, set all results back to 0 and stop
// any background firing. The registered callback is kept.
SIM_EXPORT void BROADCAST_CALL SimReset(void);
// Make the vendor function `fn` return `result` from now on.
SIM_EXPORT void BROADCAST_CALL SimSetResult(uint32_t fn, uint32_t result);
// How often the vendor function `fn` has been called since the last reset.
SIM_EXPORT uint64_t BROADCAST_CALL SimCallCount(uint32_t fn);
// How many Init calls recorded their GUID; copies the 16 bytes the
// index-th of them received to `out` and returns 1, or returns 0.
SIM_EXPORT uint32_t BROADCAST_CALL SimInitGuid(uint32_t index, uint8_t out[16]);
SIM_EXPORT uint32_t BROADCAST_CALL SimInitGuidCount(void);
// 0: no callback stored; 1: a callback stored; 2: null was registered.
SIM_EXPORT uint32_t BROADCAST_CALL SimCallbackState(void);

// Each Fire function reports one event from a thread of the simulator's and
// returns once the callback has returned (nothing happens without one).
SIM_EXPORT void BROADCAST_CALL SimFireStatus(uint32_t event_type, uint64_t parameter);
// The record lives in simulator memory and is overwritten with 0xDEADBEEF
// words as soon as the callback returns.
SIM_EXPORT void BROADCAST_CALL SimFireEffect(const uint32_t colours[5]);
// A type-1 event whose record address is null.
SIM_EXPORT void BROADCAST_CALL SimFireNullEffect(void);
// `threads` simulator threads, started together, each report
// `per_thread` status events of type 2 with the parameter
// (thread index << 24) | sequence number; returns when all are done.
SIM_EXPORT void BROADCAST_CALL SimFireBurst(uint32_t threads, uint32_t per_thread);
// The same with effect events mixed in: event `seq` of thread `index`, with
// id = (index << 24) | seq, is an effect event when seq % 3 == 2, with the
// colours {id, ~id, id * 2654435761, id ^ 0xA5A5A5A5, id rotated by 16
// bits}, else a status event of type 2 with parameter id.
SIM_EXPORT void BROADCAST_CALL SimFireMixedBurst(uint32_t threads, uint32_t per_thread);

// A background simulator thread keeps reporting status events (type 2,
// parameter counting up from 0) until SimStopFiring; `pause_us` between
// events (0: none). Returns at once.
SIM_EXPORT void BROADCAST_CALL SimStartFiring(uint32_t pause_us);
// Stops and joins the background thread; returns how many events it reported
// while a callback was stored.
SIM_EXPORT uint64_t BROADCAST_CALL SimStopFiring(void);

// When set, the simulator reports one status event (type 2, parameter
// 0x5EED) from inside RegisterEventNotification, on the caller's thread,
// before it returns.
SIM_EXPORT void BROADCAST_CALL SimSetFireOnRegister(uint32_t enabled);

// When set, UnInit leaves the registered callback in place and the simulator
// goes on reporting to it, as a library may after UnInit.
SIM_EXPORT void BROADCAST_CALL SimSetUnInitKeepsCallback(uint32_t enabled);

// When set for the vendor function `fn` (SimFunction), the simulator reports
// one status event (type 2, parameter 0x5EED) from inside that function, on
// the caller's thread, as a library may: RegisterEventNotification reports
// to the callback it was just given, UnRegisterEventNotification and UnInit
// to the one they are about to forget. SimSetFireOnRegister(e) is
// SimSetFireDuring(SIM_REGISTER, e).
SIM_EXPORT void BROADCAST_CALL SimSetFireDuring(uint32_t fn, uint32_t enabled);

// When set, UnRegisterEventNotification leaves the registered callback in
// place and the simulator goes on reporting to it, as a library may.
SIM_EXPORT void BROADCAST_CALL SimSetUnRegisterKeepsCallback(uint32_t enabled);

// The scripted show (see broadcast_show.cc): a simulator thread reports a
// fixed script of status and effect events, `events_per_second` of them
// (1 to 1000000), until stopped. RegisterEventNotification starts it when the
// environment variable BROADCAST_SIMULATOR_SHOW holds such a rate (not in the
// package's broadcast-simulator, which plays only when asked);
// UnRegisterEventNotification, UnInit and SimReset stop it. Start returns 0
// for a bad rate or when a show is already running; Stop returns how many
// events the stopped show handed to a callback (0 when none was running).
SIM_EXPORT uint32_t BROADCAST_CALL SimShowStart(uint32_t events_per_second);
SIM_EXPORT uint64_t BROADCAST_CALL SimShowStop(void);

// The simulator's library threads, for the Fire...On functions: thread
// `thread` (0 to SIM_THREAD_COUNT - 1) is started on first use and lives as
// long as the process; SimFireStatus and SimFireEffect report from thread 0.
#define SIM_THREAD_COUNT 64u

// As SimFireStatus and SimFireEffect, from library thread `thread`; return 0
// and report nothing for a thread past the last (or a null `colours`), else 1.
SIM_EXPORT uint32_t BROADCAST_CALL SimFireStatusOn(uint32_t thread, uint32_t event_type,
                                                   uint64_t parameter);
SIM_EXPORT uint32_t BROADCAST_CALL SimFireEffectOn(uint32_t thread, const uint32_t colours[5]);

// One event of a show to play back: library thread `thread` (below
// SIM_THREAD_COUNT) reports it `at_ns` nanoseconds after the show's start.
// Type 1 is an effect event with the five `words`; any other type is a
// status event whose parameter is words[0].
typedef struct SimShowEvent {
  int64_t at_ns;
  uint32_t thread;
  uint32_t event_type;
  uint32_t words[5];
} SimShowEvent;

// Plays `count` events (copied; ordered by at_ns within each thread): one
// simulator thread for each thread the show names, each on the show's common
// clock. With `loop` set, the show starts again `period_ns` after each start
// until stopped. Returns 0 (and plays nothing) while another playback runs,
// for an event of a thread past the last, an at_ns below 0 or past
// period_ns, or a loop with a period below 1 ms; else 1. UnInit and SimReset
// stop it.
SIM_EXPORT uint32_t BROADCAST_CALL SimPlayStart(const SimShowEvent* events, uint32_t count,
                                                int64_t period_ns, uint32_t loop);
// Stops the playback, waiting for its threads; returns how many events it
// handed to a callback (0 when none was playing).
SIM_EXPORT uint64_t BROADCAST_CALL SimPlayStop(void);
// 1 while a playback has events still to report, else 0; `reported` (if not
// null) gets how many the current or last playback handed to a callback.
SIM_EXPORT uint32_t BROADCAST_CALL SimPlayState(uint64_t* reported);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BROADCAST_SIMULATOR_H_
