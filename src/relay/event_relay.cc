#include "event_relay.h"

#include <memory>

#include "event_channel.h"
#include "library_loader.h"
#include "listener_slots.h"
#include "napi_host.h"

namespace broadcast {

using napi::api;

namespace {

constexpr char kNullEffectLine[] = "Effect data was not what we were expecting\n";
constexpr char kThrowLine[] = "Throw\n";

void WriteFixedLine(const char* text, size_t length) {
  platform::kSystemOps.write_stdout(text, length);
}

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

// A poisoned slot never delivers again: it stops holding the event loop.
Outcome SlotFailure(napi_env env, SlotStatus status, const char* poisoned, const char* failed) {
  LetGoOfEventLoop(env);
  return Outcome::Failed(status == SlotStatus::kPoisoned ? poisoned : failed);
}

// Empties both slots, callback first, then calls the library function.
template <SymbolId kId, typename Fn>
Outcome TeardownBody(napi_env env) {
  SlotStatus status = TheListenerSlot().Clear(env);
  if (status != SlotStatus::kOk) {
    return SlotFailure(env, status, "the listener slot is unusable after an earlier failure",
                       "releasing the callback failed");
  }
  status = TheChannelSlot().Clear();
  if (status != SlotStatus::kOk) {
    return SlotFailure(env, status, "the channel slot is unusable after an earlier failure",
                       "releasing the event channel failed");
  }
  return NumberOutcome(env, CallLibrary<kId, Fn>());
}

}  // namespace

void DeliverEvent(napi_env env, const EventRecord& record, EffectFactory* effects) {
  // An ending environment's events are freed unrun, like those handed back
  // without an environment: nothing is built, nothing is written. Its
  // refusals are told apart where a delivery fails, rather than asked for
  // before every event: the question costs about as much as the rest of a
  // status delivery.
  const auto refused = [env](napi_status status) {
    if (!IsEndingStatus(status) && CanRunJavaScript(env)) {
      WriteFixedLine(kThrowLine, sizeof(kThrowLine) - 1);
    }
  };
  napi_value receiver = nullptr;
  napi_value argument = nullptr;
  napi_value colours[5] = {};
  bool trampoline = false;
  // The argument is prepared after the callback was found (with nothing to
  // deliver to, nothing is built or written) and outside the slot's lock,
  // which guards only the read. The trampoline builds the effect object and
  // calls the callback in one entry into JavaScript, which runs nothing else
  // between.
  const auto prepare = [&] {
    if (api.napi_get_undefined(env, &receiver) != napi_ok) return false;
    if (record.kind() != RecordKind::kEffect) {
      return api.napi_create_double(env, static_cast<double>(record.words[0]), &argument) ==
             napi_ok;
    }
    trampoline = effects != nullptr && effects->Available(env);
    if (trampoline) return true;
    napi_status status = napi_ok;
    for (int i = 0; i < 5 && status == napi_ok; ++i) {
      // Read as unsigned: 0xFFFFFFFF is 4294967295, never -1.
      status = api.napi_create_double(env, static_cast<double>(record.words[i]), &colours[i]);
    }
    if (status == napi_ok) status = MakeEffectObject(env, colours, &argument);
    if (status == napi_ok) return true;
    refused(status);
    return false;
  };
  TheListenerSlot().CallListener(env, prepare, [&](napi_value callback) {
    // What the callback returns is dropped; what it throws stays pending for
    // the host.
    if (!trampoline) {
      api.napi_call_function(env, receiver, callback, 1, &argument, nullptr);
      return;
    }
    const napi_status status = effects->Call(env, callback, record.words);
    // Anything but a throw is the host refusing before the object was made.
    if (status != napi_ok && status != napi_pending_exception) refused(status);
  });
}

void BROADCAST_CALL BroadcastEventCallback(uint32_t event_type, uintptr_t parameter) noexcept {
  ChannelSlot& slot = TheChannelSlot();
  EventQueue* queue = slot.ActiveQueue();
  if (queue == nullptr) return;  // nothing registered: dropped without a trace
  RecordKind kind = RecordKind::kStatus;
  uint32_t words[5] = {static_cast<uint32_t>(parameter), 0, 0, 0, 0};
  if (event_type == BROADCAST_EVENT_EFFECT) {
    if (parameter == 0) {
      WriteFixedLine(kNullEffectLine, sizeof(kNullEffectLine) - 1);
      return;
    }
    // Copied now: the library may reuse the record once this returns.
    const auto* record = reinterpret_cast<const BroadcastEffectRecord*>(parameter);
    kind = RecordKind::kEffect;
    for (int i = 0; i < 5; ++i) words[i] = record->colour[i];
  }
  // Once per thread and channel the thread is attached to the queue; after
  // that an event costs a ticket, a copy and a publication.
  Producer* producer = EventQueue::CurrentProducer(queue);
  if (producer == nullptr && (producer = slot.AttachProducer()) == nullptr) return;
  switch (EventQueue::Push(producer, kind, words)) {
    case EventQueue::PushResult::kQueued:
      break;
    case EventQueue::PushResult::kQueuedWake:
      // The producer's queue, which may be newer than the one read above.
      // The thread's attachment keeps it alive.
      GatedTsfn::OwnerOf(EventQueue::QueueOf(producer))->WakeConsumer();
      break;
    case EventQueue::PushResult::kClosed:
      // The environment is gone: stop writing to it, let its records go.
      EventQueue::DetachThisThread();
      break;
    case EventQueue::PushResult::kNoMemory:
      break;  // the event is dropped
  }
}

namespace {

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
  napi_value callback = args[0];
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

