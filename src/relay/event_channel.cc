#include "relay/event_channel.h"

#include <mutex>

#include "napi/napi_host.h"
#include "relay/drop_warning.h"

namespace broadcast {

using napi::api;

namespace {

// What the channel's function carries: a wake-up from a thread that queued
// events, or the JavaScript thread's own call for the next one.
char g_wake_token;
char g_continue_token;

}  // namespace

void ChannelTsfn::OnHostFinalized() {
  // No record is taken from now on, and what is queued is freed unrun, by
  // this thread or by the last thread still attached. Closing waits only for
  // records whose ticket is taken to be published, which takes no lock.
  queue_.Close();
}

ChannelTsfn::Next ChannelTsfn::TakeNext(napi_env env, void* token, EventRecord* record) {
  if (token == &g_continue_token) {
    continuation_queued_ = false;
  } else if (continuation_queued_) {
    return Next::kNone;  // a wake-up while the chain of calls is going on: it gets there
  }
  for (;;) {
    uint64_t dropped = 0;
    if (queue_.TakeDropWarning(&dropped)) WarnOfDroppedEvents(env, dropped);
    if (queue_.TryPop(record) == EventQueue::PopResult::kRecord) {
      // A loop-release record calls no JavaScript: it takes no host call
      // of its own, and what follows it is looked at in this one.
      if (record->kind() != RecordKind::kDropLoopHold) break;
      if (DropLoopHold(env)) continue;
      // Retired: this function never runs again. Events still behind the
      // record are freed with it; new ones go to the new channel.
      return Next::kRetired;
    }
    // Idle: the next record wakes this thread. What the batch needed is
    // kept for the next; a timer gives it back while nothing comes.
    if (queue_.TryIdle()) return queue_.KeepsMoreThanItsFloor() ? Next::kIdleKeeping : Next::kNone;
    // A record was published meanwhile: look again.
  }
  // One event per call, as with one call per event: microtasks and
  // process.nextTick run between two callbacks. The next call is queued
  // before this event runs, so that a callback that throws or tears the
  // listener down does not stop the ones after it.
  if (queue_.MoreKnown() || !queue_.TryIdle()) {
    const napi_status status = CallFromCallJs(&g_continue_token);
    if (status == napi_ok) {
      continuation_queued_ = true;
    } else if (status != napi_closing) {
      queue_.WakeFailed();  // the next record tries again
    }
  }
  // The last event of the batch: if the queue kept memory for the next,
  // the timer that gives it back is asked for before the callback runs.
  if (!continuation_queued_ && queue_.KeepsMoreThanItsFloor()) return Next::kEventThenIdle;
  return Next::kEvent;
}

void ChannelTsfn::WakeConsumer() noexcept {
  if (Call(&g_wake_token) != napi_ok) queue_.WakeFailed();
}

bool ChannelTsfn::WakeConsumerWithGateHeld() noexcept {
  const napi_status status = CallWithGateHeld(&g_wake_token);
  if (status == napi_ok) return true;
  queue_.WakeFailed();
  return status == napi_closing;
}

napi_status ChannelTsfn::CallFromCallJs(void* data) {
  // The gate keeps other threads from calling a function that the host has
  // finalised or closed. Neither can happen while its call_js runs with an
  // environment: the host finalises on this thread, stops running calls
  // once it closes the function, and the environment's own share keeps it
  // from being released until the environment's teardown. So the one call
  // per event that continues the chain takes no lock of ours.
  const napi_status status = api.napi_call_threadsafe_function(tsfn_, data, napi_tsfn_blocking);
  if (status == napi_closing) {
    LockGuard<SpinLock> lock(gate());
    closed_ = true;
  }
  return status;
}

napi_status ChannelTsfn::AddLoopHold(napi_env env) {
  if (loop_holds_++ == 0) {
    const napi_status status = api.napi_ref_threadsafe_function(env, tsfn_);
    if (status != napi_ok) {
      --loop_holds_;
      return status;
    }
  }
  return napi_ok;
}

bool ChannelTsfn::DropLoopHold(napi_env env) {
  if (loop_holds_ == 0 || --loop_holds_ > 0) return true;
  if (api.napi_unref_threadsafe_function(env, tsfn_) == napi_ok) return true;
  // Still referenced, and nothing left that would unreference it: the
  // process would never end. Closing the function ends its hold too.
  LockGuard<SpinLock> lock(gate());
  RetireWithGateHeld();
  return false;
}

void ChannelTsfn::DropEveryLoopHold(napi_env env) {
  if (loop_holds_ == 0) return;
  loop_holds_ = 0;  // loop-release records still queued find nothing to lower
  LockGuard<SpinLock> lock(gate());
  if (!closed_ && api.napi_unref_threadsafe_function(env, tsfn_) != napi_ok) {
    RetireWithGateHeld();
  }
}

void ChannelTsfn::RetireWithGateHeld() {
  retired_ = true;
  loop_holds_ = 0;
  if (closed_) return;
  // The host hands back what is queued without running it, then finalises
  // the function (OnFinalize), which closes its queue. Its last share will
  // find it closed and release nothing.
  api.napi_release_threadsafe_function(tsfn_, napi_tsfn_abort);
  closed_ = true;
}

}  // namespace broadcast
