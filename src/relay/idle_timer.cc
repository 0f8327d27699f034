#include "relay/idle_timer.h"

#include <string_view>

#include "napi/js_outcome.h"
#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

namespace {

// The host's timer functions as they are at the first use, so that a later
// replacement (fake timers in a user's tests) does not see ours. True when
// the timer was started unreferenced; a timer that cannot be unreferenced is
// cleared again.
constexpr std::string_view kHelperSource =
    "'use strict'; ((s, c, d) => (f, ms) => { const t = s(f, ms);"
    " if (t !== null && typeof t === 'object' && typeof t.unref === 'function') {"
    " t.unref(); return true; }"
    " if (d !== undefined && typeof d.unrefTimer === 'function') { d.unrefTimer(t); return true; }"
    " c(t); return false; })(setTimeout, clearTimeout, globalThis.Deno)";

}  // namespace

bool IdleTimer::Compile(napi_env env) {
  unavailable_ = true;
  napi_value source = nullptr;
  napi_value helper = nullptr;
  napi_valuetype type = napi_undefined;
  if (api.napi_create_string_utf8(env, kHelperSource.data(), kHelperSource.size(), &source) !=
          napi_ok ||
      api.napi_run_script(env, source, &helper) != napi_ok ||
      api.napi_typeof(env, helper, &type) != napi_ok || type != napi_function ||
      api.napi_create_reference(env, helper, 1, &helper_) != napi_ok) {
    // No timers, or compiling code is forbidden: leave nothing of ours
    // pending.
    ClearPendingException(env);
    helper_ = nullptr;
    return false;
  }
  unavailable_ = false;
  return true;
}

IdleTimer::Started IdleTimer::Start(napi_env env, napi_callback callback, uint32_t delay_ms) {
  if (pending_) return Started::kPending;
  bool pending = false;
  if (api.napi_is_exception_pending(env, &pending) != napi_ok || pending) return Started::kNotNow;
  if (helper_ == nullptr && (unavailable_ || !Compile(env))) return Started::kUnavailable;
  napi_value helper = nullptr;
  napi_value receiver = nullptr;
  napi_value arguments[2] = {};
  napi_value started = nullptr;
  bool yes = false;
  if (api.napi_get_reference_value(env, helper_, &helper) != napi_ok || helper == nullptr ||
      api.napi_get_undefined(env, &receiver) != napi_ok ||
      api.napi_create_function(env, nullptr, 0, callback, nullptr, &arguments[0]) != napi_ok ||
      api.napi_create_double(env, delay_ms, &arguments[1]) != napi_ok ||
      api.napi_call_function(env, receiver, helper, 2, arguments, &started) != napi_ok ||
      api.napi_get_value_bool(env, started, &yes) != napi_ok) {
    ClearPendingException(env);
    return Started::kUnavailable;
  }
  if (!yes) {
    // Its timers would keep the process alive: not tried again.
    unavailable_ = true;
    return Started::kUnavailable;
  }
  pending_ = true;
  return Started::kYes;
}

void IdleTimer::Release(napi_env env) {
  if (helper_ == nullptr) return;
  api.napi_delete_reference(env, helper_);
  helper_ = nullptr;
}

}  // namespace broadcast
