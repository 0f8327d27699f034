// How the body of a JavaScript function ends: with a value, with an exception
// it threw itself, or with an internal failure that the frame turns into an
// Error.
#ifndef BROADCAST_JS_OUTCOME_H_
#define BROADCAST_JS_OUTCOME_H_

#include <node_api.h>

#include <cstdint>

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
  // The former name of Thrown(), still called in src/relay/ until the relay's
  // own renames.
  static Outcome Pending() { return Thrown(); }
  static Outcome Failed(const char* what) { return {Kind::kFailed, nullptr, what}; }
};

// A 32-bit result as a Number, read as unsigned.
Outcome NumberOutcome(napi_env env, uint32_t result);

}  // namespace broadcast

#endif  // BROADCAST_JS_OUTCOME_H_
