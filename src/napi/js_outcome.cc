/*
 * Builds the numbers and errors that JavaScript sees, calling the host through the table
 * `napi::api`, which the host check fills only when it succeeds. The throwing helpers join their
 * calls with ||, so the first one the host refuses ends the chain and the body reports Failed
 * instead of Thrown.
 */
#include "napi/js_outcome.h"

#include "napi/napi_host.h"

namespace broadcast {

Outcome NumberOutcome(napi_env env, uint32_t result) {
  // Widened without sign extension: 0xFFFFFFFF is 4294967295, never -1.
  napi_value number = nullptr;
  // A double holds each 32-bit integer exactly, so no result is rounded.
  if (napi::api.napi_create_double(env, static_cast<double>(result), &number) != napi_ok) {
    return Outcome::Failed("napi_create_double failed");
  }
  return Outcome::Value(number);
}

Outcome ThrowTypeError(napi_env env, std::string_view message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (napi::api.napi_create_string_utf8(env, message.data(), message.size(), &text) != napi_ok ||
      napi::api.napi_create_type_error(env, nullptr, text, &error) != napi_ok ||
      napi::api.napi_throw(env, error) != napi_ok) {
    return Outcome::Failed("could not throw a TypeError");
  }
  return Outcome::Thrown();
}

Outcome ThrowCodedError(napi_env env, ErrorKind kind, std::string_view code,
                        std::string_view message) {
  napi_value code_value = nullptr;
  napi_value text = nullptr;
  napi_value error = nullptr;
  // Both functions share one signature, so only the pointer differs and a single chain serves both
  // kinds.
  const auto create = kind == ErrorKind::kTypeError ? napi::api.napi_create_type_error
                                                    : napi::api.napi_create_error;
  if (napi::api.napi_create_string_utf8(env, code.data(), code.size(), &code_value) != napi_ok ||
      napi::api.napi_create_string_utf8(env, message.data(), message.size(), &text) != napi_ok ||
      create(env, code_value, text, &error) != napi_ok ||
      napi::api.napi_throw(env, error) != napi_ok) {
    return Outcome::Failed("could not throw an error");
  }
  return Outcome::Thrown();
}

void ClearPendingException(napi_env env) {
  bool pending = false;
  // Node-API clears an exception only by handing it over, hence the ignored value.
  if (napi::api.napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi::api.napi_get_and_clear_last_exception(env, &ignored);
  }
}

}  // namespace broadcast
