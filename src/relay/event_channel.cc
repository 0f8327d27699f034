#include "relay/event_channel.h"

#include <memory>
#include <mutex>
#include <string_view>

#include "napi/napi_host.h"
#include "relay/drop_warning.h"
#include "relay/listener_slots.h"

namespace broadcast {

using napi::api;

GatedTsfn::GatedTsfn(napi_env env, Kind kind)
    : env_(env), kind_(kind), gate_(kind == Kind::kChannel ? &ChannelGate() : &own_gate_) {}

napi_status GatedTsfn::Create(napi_env env, Kind kind, GatedTsfn** out) {
  std::unique_ptr<GatedTsfn> tsfn(new (std::nothrow) GatedTsfn(env, kind));
  if (!tsfn) return napi_generic_failure;
  const std::string_view name =
      kind == Kind::kChannel ? "BroadcastEventChannel" : "BroadcastReleaseQueue";
  napi_value resource_name = nullptr;
  napi_status status = api.napi_create_string_utf8(env, name.data(), name.size(), &resource_name);
  if (status != napi_ok) return status;
  status =
      api.napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1, tsfn.get(),
                                          OnFinalize, tsfn.get(), CallJs, &tsfn->tsfn_);
  if (status != napi_ok) return status;
  // From here the host owns one reference, given back in OnFinalize.
  GatedTsfn* raw = tsfn.release();
  status = api.napi_unref_threadsafe_function(env, raw->tsfn_);
  *out = raw;
  return status;
}

namespace {

// What the channel's function carries: a wake-up from a thread that queued
// events, or the JavaScript thread's own call for the next one.
char g_wake_token;
char g_continue_token;

}  // namespace

void GatedTsfn::OnFinalize(napi_env, void* data, void*) {
  auto* self = static_cast<GatedTsfn*>(data);
  {
    LockGuard<SpinLock> lock(self->gate());
    self->closed_ = true;
  }
  // No record is taken from now on, and what is queued is freed unrun, by
  // this thread or by the last thread still attached. Closing waits only for
  // records whose ticket is taken to be published, which takes no lock.
  if (self->kind_ == Kind::kChannel) self->queue_.Close();
  self->Release();
}

void GatedTsfn::CallJs(napi_env env, napi_value, void* context, void* data) {
  auto* self = static_cast<GatedTsfn*>(context);
  if (self->kind_ == Kind::kReleaseQueue) {
    // A reference given up without its environment at hand.
    auto ref = static_cast<napi_ref>(data);
    if (ref == nullptr) return;
    if (env == nullptr) {
      // Handed back unrun at teardown, on the environment's thread, which
      // the host keeps alive until the function is gone: it never frees the
      // reference itself. Deleting takes no lock.
      api.napi_delete_reference(self->env_, ref);
      return;
    }
    uint32_t count = 0;
    if (api.napi_reference_unref(env, ref, &count) == napi_ok && count == 0) {
      api.napi_delete_reference(env, ref);
    }
    return;
  }
  // Without env the host is handing back calls it will never run; they own
  // nothing, and it may hold its own lock then, so take none here. The
  // queue's records are freed when the function is finalised.
  if (env == nullptr) return;
  self->DeliverNext(env, data);
}

void GatedTsfn::DeliverNext(napi_env env, void* token) {
  if (token == &g_continue_token) {
    continuation_queued_ = false;
  } else if (continuation_queued_) {
    return;  // a wake-up while the chain of calls is going on: it gets there
  }
  EventRecord record{};
  for (;;) {
    uint64_t dropped = 0;
    if (queue_.TakeDropWarning(&dropped)) WarnOfDroppedEvents(env, dropped);
    if (queue_.TryPop(&record) == EventQueue::PopResult::kRecord) {
      // A loop-release record calls no JavaScript: it takes no host call
      // of its own, and what follows it is looked at in this one.
      if (record.kind() != RecordKind::kDropLoopHold) break;
      if (DropLoopHold(env)) continue;
      // Retired: this function never runs again. Events still behind the
      // record are freed with it; new ones go to the new channel.
      void* data = nullptr;
      if (api.napi_get_instance_data(env, &data) == napi_ok && data != nullptr) {
        RenewChannel(env, static_cast<InstanceData*>(data));
      }
      return;
    }
    // Idle: the next record wakes this thread.
    if (queue_.TryIdle()) return;
    // A record was published meanwhile: look again.
  }
  // One event per call, as with one call per event: microtasks and
  // process.nextTick run between two callbacks. The next call is queued
  // before this event runs, so that a callback that throws or tears the
  // listener down does not stop the ones after it.
  if (queue_.MoreKnown() || !queue_.TryIdle()) {
    const napi_status status = CallFromCallJs(&g_continue_token);
    if (status == napi_ok) {
      continuation_queued_ = true;
    } else if (status != napi_closing) {
      queue_.WakeFailed();  // the next record tries again
    }
  }
  DeliverEvent(env, record, effects_);
}

