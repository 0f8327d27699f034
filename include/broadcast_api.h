// The vendor's Broadcast API as this addon sees it: the four functions it
// forwards, the event callback it hands over, and the effect record layout.
#ifndef BROADCAST_API_H_
#define BROADCAST_API_H_

#include <stdint.h>

#if defined(_WIN32)
#define BROADCAST_CALL __cdecl
#else
#define BROADCAST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Laid out exactly as the Windows GUID type: passed by value, which on
// Windows x64 means the address of a 16-byte copy made by the caller.
typedef struct BroadcastGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} BroadcastGuid;

// Event type that carries an effect record; every other type is a status.
#define BROADCAST_EVENT_EFFECT 1u

// The first 20 bytes of the library's effect record: five colour words.
typedef struct BroadcastEffectRecord {
  uint32_t colour[5];  // CL1 .. CL5
} BroadcastEffectRecord;

// Called by the library on a thread of its own. For an effect event the
// parameter is the address of a BroadcastEffectRecord (or null); for a
// status event its low 32 bits are the status value.
typedef void(BROADCAST_CALL* BroadcastEventCallbackFn)(uint32_t event_type, uintptr_t parameter);

// The vendor's four functions, in the order the addon exports them, as
// X(name, parameters, arguments): `arguments` hands the parameters on. Every
// place that needs all four expands this list, so that none of them can be
// left out or misspelt there.
#define BROADCAST_API_FUNCTIONS(X)                                              \
  X(Init, (BroadcastGuid application_id), (application_id))                     \
  X(RegisterEventNotification, (BroadcastEventCallbackFn callback), (callback)) \
  X(UnInit, (void), ())                                                         \
  X(UnRegisterEventNotification, (void), ())

// The type of each: Broadcast<name>Fn, e.g. BroadcastInitFn is
// uint32_t (BROADCAST_CALL*)(BroadcastGuid application_id).
#define BROADCAST_API_FUNCTION_TYPE(name, parameters, arguments) \
  typedef uint32_t(BROADCAST_CALL* Broadcast##name##Fn) parameters;
BROADCAST_API_FUNCTIONS(BROADCAST_API_FUNCTION_TYPE)
#undef BROADCAST_API_FUNCTION_TYPE

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BROADCAST_API_H_
