// The simulator's scripted show, shared between the show's own file and the
// vendor functions that start and stop it. Not part of the control interface
// (that is broadcast_simulator.h).
#ifndef BROADCAST_SHOW_H_
#define BROADCAST_SHOW_H_

#include <cstdint>

namespace broadcast_sim {

// Hands one event to the callback stored by RegisterEventNotification; false
// when none is stored. Defined beside the vendor functions. Any thread.
bool ReportToCallback(uint32_t event_type, uintptr_t parameter);

// Starts the show when the environment asks for it (BROADCAST_SIMULATOR_SHOW)
// and none is running. Called by RegisterEventNotification, on the caller's
// thread; never throws.
void StartShowFromEnvironment() noexcept;

// Stops the show, if any, and waits for its thread unless called from it.
// Called by UnRegisterEventNotification, UnInit and SimReset; never throws.
void StopShow() noexcept;

// Stops a playback (broadcast_playback.cc), if any, and waits for its threads
// unless called from one of them. Called by UnInit and SimReset; never throws.
void StopPlayback() noexcept;

}  // namespace broadcast_sim

#endif  // BROADCAST_SHOW_H_
