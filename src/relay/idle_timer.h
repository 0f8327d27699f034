// A timer of the host's for the queue's memory: once a burst is delivered,
// the queue keeps what it needed for the next one, and gives it back step by
// step while it stands idle. Nothing else runs on the JavaScript thread
// while it idles, so the host's own timer calls back: setTimeout, through a
// small helper compiled once per environment, unreferenced so that it never
// keeps the process alive.
#ifndef BROADCAST_IDLE_TIMER_H_
#define BROADCAST_IDLE_TIMER_H_

#include <node_api.h>

#include <cstdint>

namespace broadcast {

// Held by the environment's instance data; JavaScript thread of that
// environment only.
class IdleTimer {
 public:
  enum class Started {
    kYes,          // `callback` runs in `delay_ms`, once
    kPending,      // one is under way already
    kUnavailable,  // the host has no timer that lets the process end
    kNotNow,       // an exception is pending: not the moment to run JavaScript
  };

  IdleTimer() = default;
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  Started Start(napi_env env, napi_callback callback, uint32_t delay_ms);
  // In the callback: the timer has run.
  void Fired() { pending_ = false; }
  // At environment teardown: gives the helper's reference back.
  void Release(napi_env env);

 private:
  bool Compile(napi_env env);

  napi_ref helper_ = nullptr;
  bool unavailable_ = false;  // no helper could be made: not tried again
  bool pending_ = false;
};

}  // namespace broadcast

#endif  // BROADCAST_IDLE_TIMER_H_
