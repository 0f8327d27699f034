// Registration: the operations of the relay that the JavaScript functions
// are made of, setting the registered callback up and tearing it down.
// Besides them the addon hands the library its callback
// (library_callback.h). What each step does, and on which thread:
// docs/relay.md.
#ifndef BROADCAST_RELAY_REGISTRATION_H_
#define BROADCAST_RELAY_REGISTRATION_H_

#include <node_api.h>

#include <cstdint>

namespace broadcast {

// What a relay operation answers: done, or the description of an internal
// failure.
struct RelayStatus {
  const char* failure = nullptr;

  static RelayStatus Done() { return {}; }
  static RelayStatus Failed(const char* what) { return {what}; }
  bool ok() const { return failure == nullptr; }
};

// JavaScript thread of `env`: makes `callback` (a function) the one that
// receives the events, replacing whatever was registered before, from any
// environment. While `hold_loop`, the events to come keep `env`'s event loop
// alive.
RelayStatus Listen(napi_env env, napi_value callback, bool hold_loop);

// JavaScript thread of `env`: no callback receives events any more.
RelayStatus StopListening(napi_env env);

// JavaScript thread of `env`: StopListening, but only if the registered
// callback is one that `env` stored; `*stopped` says whether it was. Another
// environment's registration is left untouched, both slots included.
RelayStatus StopListeningIfFrom(napi_env env, bool* stopped);

// JavaScript thread of `env`: the events of this environment's channel
// dropped for want of memory so far (0 before its first registration).
uint64_t DroppedEvents(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_RELAY_REGISTRATION_H_
