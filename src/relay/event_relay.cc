#include "relay/event_relay.h"

#include <memory>
#include <new>

#include "napi/napi_host.h"
#include "platform/platform.h"
#include "relay/effect_factory.h"
#include "relay/event_channel.h"
#include "relay/idle_timer.h"
#include "relay/listener_slots.h"
#include "relay/release_queue.h"

namespace broadcast {

using napi::api;

// What every delivery of one environment uses: the trampoline for effects,
// and the listener slot's bookkeeping of this environment's deliveries.
struct DeliveryTarget {
  EffectFactory effects;
  ListenerSlot::Deliveries deliveries;
};

namespace {

constexpr char kThrowLine[] = "Throw\n";

// What each environment keeps from its first registration until teardown:
// made, read and finalised on its JavaScript thread only.
struct InstanceData {
  ReleaseQueueShare release_queue;
  ChannelShare channel;
  DeliveryTarget target;
  IdleTimer idle_trim;         // gives the queue's memory back while it idles
  bool teardown_hook = false;  // the hook that releases the listener is added
};

// JavaScript thread of `env`: the instance data, if it is made.
InstanceData* FindInstanceData(napi_env env) {
  void* data = nullptr;
  if (api.napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<InstanceData*>(data);
}

void DeliverEvent(napi_env env, const EventRecord& record, DeliveryTarget* target);
void RenewRetiredChannel(napi_env env);
void TrimWhileIdle(napi_env env);

// The environment's channel: its events go to DeliverEvent.
napi_status MakeChannel(napi_env env, InstanceData* instance, ChannelTsfn** out) {
  return ChannelTsfn::Create<DeliverEvent, RenewRetiredChannel, TrimWhileIdle>(
      env, &ChannelGate(), &instance->target, out);
}

// JavaScript thread of `env`: a timer for the next step of giving the
// queue's memory back. Without one (a host whose timers would keep the
// process alive, or none at all), all but the floor goes at once.
void ScheduleIdleTrim(napi_env env, InstanceData* instance);

napi_value OnIdleTrim(napi_env env, napi_callback_info) {
  InstanceData* instance = FindInstanceData(env);
  if (instance == nullptr) return nullptr;
  instance->idle_trim.Fired();
  ChannelTsfn* channel = instance->channel.get();
  if (channel != nullptr && channel->queue().TrimWhileIdle(EventQueue::NowMilliseconds())) {
    ScheduleIdleTrim(env, instance);
  }
  return nullptr;
}

void ScheduleIdleTrim(napi_env env, InstanceData* instance) {
  const IdleTimer::Started started =
      instance->idle_trim.Start(env, OnIdleTrim, BlockPool::kDecayMilliseconds);
  if (started != IdleTimer::Started::kUnavailable) return;
  if (ChannelTsfn* channel = instance->channel.get()) channel->queue().GiveBackToFloor();
}

// The channel turned idle keeping more than its floor.
void TrimWhileIdle(napi_env env) {
  if (InstanceData* instance = FindInstanceData(env)) ScheduleIdleTrim(env, instance);
}

void FinalizeInstanceData(napi_env env, void* data, void*) {
  // Gives back the environment's shares of both functions and the effect
  // factory's reference, which the host would not free.
  std::unique_ptr<InstanceData> instance(static_cast<InstanceData*>(data));
  instance->target.effects.Release(env);
  instance->idle_trim.Release(env);
}

// The host frees no reference at teardown: the callback this environment
// stored is deleted here. Hooks run in the reverse order of their adding, so
// this one, added after both functions were made, runs while the release
// queue is still open: what another thread gave up before this point is in
// that queue, whose unrun units delete their references
// (ReleaseQueueTsfn::CallJs).
void ReleaseListenerAtTeardown(void* env) {
  TheListenerSlot().ReleaseAtTeardown(static_cast<napi_env>(env));
}

// Adds the teardown hook once per environment; a failed attempt is made
// again by the next registration, which fails until it succeeds.
napi_status EnsureTeardownHook(napi_env env, InstanceData* instance) {
  if (instance->teardown_hook) return napi_ok;
  const napi_status status = api.napi_add_env_cleanup_hook(env, ReleaseListenerAtTeardown, env);
  if (status == napi_ok) instance->teardown_hook = true;
  return status;
}

// JavaScript thread of `env`: replaces the environment's retired channel
// (ChannelTsfn::retired) with a new one, in the instance data and, where it
// was stored there, in the channel slot, so that a registration that does
// not hold the loop goes on receiving events.
napi_status RenewChannel(napi_env env, InstanceData* instance) {
  ChannelTsfn* retired = instance->channel.get();
  ChannelTsfn* tsfn = nullptr;
  const napi_status status = MakeChannel(env, instance, &tsfn);
  ChannelShare fresh(tsfn);
  if (status != napi_ok) return status;  // the new function goes with `fresh`
  // A channel of the retired function still in the slot holds no loop (the
  // count was 0): its registration moves to the new function as it is.
  TheChannelSlot().Rehome(retired, EventChannel(ChannelShare(tsfn), false));
  instance->channel = std::move(fresh);  // the retired one's share goes
  return napi_ok;
}

// The channel retired its function while taking an event: events still
// behind it are freed with it; new ones go to the new channel.
void RenewRetiredChannel(napi_env env) {
  if (InstanceData* instance = FindInstanceData(env)) RenewChannel(env, instance);
}

// JavaScript thread of `env`: the environment's instance data, made on first
// need, with the teardown hook added.
napi_status GetInstanceData(napi_env env, InstanceData** out) {
  void* existing = nullptr;
  napi_status status = api.napi_get_instance_data(env, &existing);
  if (status != napi_ok) return status;
  if (existing != nullptr) {
    auto* instance = static_cast<InstanceData*>(existing);
    status = EnsureTeardownHook(env, instance);
    if (status != napi_ok) return status;
    // Retired, and renewing it failed then: tried again by each
    // registration until it succeeds.
    if (instance->channel.get()->retired()) {
      status = RenewChannel(env, instance);
      if (status != napi_ok) return status;
    }
    *out = instance;
    return napi_ok;
  }
  std::unique_ptr<InstanceData> instance(new (std::nothrow) InstanceData);
  if (!instance) return napi_generic_failure;
  ReleaseQueueTsfn* release_queue = nullptr;
  status = ReleaseQueueTsfn::Create(env, &release_queue);
  if (release_queue != nullptr) instance->release_queue = ReleaseQueueShare(release_queue);
  if (status != napi_ok) return status;
  ChannelTsfn* channel = nullptr;
  status = MakeChannel(env, instance.get(), &channel);
  if (channel != nullptr) instance->channel = ChannelShare(channel);
  if (status != napi_ok) return status;
  status = api.napi_set_instance_data(env, instance.get(), FinalizeInstanceData, nullptr);
  if (status != napi_ok) return status;
  // The host owns it now.
  InstanceData* made = instance.release();
  status = EnsureTeardownHook(env, made);
  if (status != napi_ok) return status;
  *out = made;
  return napi_ok;
}

// JavaScript thread of `env`, after a slot was poisoned: the environment's
// channel no longer holds its event loop (ChannelTsfn::DropEveryLoopHold).
void LetGoOfEventLoop(napi_env env) {
  InstanceData* instance = FindInstanceData(env);
  if (instance == nullptr) return;
  if (ChannelTsfn* channel = instance->channel.get()) channel->DropEveryLoopHold(env);
}

// A poisoned slot never delivers again: it stops holding the event loop.
RelayStatus SlotFailure(napi_env env, SlotStatus status, const char* poisoned, const char* failed) {
  LetGoOfEventLoop(env);
  return RelayStatus::Failed(status == SlotStatus::kPoisoned ? poisoned : failed);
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

// JavaScript thread of `env`: hands a status or effect event to the
// registered callback, effects through the target's trampoline where it is
// available.
void DeliverEvent(napi_env env, const EventRecord& record, DeliveryTarget* target) {
  EffectFactory* effects = &target->effects;
  // An ending environment's events are freed unrun, like those handed back
  // without an environment: nothing is built, nothing is written. Its
  // refusals are told apart where a delivery fails, rather than asked for
  // before every event: the question costs about as much as the rest of a
  // status delivery.
  const auto refused = [env](napi_status status) {
    if (!IsEndingStatus(status) && CanRunJavaScript(env)) {
      platform::kSystemOps.write_stdout(kThrowLine, sizeof(kThrowLine) - 1);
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
    trampoline = effects->Available(env);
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
  const bool usable =
      TheListenerSlot().CallListener(env, target->deliveries, prepare, [&](napi_value callback) {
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
  // Releasing what the callback replaced failed: as a failed Install or
  // Clear does.
  if (!usable) LetGoOfEventLoop(env);
}

}  // namespace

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
  RegisteredCallback registered(env, ref, ReleaseQueueShare(instance->release_queue.get()));
  ChannelTsfn* channel_tsfn = instance->channel.get();
  if (hold_loop && channel_tsfn->AddLoopHold(env) != napi_ok) {
    return RelayStatus::Failed("napi_ref_threadsafe_function failed");
  }
  EventChannel channel(ChannelShare(channel_tsfn), hold_loop);

  SlotStatus status =
      TheListenerSlot().Install(env, &instance->target.deliveries, std::move(registered));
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
  InstanceData* instance = FindInstanceData(env);
  if (instance == nullptr) return 0;
  ChannelTsfn* channel = instance->channel.get();
  return channel != nullptr ? channel->queue().DroppedCount() : 0;
}

RelayStatus StopListening(napi_env env) {
  InstanceData* instance = FindInstanceData(env);
  SlotStatus status =
      TheListenerSlot().Clear(env, instance != nullptr ? &instance->target.deliveries : nullptr);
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

RelayStatus StopListeningIfFrom(napi_env env, bool* stopped) {
  InstanceData* instance = FindInstanceData(env);
  SlotStatus status = TheListenerSlot().ClearIfFrom(
      env, instance != nullptr ? &instance->target.deliveries : nullptr, stopped);
  if (status != SlotStatus::kOk) {
    return SlotFailure(env, status, "the listener slot is unusable after an earlier failure",
                       "releasing the callback failed");
  }
  // Another environment's registration keeps its channel as well.
  if (!*stopped) return RelayStatus::Done();
  status = TheChannelSlot().Clear();
  if (status != SlotStatus::kOk) {
    return SlotFailure(env, status, "the channel slot is unusable after an earlier failure",
                       "releasing the event channel failed");
  }
  return RelayStatus::Done();
}

}  // namespace broadcast
