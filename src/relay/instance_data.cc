#include "relay/instance_data.h"

#include <memory>
#include <new>

#include "napi/napi_host.h"
#include "relay/channel_slot.h"
#include "relay/delivery.h"
#include "relay/listener_slot.h"

namespace broadcast {

using napi::api;

namespace {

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
  // entry's reference, which the host would not free.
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

}  // namespace

InstanceData* FindInstanceData(napi_env env) {
  void* data = nullptr;
  if (api.napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<InstanceData*>(data);
}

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

void LetGoOfEventLoop(napi_env env) {
  InstanceData* instance = FindInstanceData(env);
  if (instance == nullptr) return;
  if (ChannelTsfn* channel = instance->channel.get()) channel->DropEveryLoopHold(env);
}

}  // namespace broadcast
