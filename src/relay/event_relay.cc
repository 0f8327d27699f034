#include "relay/event_relay.h"

#include <memory>

#include "napi/napi_host.h"
#include "platform/platform.h"
#include "relay/event_channel.h"
#include "relay/listener_slots.h"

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
RelayStatus SlotFailure(napi_env env, SlotStatus status, const char* poisoned, const char* failed) {
  LetGoOfEventLoop(env);
  return RelayStatus::Failed(status == SlotStatus::kPoisoned ? poisoned : failed);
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
  // The argument is built after the callback was found (with nothing to
  // deliver to, nothing is built or written) but outside the slot's lock,
  // since building natively may run JavaScript (a setter on
  // Object.prototype). The trampoline builds the effect object and calls the
  // callback in one entry into JavaScript, which runs nothing else between.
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
    case EventQueue::PushResult::kDropped:
      break;  // counted by the queue
    case EventQueue::PushResult::kDroppedWake:
      // Counted; the consumer, idle, is woken once to warn of it.
      GatedTsfn::OwnerOf(EventQueue::QueueOf(producer))->WakeConsumer();
      break;
  }
}

RelayStatus Listen(napi_env env, napi_value callback, bool hold_loop) {
  napi_ref ref = nullptr;
  if (api.napi_create_reference(env, callback, 1, &ref) != napi_ok) {
    return RelayStatus::Failed("napi_create_reference failed");
  }
  InstanceData* instance = nullptr;
  if (GetInstanceData(env, &instance) != napi_ok) {
    api.napi_delete_reference(env, ref);
    return RelayStatus::Failed("creating the event channel failed");
  }
  RegisteredCallback registered(env, ref, GatedTsfn::Share(instance->release_queue.get()));
  GatedTsfn* channel_tsfn = instance->channel.get();
  if (hold_loop && channel_tsfn->AddLoopHold(env) != napi_ok) {
    return RelayStatus::Failed("napi_ref_threadsafe_function failed");
  }
  EventChannel channel(GatedTsfn::Share(channel_tsfn), hold_loop);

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
  return RelayStatus::Done();
}

uint64_t DroppedEvents(napi_env env) {
  void* data = nullptr;
  if (api.napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return 0;
  GatedTsfn* channel = static_cast<InstanceData*>(data)->channel.get();
  return channel != nullptr ? channel->queue().DroppedCount() : 0;
}

RelayStatus StopListening(napi_env env) {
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
  return RelayStatus::Done();
}

}  // namespace broadcast