void GatedTsfn::WakeConsumer() noexcept {
  LockGuard<SpinLock> lock(gate());
  WakeConsumerWithGateHeld();
}

bool GatedTsfn::WakeConsumerWithGateHeld() noexcept {
  const napi_status status = CallWithGateHeld(&g_wake_token);
  if (status == napi_ok) return true;
  queue_.WakeFailed();
  return status == napi_closing;
}

napi_status GatedTsfn::CallWithGateHeld(void* data) {
  if (closed_) return napi_closing;
  const napi_status status = api.napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  // napi_closing also gave up the thread's hold: never call again.
  if (status == napi_closing) closed_ = true;
  return status;
}

napi_status GatedTsfn::Call(void* data) {
  LockGuard<SpinLock> lock(gate());
  return CallWithGateHeld(data);
}

napi_status GatedTsfn::CallFromCallJs(void* data) {
  // The gate keeps other threads from calling a function that the host has
  // finalised or closed. Neither can happen while its call_js runs with an
  // environment: the host finalises on this thread, stops running calls
  // once it closes the function, and the environment's own share keeps it
  // from being released until the environment's teardown. So the one call
  // per event that continues the chain takes no lock of ours.
  const napi_status status = api.napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  if (status == napi_closing) {
    LockGuard<SpinLock> lock(gate());
    closed_ = true;
  }
  return status;
}

napi_status GatedTsfn::AddLoopHold(napi_env env) {
  if (loop_holds_++ == 0) {
    const napi_status status = api.napi_ref_threadsafe_function(env, tsfn_);
    if (status != napi_ok) {
      --loop_holds_;
      return status;
    }
  }
  return napi_ok;
}

bool GatedTsfn::DropLoopHold(napi_env env) {
  if (loop_holds_ == 0 || --loop_holds_ > 0) return true;
  if (api.napi_unref_threadsafe_function(env, tsfn_) == napi_ok) return true;
  // Still referenced, and nothing left that would unreference it: the
  // process would never end. Closing the function ends its hold too.
  LockGuard<SpinLock> lock(gate());
  RetireWithGateHeld();
  return false;
}

void GatedTsfn::DropEveryLoopHold(napi_env env) {
  if (loop_holds_ == 0) return;
  loop_holds_ = 0;  // loop-release records still queued find nothing to lower
  LockGuard<SpinLock> lock(gate());
  if (!closed_ && api.napi_unref_threadsafe_function(env, tsfn_) != napi_ok) {
    RetireWithGateHeld();
  }
}

void GatedTsfn::RetireWithGateHeld() {
  retired_ = true;
  loop_holds_ = 0;
  if (closed_) return;
  // The host hands back what is queued without running it, then finalises
  // the function (OnFinalize), which closes its queue. Its last share will
  // find it closed and release nothing.
  api.napi_release_threadsafe_function(tsfn_, napi_tsfn_abort);
  closed_ = true;
}

void GatedTsfn::AddShare() {
  retains_.fetch_add(1, std::memory_order_relaxed);
  shares_.fetch_add(1, std::memory_order_relaxed);
}

void GatedTsfn::DropShare() {
  if (shares_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    LockGuard<SpinLock> lock(gate());
    if (!closed_) {
      api.napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
      closed_ = true;
    }
  }
  Release();
}

void GatedTsfn::Release() noexcept {
  if (retains_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::unique_ptr<GatedTsfn> last(this);
  }
}

GatedTsfn::Share& GatedTsfn::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    reset();
    tsfn_ = other.tsfn_;
    other.tsfn_ = nullptr;
  }
  return *this;
}