  napi_ref ref = nullptr;
  if (api.napi_create_reference(env, callback, 1, &ref) != napi_ok) {
    return Outcome::Failed("napi_create_reference failed");
  }
  InstanceData* instance = nullptr;
  if (GetInstanceData(env, &instance) != napi_ok) {
    api.napi_delete_reference(env, ref);
    return Outcome::Failed("creating the event channel failed");
  }
  RegisteredCallback registered(env, ref, GatedTsfn::Share(instance->release_queue.get()));
  GatedTsfn* channel_tsfn = instance->channel.get();
  if (hold && channel_tsfn->AddLoopHold(env) != napi_ok) {
    return Outcome::Failed("napi_ref_threadsafe_function failed");
  }
  EventChannel channel(GatedTsfn::Share(channel_tsfn), hold);

  SlotStatus status = TheListenerSlot().Install(env, std::move(registered));
  if (status != SlotStatus::kOk) {
    {
      // The channel never reaches its slot: dropped here, its loop-release
      // record queued, before the failure lets go of the loop.
      EventChannel dropped(std::move(channel));
    }
    return SlotFailure(env, status, "the listener slot is unusable after an earlier failure",
                       "releasing the previous callback failed");
  }
  status = TheChannelSlot().Install(std::move(channel));
  if (status != SlotStatus::kOk) {
    return SlotFailure(env, status, "the channel slot is unusable after an earlier failure",
                       "releasing the previous event channel failed");
  }
  return NumberOutcome(
      env, CallLibrary<SymbolId::kRegisterEventNotification, BroadcastRegisterEventNotificationFn>(
               &BroadcastEventCallback));
}

}  // namespace

Outcome RegisterEventNotificationBody(napi_env env, napi_callback_info info) {
  return Register(env, info, false);
}

Outcome RegisterWithHoldBody(napi_env env, napi_callback_info info) {
  return Register(env, info, true);
}

Outcome UnRegisterEventNotificationBody(napi_env env) {
  return TeardownBody<SymbolId::kUnRegisterEventNotification,
                      BroadcastUnRegisterEventNotificationFn>(env);
}

Outcome UnInitBody(napi_env env) {
  return TeardownBody<SymbolId::kUnInit, BroadcastUnInitFn>(env);
}

}  // namespace broadcast
