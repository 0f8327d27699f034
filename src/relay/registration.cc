#include "relay/registration.h"

#include "napi/napi_host.h"
#include "relay/channel_slot.h"
#include "relay/instance_data.h"
#include "relay/listener_slot.h"

namespace broadcast {

using napi::api;

namespace {

// A poisoned slot never delivers again: it stops holding the event loop.
RelayStatus SlotFailure(napi_env env, SlotStatus status, const char* poisoned, const char* failed) {
  LetGoOfEventLoop(env);
  return RelayStatus::Failed(status == SlotStatus::kPoisoned ? poisoned : failed);
}

// JavaScript thread of `env`: env's delivery bookkeeping, null before its
// first registration.
ListenerSlot::Deliveries* DeliveriesOf(napi_env env) {
  InstanceData* instance = FindInstanceData(env);
  return instance != nullptr ? &instance->target.deliveries : nullptr;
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
  SlotStatus status = TheListenerSlot().Clear(env, DeliveriesOf(env));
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
  SlotStatus status = TheListenerSlot().ClearIfFrom(env, DeliveriesOf(env), stopped);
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
