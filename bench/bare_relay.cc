// bare_relay.node: the baseline. The least a relay on Node-API's thread-safe
// functions can do: per event on the library's thread one 24-byte unit and
// one non-blocking call (unbounded queue); on the JavaScript thread one call
// of the function with a Number or a {CL1..CL5} object. No lock of its own,
// no listener bookkeeping: the host's machinery alone.
#include <node_api.h>

#include <memory>
#include <new>

#include "broadcast_api.h"
#include "sim_library.h"

namespace {

struct Unit {
  uint32_t kind;  // 0 status, 1 effect
  uint32_t words[5];
};
static_assert(sizeof(Unit) == 24);

bench::VendorFunctions g_vendor;
napi_threadsafe_function g_tsfn = nullptr;

void BROADCAST_CALL OnEvent(uint32_t event_type, uintptr_t parameter) {
  Unit* unit = nullptr;
  if (event_type != BROADCAST_EVENT_EFFECT) {
    unit = new (std::nothrow) Unit{0, {static_cast<uint32_t>(parameter), 0, 0, 0, 0}};
  } else if (parameter != 0) {
    const auto* record = reinterpret_cast<const BroadcastEffectRecord*>(parameter);
    unit = new (std::nothrow) Unit{1,
                                   {record->colour[0], record->colour[1], record->colour[2],
                                    record->colour[3], record->colour[4]}};
  }
  if (unit != nullptr &&
      napi_call_threadsafe_function(g_tsfn, unit, napi_tsfn_nonblocking) != napi_ok) {
    delete unit;
  }
}

void CallJs(napi_env env, napi_value callback, void*, void* data) {
  std::unique_ptr<Unit> unit(static_cast<Unit*>(data));
  if (env == nullptr || callback == nullptr) return;
  napi_value argument = nullptr;
  if (unit->kind == 1) {
    static constexpr const char* kKeys[5] = {"CL1", "CL2", "CL3", "CL4", "CL5"};
    if (napi_create_object(env, &argument) != napi_ok) return;
    for (int i = 0; i < 5; ++i) {
      napi_value value = nullptr;
      if (napi_create_uint32(env, unit->words[i], &value) != napi_ok ||
          napi_set_named_property(env, argument, kKeys[i], value) != napi_ok) {
        return;
      }
    }
  } else if (napi_create_uint32(env, unit->words[0], &argument) != napi_ok) {
    return;
  }
  napi_value receiver = nullptr;
  napi_get_undefined(env, &receiver);
  napi_call_function(env, receiver, callback, 1, &argument, nullptr);
}

napi_value Register(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value callback = nullptr;
  napi_value name = nullptr;
  if (napi_get_cb_info(env, info, &argc, &callback, nullptr, nullptr) != napi_ok || argc < 1 ||
      g_tsfn != nullptr ||
      (g_vendor.register_callback == nullptr && !bench::OpenVendorFunctions(g_vendor))) {
    napi_throw_error(env, nullptr, "bare_relay: register(callback) failed");
    return nullptr;
  }
  napi_create_string_utf8(env, "BareRelay", NAPI_AUTO_LENGTH, &name);
  if (napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, nullptr, nullptr, nullptr,
                                      CallJs, &g_tsfn) != napi_ok) {
    napi_throw_error(env, nullptr, "bare_relay: napi_create_threadsafe_function failed");
    return nullptr;
  }
  napi_value result = nullptr;
  napi_create_uint32(env, g_vendor.register_callback(&OnEvent), &result);
  return result;
}

// The library stops calling before the function is released; units still
// queued are delivered first.
napi_value Unregister(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  if (g_tsfn == nullptr) return result;
  napi_create_uint32(env, g_vendor.unregister_callback(), &result);
  napi_release_threadsafe_function(g_tsfn, napi_tsfn_release);
  g_tsfn = nullptr;
  return result;
}

}  // namespace

NAPI_MODULE_INIT() {
  const napi_property_descriptor properties[] = {
      {"register", nullptr, Register, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"unregister", nullptr, Unregister, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, 2, properties) != napi_ok) return nullptr;
  return exports;
}
