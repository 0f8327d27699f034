#include "js_outcome.h"

#include "napi_host.h"

namespace broadcast {

Outcome NumberOutcome(napi_env env, uint32_t result) {
  // Widened without sign extension: 0xFFFFFFFF is 4294967295, never -1.
  napi_value number = nullptr;
  if (napi::api.napi_create_double(env, static_cast<double>(result), &number) != napi_ok) {
    return Outcome::Failed("napi_create_double failed");
  }
  return Outcome::Value(number);
}

}  // namespace broadcast
