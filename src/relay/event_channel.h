// Thread-safe functions shared by counted holders, the per-environment
// instance data that owns them, and the units of work they carry.
#ifndef BROADCAST_EVENT_CHANNEL_H_
#define BROADCAST_EVENT_CHANNEL_H_

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "spin_lock.h"

namespace broadcast {

// One unit of work queued to the JavaScript thread: owns its payload.
struct Unit {
  enum class Kind : uint8_t { kStatus, kEffect, kRelease };
  Kind kind;
  uint32_t words[5];  // status value in words[0]; CL1..CL5 for an effect
};

// A thread-safe function of one environment. Every call on it is made under
// its gate, and the host's finalizer closes it under that gate, so that no
// thread calls it once the host has finalised it (older hosts free it right
// after) or answered napi_closing. The memory stays until the host and all
// holders are done with it.
class SharedTsfn {
 public:
  enum class Kind : uint8_t { kChannel, kReleaseQueue };

  SharedTsfn(const SharedTsfn&) = delete;
  SharedTsfn& operator=(const SharedTsfn&) = delete;

  // Creates the thread-safe function, unreferenced. The channel's gate is
  // the channel slot's lock; a release queue has a gate of its own.
  static napi_status Create(napi_env env, Kind kind, SharedTsfn** out);

  napi_env env() const { return env_; }
  SpinLock& gate() { return *gate_; }

  // With the gate held: queue `data`, never waiting. napi_closing once the
  // host has closed the function; no call is made then.
  napi_status CallWithGateHeld(void* data);
  // Takes the gate itself.
  napi_status Call(void* data);
  bool HasOtherHolderWithGateHeld() const { return shares_.load() > 1; }

  // Referenced-channel count; JavaScript thread of env() only. While it is
  // above 0 the function holds the environment's event loop.
  napi_status RaiseReferenced(napi_env env);
  void LowerReferenced(napi_env env);
  // Lets go of the loop at once, whatever the count: once a slot is
  // poisoned nothing can be delivered again, and a process must not be kept
  // from ending by a host failure it never caused. JavaScript thread of env()
  // only, never with the gate held.
  void GiveUpHold(napi_env env);

 private:
  friend class TsfnShare;
  SharedTsfn(napi_env env, Kind kind);
  static void OnFinalize(napi_env env, void* data, void* hint);
  static void CallJs(napi_env env, napi_value js_callback, void* context, void* data);
  void AddShare();
  void DropShare();
  void Unref();

  napi_env env_;
  Kind kind_;
  SpinLock own_gate_;
  SpinLock* gate_;
  napi_threadsafe_function tsfn_ = nullptr;
  bool closed_ = false;  // guarded by the gate
  std::atomic<int> shares_{0};
  std::atomic<int> refs_{1};  // the host's, until it finalises
  int referenced_ = 0;
};

// A counted share of a SharedTsfn: the last one releases the function.
class TsfnShare {
 public:
  TsfnShare() = default;
  explicit TsfnShare(SharedTsfn* tsfn) : tsfn_(tsfn) {
    if (tsfn_) tsfn_->AddShare();
  }
  TsfnShare(TsfnShare&& other) noexcept : tsfn_(other.tsfn_) { other.tsfn_ = nullptr; }
  TsfnShare& operator=(TsfnShare&& other) noexcept;
  TsfnShare(const TsfnShare&) = delete;
  TsfnShare& operator=(const TsfnShare&) = delete;
  ~TsfnShare() { reset(); }

  // Never with the function's gate held.
  void reset();
  SharedTsfn* get() const { return tsfn_; }
  explicit operator bool() const { return tsfn_ != nullptr; }

 private:
  SharedTsfn* tsfn_ = nullptr;
};

// What each environment keeps from its first registration until teardown.
struct InstanceData {
  TsfnShare release_queue;
  TsfnShare channel;
  bool teardown_hook = false;  // the hook that releases the listener is added
};

// The environment's instance data, made on first need.
napi_status GetInstanceData(napi_env env, InstanceData** out);

// After a slot was poisoned: the calling environment's channel no longer
// holds its event loop (SharedTsfn::GiveUpHold). JavaScript thread only.
void LetGoOfEventLoop(napi_env env);

// Runs a status or effect unit on the JavaScript thread (event_relay.cc).
void DeliverUnit(napi_env env, const Unit& unit);

}  // namespace broadcast

#endif  // BROADCAST_EVENT_CHANNEL_H_
