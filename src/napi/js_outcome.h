// How the body of a JavaScript function ends: with a value, with an exception
// it threw itself, or with an internal failure that the frame turns into an
// Error.
#ifndef BROADCAST_JS_OUTCOME_H_
#define BROADCAST_JS_OUTCOME_H_

#include <node_api.h>

#include <cstdint>
#include <string_view>

namespace broadcast {

struct Outcome {
  // kThrown: the body has thrown a JavaScript exception itself, which stays
  // pending for the caller.
  enum class Kind { kValue, kThrown, kFailed };
  Kind kind;
  napi_value value = nullptr;
  const char* what = nullptr;  // description of an internal failure, or null

  static Outcome Value(napi_value v) { return {Kind::kValue, v, nullptr}; }
  static Outcome Thrown() { return {Kind::kThrown, nullptr, nullptr}; }
  static Outcome Failed(const char* what) { return {Kind::kFailed, nullptr, what}; }
};

// A 32-bit result as a Number, read as unsigned.
Outcome NumberOutcome(napi_env env, uint32_t result);

// Throws a TypeError (no code) with `message`: Thrown(), or Failed if the
// host refused.
Outcome ThrowTypeError(napi_env env, std::string_view message);

// Throws a TypeError (or a plain Error) with `message` and a `code`
// property: Thrown(), or Failed if the host refused.
enum class ErrorKind { kTypeError, kError };
Outcome ThrowCodedError(napi_env env, ErrorKind kind, std::string_view code,
                        std::string_view message);

// Drops the exception pending in `env`, if there is one.
void ClearPendingException(napi_env env);

}  // namespace broadcast

#endif  // BROADCAST_JS_OUTCOME_H_
