#include "napi/napi_host.h"

#include <mutex>

namespace broadcast::napi {
namespace {

// The Node-API levels a refused host's message counts through, in order: it
// names the first one above the host's version. Level 5 is among them though
// none of the functions the addon uses came with it.
constexpr uint32_t kLevels[] = {1, 4, 5, 6};

template <typename Fn>
Fn As(void* address) {
  return reinterpret_cast<Fn>(address);
}

}  // namespace

Api api;

HostCheck CheckHost(napi_env env, SymbolResolver resolve, Api* out) {
  HostCheck check;
  auto get_version = As<decltype(&::napi_get_version)>(resolve("napi_get_version"));
  uint32_t version = 0;
  if (get_version == nullptr || get_version(env, &version) != napi_ok) {
    check.message = "Failed to find N-API version";
    return check;
  }
  if (version < kRequiredVersion) {
    uint32_t needed = kRequiredVersion;
    // A refused host at version 4 passes over 1 and 4 and is told that it needs 5.
    for (uint32_t level : kLevels) {
      if (level > version) {
        needed = level;
        break;
      }
    }
    check.message = "Minimum required N-API version " + std::to_string(needed) + ", found " +
                    std::to_string(version) + ".";
    return check;
  }
  // Filled locally and copied out only when complete, so the caller's table is never left half
  // filled.
  Api table;
  bool complete = true;
// decltype uses only the declaration, so the addon needs no link-time reference to the function.
// One null address keeps `complete` false for the rest of the list.
#define BROADCAST_NAPI_RESOLVE(name)                  \
  table.name = As<decltype(&::name)>(resolve(#name)); \
  complete = complete && table.name != nullptr;
  BROADCAST_NAPI_FUNCTIONS(BROADCAST_NAPI_RESOLVE)
#undef BROADCAST_NAPI_RESOLVE
  if (!complete) {
    check.message = "Failed to load N-API symbols";
    return check;
  }
  *out = table;
  check.ok = true;
  return check;
}

const HostCheck& EnsureHost(napi_env env) {
  static std::once_flag once;
  static HostCheck check;
  std::call_once(once, [env] { check = CheckHost(env, ResolveHostSymbol, &api); });
  return check;
}

// Gives up silently at the first step that fails, so the caller cannot count on an exception being
// pending afterwards.
void ThrowRefusal(napi_env env, SymbolResolver resolve, const std::string& message) {
  auto create_string = As<decltype(&::napi_create_string_utf8)>(resolve("napi_create_string_utf8"));
  auto create_error = As<decltype(&::napi_create_error)>(resolve("napi_create_error"));
  auto throw_error = As<decltype(&::napi_throw)>(resolve("napi_throw"));
  if (create_string == nullptr || create_error == nullptr || throw_error == nullptr) return;
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (create_string(env, message.data(), message.size(), &text) != napi_ok) return;
  if (create_error(env, nullptr, text, &error) != napi_ok) return;
  throw_error(env, error);
}

}  // namespace broadcast::napi
