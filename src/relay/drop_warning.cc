/*
 * Compiles a small JavaScript function from the source text held here and calls it with the count;
 * the script itself checks for process.emitWarning and words the message. The function is not
 * kept, so each call compiles it again.
 */
#include "relay/drop_warning.h"

#include "napi/js_outcome.h"
#include "napi/napi_host.h"

namespace broadcast {

using napi::api;

namespace {

// Compiled where it is needed, rarely: a process that runs out of memory.
constexpr char kSource[] =
    "(count) => {\n"
    "  if (typeof process !== 'object' || process === null ||\n"
    "      typeof process.emitWarning !== 'function') return;\n"
    "  process.emitWarning(`${count} event${count === 1 ? '' : 's'} of the broadcast library "
    "${count === 1 ? 'was' : 'were'} dropped because memory ran out (droppedEvents() counts "
    "them)`, 'Warning', 'LIGHTING_BROADCAST_DROPPED');\n"
    "}";

}  // namespace

void WarnOfDroppedEvents(napi_env env, uint64_t count) {
  napi_value source = nullptr;
  napi_value function = nullptr;
  napi_value receiver = nullptr;
  napi_value argument = nullptr;
  // The first failure skips the rest, so the call below runs only with its function, receiver and
  // argument made.
  if (api.napi_create_string_utf8(env, kSource, sizeof(kSource) - 1, &source) == napi_ok &&
      api.napi_run_script(env, source, &function) == napi_ok &&
      api.napi_get_undefined(env, &receiver) == napi_ok &&
      api.napi_create_double(env, static_cast<double>(count), &argument) == napi_ok) {
    api.napi_call_function(env, receiver, function, 1, &argument, nullptr);
  }
  // Reached on every path, so an exception from compiling or from emitWarning is not left pending
  // for the caller.
  ClearPendingException(env);
}

}  // namespace broadcast
