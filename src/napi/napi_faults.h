// Test builds only: a Node-API table that can be told to fail calls, to
// report another Node-API version, or to lack a function, so that the tests
// can walk the addon's failure paths. The shipped addon never contains it.
//
// A plan made before loading, in the environment variable
// BROADCAST_NAPI_FAULTS (read once, at the host check of the first
// registration), is a comma-separated list of:
//   version=N                 napi_get_version reports N
//   missing=NAME              the host check does not find NAME
//   fail=NAME:NTH:STATUS[:K]  calls NTH .. NTH+K-1 of NAME (counted from the
//                             start, K = 1 by default) answer STATUS
// Once loaded, the exports below do the same from a test's control module,
// and can also hold one call until another thread lets it go on.
// A call answered with napi_pending_exception leaves a JavaScript Error
// pending as well, as the host does.
#ifndef BROADCAST_NAPI_FAULTS_H_
#define BROADCAST_NAPI_FAULTS_H_

#include <stdint.h>

#if defined(_WIN32)
#define BROADCAST_FAULTS_EXPORT __declspec(dllexport)
#else
#define BROADCAST_FAULTS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Calls NTH .. NTH+K-1 of `name`, counted from now (1: the next call),
// answer `status` without reaching the host; K = 0 disarms. Returns 0 for a
// name the addon does not use. Any thread.
BROADCAST_FAULTS_EXPORT uint32_t BroadcastFaultsFail(const char* name, uint64_t nth, uint64_t k,
                                                     int32_t status);
typedef uint32_t (*BroadcastFaultsFailFn)(const char*, uint64_t, uint64_t, int32_t);

// How often the addon has called `name` so far, failed calls included;
// UINT64_MAX for a name it does not use. Any thread.
BROADCAST_FAULTS_EXPORT uint64_t BroadcastFaultsCalls(const char* name);
typedef uint64_t (*BroadcastFaultsCallsFn)(const char*);

// The NTH call of `name`, counted from now (1: the next call), waits in the
// shim before it reaches the host, until BroadcastFaultsLetGo or 10 s; 0
// disarms. One such call at a time. Returns 0 for a name the addon does not
// use. Any thread.
BROADCAST_FAULTS_EXPORT uint32_t BroadcastFaultsHold(const char* name, uint64_t nth);
typedef uint32_t (*BroadcastFaultsHoldFn)(const char*, uint64_t);

// 1 while a call waits as above, else 0; BroadcastFaultsLetGo lets it go
// on. Any thread.
BROADCAST_FAULTS_EXPORT uint32_t BroadcastFaultsHeld(void);
typedef uint32_t (*BroadcastFaultsHeldFn)(void);
BROADCAST_FAULTS_EXPORT void BroadcastFaultsLetGo(void);
typedef void (*BroadcastFaultsLetGoFn)(void);

// Blocks the addon has allocated and not freed yet. Any thread.
BROADCAST_FAULTS_EXPORT int64_t BroadcastFaultsLiveAllocations(void);
typedef int64_t (*BroadcastFaultsLiveAllocationsFn)(void);

// The next `count` allocations of the event queue's blocks fail, as when
// memory runs out (0 disarms); returns how many of those asked for before
// were still to come. Any thread.
BROADCAST_FAULTS_EXPORT int64_t BroadcastFaultsFailBlocks(int64_t count);
typedef int64_t (*BroadcastFaultsFailBlocksFn)(int64_t);

#ifdef __cplusplus
}  // extern "C"

namespace broadcast::napi::faults {

// The host's function behind a wrapper that follows the plan: what this
// build's ResolveHostSymbol answers.
void* Resolve(const char* name);

}  // namespace broadcast::napi::faults
#endif

#endif  // BROADCAST_NAPI_FAULTS_H_
