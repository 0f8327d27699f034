#include "event_channel.h"

#include <memory>

#include "listener_slots.h"
#include "napi_host.h"

namespace broadcast {

using napi::api;

SharedTsfn::SharedTsfn(napi_env env, Kind kind)
    : env_(env), kind_(kind), gate_(kind == Kind::kChannel ? &ChannelSlotLock() : &own_gate_) {}

napi_status SharedTsfn::Create(napi_env env, Kind kind, SharedTsfn** out) {
  std::unique_ptr<SharedTsfn> tsfn(new (std::nothrow) SharedTsfn(env, kind));
  if (!tsfn) return napi_generic_failure;
  static constexpr char kChannelName[] = "BroadcastEventChannel";
  static constexpr char kReleaseName[] = "BroadcastReleaseQueue";
  const char* name = kind == Kind::kChannel ? kChannelName : kReleaseName;
  const size_t length =
      kind == Kind::kChannel ? sizeof(kChannelName) - 1 : sizeof(kReleaseName) - 1;
  napi_value resource_name = nullptr;
  napi_status status = api.napi_create_string_utf8(env, name, length, &resource_name);
  if (status != napi_ok) return status;
  status =
      api.napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1, tsfn.get(),
                                          OnFinalize, tsfn.get(), CallJs, &tsfn->tsfn_);
  if (status != napi_ok) return status;
  // From here the host owns one reference, given back in OnFinalize.
  SharedTsfn* raw = tsfn.release();
  status = api.napi_unref_threadsafe_function(env, raw->tsfn_);
  *out = raw;
  return status;
}

void SharedTsfn::OnFinalize(napi_env, void* data, void*) {
  auto* self = static_cast<SharedTsfn*>(data);
  {
    std::lock_guard<SpinLock> lock(self->gate());
    self->closed_ = true;
  }
  self->Unref();
}

void SharedTsfn::CallJs(napi_env env, napi_value, void* context, void* data) {
  auto* self = static_cast<SharedTsfn*>(context);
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
  // Without env the host is handing back units it will never run; it may
  // hold its own lock then, so take none here.
  std::unique_ptr<Unit> unit(static_cast<Unit*>(data));
  if (env == nullptr || !unit) return;
  if (unit->kind == Unit::Kind::kRelease) {
    self->LowerReferenced(env);
  } else {
    DeliverUnit(env, *unit);
  }
}

napi_status SharedTsfn::CallWithGateHeld(void* data) {
  if (closed_) return napi_closing;
  const napi_status status = api.napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  // napi_closing also gave up the thread's hold: never call again.
  if (status == napi_closing) closed_ = true;
  return status;
}

napi_status SharedTsfn::Call(void* data) {
  std::lock_guard<SpinLock> lock(gate());
  return CallWithGateHeld(data);
}

napi_status SharedTsfn::RaiseReferenced(napi_env env) {
  if (referenced_++ == 0) {
    const napi_status status = api.napi_ref_threadsafe_function(env, tsfn_);
    if (status != napi_ok) {
      --referenced_;
      return status;
    }
  }
  return napi_ok;
}

void SharedTsfn::LowerReferenced(napi_env env) {
  if (referenced_ > 0 && --referenced_ == 0) api.napi_unref_threadsafe_function(env, tsfn_);
}

void SharedTsfn::GiveUpHold(napi_env env) {
  if (referenced_ == 0) return;
  referenced_ = 0;  // release units still queued find nothing to lower
  std::lock_guard<SpinLock> lock(gate());
  if (!closed_) api.napi_unref_threadsafe_function(env, tsfn_);
}

void SharedTsfn::AddShare() {
  refs_.fetch_add(1, std::memory_order_relaxed);
  shares_.fetch_add(1, std::memory_order_relaxed);
}

void SharedTsfn::DropShare() {
  if (shares_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard<SpinLock> lock(gate());
    if (!closed_) {
      api.napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
      closed_ = true;
    }
  }
  Unref();
}

void SharedTsfn::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::unique_ptr<SharedTsfn> last(this);
  }
}

TsfnShare& TsfnShare::operator=(TsfnShare&& other) noexcept {
  if (this != &other) {
    reset();
    tsfn_ = other.tsfn_;
    other.tsfn_ = nullptr;
  }
  return *this;
}

void TsfnShare::reset() {
  if (SharedTsfn* tsfn = tsfn_) {
    tsfn_ = nullptr;
    tsfn->DropShare();
  }
}

namespace {

void FinalizeInstanceData(napi_env, void* data, void*) {
  // Gives back the environment's shares of both functions.
  std::unique_ptr<InstanceData> instance(static_cast<InstanceData*>(data));
}

// The host frees no reference at teardown: the callback this environment
// stored is deleted here. Hooks run in the reverse order of their adding, so
// this one, added after both functions were made, runs while the release
// queue is still open: what another thread gave up before this point is in
// that queue, whose unrun units delete their references (SharedTsfn::CallJs).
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
    *out = instance;
    return napi_ok;
  }
  std::unique_ptr<InstanceData> instance(new (std::nothrow) InstanceData);
  if (!instance) return napi_generic_failure;
  SharedTsfn* tsfn = nullptr;
  status = SharedTsfn::Create(env, SharedTsfn::Kind::kReleaseQueue, &tsfn);
  if (tsfn != nullptr) instance->release_queue = TsfnShare(tsfn);
  if (status != napi_ok) return status;
  tsfn = nullptr;
  status = SharedTsfn::Create(env, SharedTsfn::Kind::kChannel, &tsfn);
  if (tsfn != nullptr) instance->channel = TsfnShare(tsfn);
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
  void* data = nullptr;
  if (api.napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return;
  if (SharedTsfn* channel = static_cast<InstanceData*>(data)->channel.get()) {
    channel->GiveUpHold(env);
  }
}

}  // namespace broadcast
