// What the environment's two thread-safe functions, the event channel
// (event_channel.h) and the release queue (release_queue.h), have in common:
// a thread-safe function behind a gate, kept open by counted shares. Each of
// the two is a type of its own, with its own call_js. How they fit together:
// docs/relay.md.
#ifndef BROADCAST_GATED_TSFN_H_
#define BROADCAST_GATED_TSFN_H_

#include <node_api.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/spin_lock.h"
#include "platform/thread_annotations.h"

namespace broadcast {

template <typename Tsfn>
class TsfnShare;

// A thread-safe function of one environment, behind a gate: every call on it
// is made under the gate, and the host's finalizer closes it under that gate,
// so that no thread calls it once the host has finalised it (older hosts free
// it right after) or answered napi_closing. Counted shares keep it open: the
// last one releases it. The memory stays until the host, every share and
// every other holder (Retain) are done with it (docs/relay.md, "The shared
// thread-safe function").
class GatedTsfn {
 public:
  GatedTsfn(const GatedTsfn&) = delete;
  GatedTsfn& operator=(const GatedTsfn&) = delete;
  // Only by the last Release.
  virtual ~GatedTsfn() = default;

  // Any thread.
  SpinLock& gate() BROADCAST_RETURN_CAPABILITY(*gate_) { return *gate_; }
  // With the gate held, reached by another name (the channel slot's lock):
  // tells the thread-safety analysis so.
  void AssertGateHeld() const BROADCAST_ASSERT_CAPABILITY(*gate_) {}

  // Any thread, with the gate held: queue `data`, never waiting.
  // napi_closing once the host has closed the function; no call is made
  // then.
  napi_status CallWithGateHeld(void* data) BROADCAST_REQUIRES(*gate_);
  // Any thread, with the gate free: the same, taking the gate.
  napi_status Call(void* data);
  // Any thread, with the gate held: whether the function is closed.
  bool ClosedWithGateHeld() const BROADCAST_REQUIRES(*gate_) { return closed_; }
  // Any thread: whether a share other than the caller's is left. The
  // environment's own share goes only at its teardown.
  bool HasOtherShare() const { return shares_.load(std::memory_order_acquire) > 1; }

  // Any thread: a holder other than a share keeps this object alive. The
  // last Release frees it; never with the function's own gate held.
  void Retain() noexcept { retains_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

 protected:
  // `gate` outlives the function.
  GatedTsfn(napi_env env, SpinLock* gate) : env_(env), gate_(gate) {}

  // JavaScript thread of env_, once, right after construction: creates the
  // thread-safe function, unreferenced, with `call_js` and the object as its
  // context. Once the function is made the host owns the object (it is
  // given back when the host finalises) and `*out` is set, even when
  // unreferencing failed; the caller then takes the first share.
  template <typename Tsfn>
  static napi_status Start(std::unique_ptr<Tsfn> self, std::string_view name,
                           napi_threadsafe_function_call_js call_js, Tsfn** out) {
    const napi_status status = self->CreateFunction(name, call_js);
    if (status != napi_ok) return status;
    *out = self.release();
    return (*out)->Unref();
  }
  // JavaScript thread of env_, as the host finalises the function, once it
  // is closed: what the subclass lets go of then.
  virtual void OnHostFinalized() {}

  // Set once, before the function is shared.
  napi_env const env_;
  SpinLock* const gate_;
  napi_threadsafe_function tsfn_ = nullptr;

  // Under the gate.
  // Released by its last share, finalised, or answered napi_closing.
  bool closed_ BROADCAST_GUARDED_BY(*gate_) = false;

 private:
  template <typename Tsfn>
  friend class TsfnShare;

  static void OnFinalize(napi_env env, void* data, void* hint);
  napi_status CreateFunction(std::string_view name, napi_threadsafe_function_call_js call_js);
  napi_status Unref();
  void AddShare();
  void DropShare();

  // Atomics, any thread.
  std::atomic<int> shares_{0};
  std::atomic<int> retains_{1};  // the host's until it finalises, a share's, another holder's
};

// A counted share of a thread-safe function, which keeps it open: the last
// one releases the function. Any thread, but never with the function's gate
// held: giving the last share back takes it.
template <typename Tsfn>
class TsfnShare {
 public:
  TsfnShare() = default;
  explicit TsfnShare(Tsfn* tsfn) : tsfn_(tsfn) {
    if (tsfn_) static_cast<GatedTsfn*>(tsfn_)->AddShare();
  }
  TsfnShare(TsfnShare&& other) noexcept : tsfn_(other.tsfn_) { other.tsfn_ = nullptr; }
  TsfnShare& operator=(TsfnShare&& other) noexcept {
    if (this != &other) {
      reset();
      tsfn_ = other.tsfn_;
      other.tsfn_ = nullptr;
    }
    return *this;
  }
  TsfnShare(const TsfnShare&) = delete;
  TsfnShare& operator=(const TsfnShare&) = delete;
  ~TsfnShare() { reset(); }

  void reset() {
    if (Tsfn* tsfn = tsfn_) {
      tsfn_ = nullptr;
      static_cast<GatedTsfn*>(tsfn)->DropShare();
    }
  }
  Tsfn* get() const { return tsfn_; }
  explicit operator bool() const { return tsfn_ != nullptr; }

 private:
  Tsfn* tsfn_ = nullptr;
};

}  // namespace broadcast

#endif  // BROADCAST_GATED_TSFN_H_
