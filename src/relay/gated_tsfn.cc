/*
 * Shares one host threadsafe function between threads, with calls, the last share's release and
 * the host's finalizer serialised by the gate. Once closed_ is set under it, the function is
 * neither called nor released again. Shares decide when the function is released; retains, one per
 * share plus the host's, decide when the object is deleted.
 */
#include "relay/gated_tsfn.h"

#include <memory>
#include <mutex>

#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

napi_status GatedTsfn::CreateFunction(std::string_view name,
                                      napi_threadsafe_function_call_js call_js) {
  napi_value resource_name = nullptr;
  const napi_status status =
      api.napi_create_string_utf8(env_, name.data(), name.size(), &resource_name);
  if (status != napi_ok) return status;
  // From here the host owns one reference, given back in OnFinalize.
  return api.napi_create_threadsafe_function(env_, nullptr, nullptr, resource_name, 0, 1, this,
                                             OnFinalize, this, call_js, &tsfn_);
}

napi_status GatedTsfn::Unref() {
  return api.napi_unref_threadsafe_function(env_, tsfn_);
}

void GatedTsfn::OnFinalize(napi_env, void* data, void*) {
  auto* self = static_cast<GatedTsfn*>(data);
  {
    LockGuard<SpinLock> lock(self->gate());
    self->closed_ = true;
  }
  self->OnHostFinalized();
  self->Release();
}

napi_status GatedTsfn::CallWithGateHeld(void* data) {
  if (closed_) return napi_closing;
  // CreateFunction passed a queue size of 0, meaning no limit, so blocking mode does not wait for
  // room while the gate is held.
  const napi_status status = api.napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  // napi_closing also gave up the thread's hold: never call again.
  if (status == napi_closing) closed_ = true;
  return status;
}

napi_status GatedTsfn::Call(void* data) {
  LockGuard<SpinLock> lock(gate());
  return CallWithGateHeld(data);
}

void GatedTsfn::AddShare() {
  retains_.fetch_add(1, std::memory_order_relaxed);
  shares_.fetch_add(1, std::memory_order_relaxed);
}

void GatedTsfn::DropShare() {
  if (shares_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    LockGuard<SpinLock> lock(gate());
    // Already closed if the finalizer ran or a call got napi_closing: the thread's hold is then
    // gone.
    if (!closed_) {
      api.napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
      closed_ = true;
    }
  }
  // Comes last, as it may delete this object.
  Release();
}

void GatedTsfn::Release() noexcept {
  if (retains_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::unique_ptr<GatedTsfn> last(this);
  }
}

}  // namespace broadcast
