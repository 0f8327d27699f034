#include "relay/delivery.h"

#include "napi/napi_host.h"
#include "platform/platform.h"
#include "relay/instance_data.h"

namespace broadcast {

using napi::api;

namespace {

constexpr char kThrowLine[] = "Throw\n";

// What the host answers for an environment that cannot run JavaScript any
// more: one being torn down (a terminated worker, process.exit) still gets
// units run with it, and every call that could run JavaScript is refused.
bool IsEndingStatus(napi_status status) {
  return status == napi_pending_exception || status == napi_cannot_run_js;
}

// Whether `env` can still run JavaScript. Comparing two values runs none,
// but the host checks first, as for every call that might.
bool CanRunJavaScript(napi_env env) {
  napi_value undefined = nullptr;
  bool equal = false;
  return api.napi_get_undefined(env, &undefined) == napi_ok &&
         api.napi_strict_equals(env, undefined, undefined, &equal) == napi_ok;
}

// An ending environment's events are freed unrun, like those handed back
// without an environment: nothing is built, nothing is written. Its
// refusals are told apart where a delivery fails, rather than asked for
// before every event: the question costs about as much as the rest of a
// status delivery.
void Refused(napi_env env, napi_status status) {
  if (!IsEndingStatus(status) && CanRunJavaScript(env)) {
    platform::kSystemOps.write_stdout(kThrowLine, sizeof(kThrowLine) - 1);
  }
}

}  // namespace

void DeliverEvent(napi_env env, const EventRecord& record, DeliveryTarget* target) {
  EffectEntry* effects = &target->effects;
  // The callback first: with nothing to deliver to, nothing is built or
  // written.
  ListenerSlot::Reading reading(env, target->deliveries);
  const napi_value callback = reading.function();
  if (callback == nullptr) return;
  // The argument is made outside the slot's lock, which guards only the
  // read. For an effect that is the trampoline, which builds the object and
  // calls the callback in one entry into JavaScript, running nothing else
  // between; or, without it, the object built here.
  napi_value receiver = nullptr;
  napi_value argument = nullptr;
  if (api.napi_get_undefined(env, &receiver) != napi_ok) return;
  const bool effect = record.kind() == RecordKind::kEffect;
  if (!effect) {
    if (api.napi_create_double(env, static_cast<double>(record.words[0]), &argument) != napi_ok) {
      return;
    }
  } else if (const napi_status status = effects->Prepare(env, record.words, &argument);
             status != napi_ok) {
    Refused(env, status);
    return;
  }
  if (!reading.Begin()) return;  // replaced or removed meanwhile
  // What the callback returns is dropped; what it throws stays pending for
  // the host.
  if (!effect) {
    api.napi_call_function(env, receiver, callback, 1, &argument, nullptr);
  } else if (const napi_status status =
                 effects->Call(env, receiver, callback, record.words, argument);
             status != napi_ok && status != napi_pending_exception) {
    // The host refusing the trampoline before the object was made.
    Refused(env, status);
  }
  // Releasing what the callback replaced failed: as a failed Install or
  // Clear does.
  if (!reading.End()) LetGoOfEventLoop(env);
}

}  // namespace broadcast
