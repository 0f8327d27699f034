#include "relay/release_queue.h"

#include <memory>
#include <new>

#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

napi_status ReleaseQueueTsfn::Create(napi_env env, ReleaseQueueTsfn** out) {
  std::unique_ptr<ReleaseQueueTsfn> tsfn(new (std::nothrow) ReleaseQueueTsfn(env));
  if (!tsfn) return napi_generic_failure;
  return Start(std::move(tsfn), "BroadcastReleaseQueue", CallJs, out);
}

void ReleaseQueueTsfn::CallJs(napi_env env, napi_value, void* context, void* data) {
  auto* self = static_cast<ReleaseQueueTsfn*>(context);
  // A reference given up without its environment at hand.
  auto ref = static_cast<napi_ref>(data);
  if (ref == nullptr) return;
  if (env == nullptr) {
    // Handed back unrun at teardown, on the environment's thread, which the
    // host keeps alive until the function is gone: it never frees the
    // reference itself. Deleting takes no lock.
    api.napi_delete_reference(self->env_, ref);
    return;
  }
  uint32_t count = 0;
  if (api.napi_reference_unref(env, ref, &count) == napi_ok && count == 0) {
    api.napi_delete_reference(env, ref);
  }
}

}  // namespace broadcast