void GatedTsfn::Share::reset() {
  if (GatedTsfn* tsfn = tsfn_) {
    tsfn_ = nullptr;
    tsfn->DropShare();
  }
}

EventChannel::~EventChannel() {
  if (holds_loop_ && share_) {
    LockGuard<SpinLock> lock(ChannelGate());
    ReleaseLoopHoldWithGateHeld();
  }
  // After the gate: the last share releases the function under the gate.
  share_.reset();
}

bool EventChannel::ReleaseLoopHoldWithGateHeld() {
  if (!holds_loop_ || !share_) return true;
  holds_loop_ = false;
  GatedTsfn* tsfn = share_.get();
  tsfn->AssertGateHeld();  // a channel's gate is the lock the caller holds
  // Once the environment has given up its own share it is being torn down,
  // and nothing is left to keep alive; a closed function belongs to an
  // environment that is going away, whose loop is not held any more.
  if (!tsfn->HasOtherShare() || tsfn->ClosedWithGateHeld()) return true;
  // A record like the events', so that it keeps its place behind them.
  Producer* producer = tsfn->queue().ProducerForThisThread();
  if (producer == nullptr) return false;
  const EventQueue::PushResult result = EventQueue::Push(producer, RecordKind::kDropLoopHold, {});
  // This thread rarely writes to the queue: it lets go at once, so that the
  // library's one thread is again the queue's only producer once the record
  // is delivered. The share keeps the function alive meanwhile.
  EventQueue::DetachThisThread();
  switch (result) {
    case EventQueue::PushResult::kQueued:
      return true;
    case EventQueue::PushResult::kQueuedWake:
      return tsfn->WakeConsumerWithGateHeld();
    case EventQueue::PushResult::kClosed:
      return true;
    case EventQueue::PushResult::kDropped:
    case EventQueue::PushResult::kDroppedWake:
      break;
  }
  return false;
}

namespace {

void FinalizeInstanceData(napi_env env, void* data, void*) {
  // Gives back the environment's shares of both functions and the effect
  // factory's reference, which the host would not free.
  std::unique_ptr<InstanceData> instance(static_cast<InstanceData*>(data));
  instance->effect_factory.Release(env);
}

// The host frees no reference at teardown: the callback this environment
// stored is deleted here. Hooks run in the reverse order of their adding, so
// this one, added after both functions were made, runs while the release
// queue is still open: what another thread gave up before this point is in
// that queue, whose unrun units delete their references (GatedTsfn::CallJs).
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

}  // namespace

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
  GatedTsfn* tsfn = nullptr;
  status = GatedTsfn::Create(env, GatedTsfn::Kind::kReleaseQueue, &tsfn);
  if (tsfn != nullptr) instance->release_queue = GatedTsfn::Share(tsfn);
  if (status != napi_ok) return status;
  tsfn = nullptr;
  status = GatedTsfn::Create(env, GatedTsfn::Kind::kChannel, &tsfn);
  if (tsfn != nullptr) {
    instance->channel = GatedTsfn::Share(tsfn);
    tsfn->SetEffectFactory(&instance->effect_factory);
  }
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

napi_status RenewChannel(napi_env env, InstanceData* instance) {
  GatedTsfn* retired = instance->channel.get();
  GatedTsfn* tsfn = nullptr;
  const napi_status status = GatedTsfn::Create(env, GatedTsfn::Kind::kChannel, &tsfn);
  GatedTsfn::Share fresh(tsfn);
  if (status != napi_ok) return status;  // the new function goes with `fresh`
  tsfn->SetEffectFactory(&instance->effect_factory);
  // A channel of the retired function still in the slot holds no loop (the
  // count was 0): its registration moves to the new function as it is.
  TheChannelSlot().Rehome(retired, EventChannel(GatedTsfn::Share(tsfn), false));
  instance->channel = std::move(fresh);  // the retired one's share goes
  return napi_ok;
}

void LetGoOfEventLoop(napi_env env) {
  void* data = nullptr;
  if (api.napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return;
  if (GatedTsfn* channel = static_cast<InstanceData*>(data)->channel.get()) {
    channel->DropEveryLoopHold(env);
  }
}

}  // namespace broadcast
