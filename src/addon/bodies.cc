#include "addon/bodies.h"

#include "broadcast_config.h"
#include "library/library_loader.h"
#include "napi/napi_host.h"
#include "platform/no_destructor.h"
#include "platform/thread_annotations.h"
#include "relay/registration.h"
#include "relay/library_callback.h"

namespace broadcast {
namespace {

using napi::api;

constexpr BroadcastGuid kApplicationId = BROADCAST_APPLICATION_ID_INITIALIZER;

Outcome FromRelay(RelayStatus status) {
  return Outcome::Failed(status.failure);
}

// Orders the extensions' registrations and unregistrations across threads,
// each together with its library call. Without it, another thread's register
// could fill the slots between an unregistration's check (the callback is
// its own) and its library call, which would then stop the library calling
// for that registration too. The library's threads never take it, nor do
// the four functions.
Mutex& RegistrationOrder() {
  static NoDestructor<Mutex> order;
  return *order;
}

// Hands `callback` to the relay, then the event callback to the library.
Outcome ListenThenRegister(napi_env env, napi_value callback, bool hold) {
  const RelayStatus status = Listen(env, callback, hold);
  if (!status.ok()) return FromRelay(status);
  return NumberOutcome(
      env, CallLibrary<SymbolId::kRegisterEventNotification, BroadcastRegisterEventNotificationFn>(
               &BroadcastEventCallback));
}

// Registration with or without the hold on the event loop. Only the
// extension reads a second argument.
Outcome Register(napi_env env, napi_callback_info info, bool reads_hold) {
  size_t argc = 0;
  if (api.napi_get_cb_info(env, info, &argc, nullptr, nullptr, nullptr) != napi_ok) {
    return Outcome::Failed("napi_get_cb_info failed");
  }
  if (argc == 0) return ThrowTypeError(env, "not enough arguments");
  napi_value args[2] = {nullptr, nullptr};
  size_t wanted = reads_hold ? 2 : 1;
  napi_valuetype type = napi_undefined;
  if (api.napi_get_cb_info(env, info, &wanted, args, nullptr, nullptr) != napi_ok ||
      api.napi_typeof(env, args[0], &type) != napi_ok) {
    return Outcome::Failed("reading the callback failed");
  }
  if (type != napi_function) return ThrowTypeError(env, "failed to downcast any to function");
  // The extension holds the loop only for exactly `true` (the package's
  // event API, when ref'd); the JavaScript function always does.
  bool hold = true;
  if (reads_hold) {
    hold = false;
    napi_valuetype hold_type = napi_undefined;
    if (argc > 1 &&
        (api.napi_typeof(env, args[1], &hold_type) != napi_ok ||
         (hold_type == napi_boolean && api.napi_get_value_bool(env, args[1], &hold) != napi_ok))) {
      return Outcome::Failed("reading the second argument failed");
    }
  }
  if (!reads_hold) return ListenThenRegister(env, args[0], hold);
  LockGuard<Mutex> order(RegistrationOrder());
  return ListenThenRegister(env, args[0], hold);
}

// Stops the relay, callback first, then calls the library function.
template <SymbolId kId, typename Fn>
Outcome Teardown(napi_env env) {
  const RelayStatus status = StopListening(env);
  if (!status.ok()) return FromRelay(status);
  return NumberOutcome(env, CallLibrary<kId, Fn>());
}

}  // namespace

Outcome InitBody(napi_env env) {
  // A fresh copy for every call, passed by value; no argument is read.
  return NumberOutcome(env, CallLibrary<SymbolId::kInit, BroadcastInitFn>(kApplicationId));
}

Outcome UnInitBody(napi_env env) {
  return Teardown<SymbolId::kUnInit, BroadcastUnInitFn>(env);
}

Outcome RegisterEventNotificationBody(napi_env env, napi_callback_info info) {
  return Register(env, info, false);
}

Outcome UnRegisterEventNotificationBody(napi_env env) {
  return Teardown<SymbolId::kUnRegisterEventNotification, BroadcastUnRegisterEventNotificationFn>(
      env);
}

Outcome RegisterWithHoldBody(napi_env env, napi_callback_info info) {
  return Register(env, info, true);
}

Outcome UnregisterOwnBody(napi_env env) {
  LockGuard<Mutex> order(RegistrationOrder());
  bool stopped = false;
  const RelayStatus status = StopListeningIfFrom(env, &stopped);
  if (!status.ok()) return FromRelay(status);
  if (stopped) {
    return NumberOutcome(env, CallLibrary<SymbolId::kUnRegisterEventNotification,
                                          BroadcastUnRegisterEventNotificationFn>());
  }
  // Another thread's registration, or none: the library is not called, so
  // that whatever is registered goes on receiving its events.
  napi_value null = nullptr;
  if (api.napi_get_null(env, &null) != napi_ok) return Outcome::Failed("napi_get_null failed");
  return Outcome::Value(null);
}

}  // namespace broadcast
