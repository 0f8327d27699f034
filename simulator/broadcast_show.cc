// The simulator's scripted show: a thread of the simulator's own reports a
// fixed script of events at a chosen rate, so that the demo and the monitor's
// tests see a library at work through nothing but the vendor's functions.
//
// The script, by event index i (from 0 at the show's start): every 25th event
// (i % 25 == 0) is a status event of type 2 whose value is the cycle number
// i / 25; the 24 events between are effect frames f = 0, 1, 2, ... in which
// CL1..CL5 run round a colour wheel in 24 steps of 15 degrees, each word four
// steps behind the one before, so that a wave of colour moves from CL1 to
// CL5. Each word is a COLORREF (0x00BBGGRR) of full saturation and value.
//
// A RegisterEventNotification with BROADCAST_SIMULATOR_SHOW set to a rate
// (events a second, 1 to 1000000) starts it; UnRegisterEventNotification,
// UnInit and SimReset stop it. SimShowStart and SimShowStop do the same
// without the environment.
#include "broadcast_show.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "background_run.h"
#include "broadcast_simulator.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace broadcast_sim {
namespace {

constexpr uint32_t kShowStatusEvent = 2;
constexpr uint32_t kEventsPerCycle = 25;
constexpr uint32_t kWheelSteps = 24;
constexpr uint32_t kWordLag = 4;
constexpr uint32_t kMaxRate = 1000000;
constexpr uint32_t kPoison = 0xDEADBEEFu;
constexpr const char* kShowVariable = "BROADCAST_SIMULATOR_SHOW";
// The package's simulator does only what its controls ask; the tests' own
// starts its show from the environment.
#if defined(BROADCAST_SIM_PACKAGED)
constexpr bool kShowFromEnvironment = false;
#else
constexpr bool kShowFromEnvironment = true;
#endif

// The COLORREF of a hue (degrees, a multiple of 15 below 360) at full
// saturation and value.
uint32_t WheelColour(uint32_t hue) {
  const uint32_t rise = (255 * (hue % 60) + 30) / 60;
  const uint32_t fall = 255 - rise;
  // Red, green and blue in each sixth of the wheel.
  const uint32_t sixths[6][3] = {{255, rise, 0}, {fall, 255, 0}, {0, 255, rise},
                                 {0, fall, 255}, {rise, 0, 255}, {255, 0, fall}};
  const uint32_t* rgb = sixths[(hue / 60) % 6];
  return rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
}

void FrameColours(uint64_t frame, uint32_t colours[5]) {
  for (uint32_t word = 0; word < 5; ++word) {
    // A whole turn added first, so that lagging words never go below 0.
    const uint64_t lag = uint64_t{kWordLag} * word;
    const auto step =
        static_cast<uint32_t>((frame + kWheelSteps - lag % kWheelSteps) % kWheelSteps);
    colours[word] = WheelColour(step * (360 / kWheelSteps));
  }
}

// One run of the show; shared with its thread, which outlives its
// controller's interest when stopped from its own callback.
struct ShowRun {
  explicit ShowRun(uint32_t events_per_second) : rate(events_per_second) {}

  const uint32_t rate;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reported{0};
  std::mutex lock;
  std::condition_variable wake;
};

void PlayShow(const std::shared_ptr<ShowRun>& run) noexcept {
  try {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1000000000LL / run->rate);
    // Library memory, rewritten for each frame and poisoned once the
    // callback has returned, as the vendor's buffers are.
    std::array<uint32_t, 16> record{};
    const Clock::time_point start = Clock::now();
    uint64_t reported = 0;
    for (uint64_t index = 0; !run->stop.load(); ++index) {
      const uint64_t cycle = index / kEventsPerCycle;
      const uint64_t step = index % kEventsPerCycle;
      bool delivered = false;
      if (step == 0) {
        delivered = ReportToCallback(kShowStatusEvent, static_cast<uintptr_t>(cycle));
      } else {
        record.fill(0);
        FrameColours(cycle * (kEventsPerCycle - 1) + step - 1, record.data());
        delivered =
            ReportToCallback(BROADCAST_EVENT_EFFECT, reinterpret_cast<uintptr_t>(record.data()));
        record.fill(kPoison);
      }
      if (delivered) run->reported.store(++reported);
      // On a schedule from the start: a late event shortens the next wait
      // rather than slowing the show down.
      std::unique_lock<std::mutex> lock(run->lock);
      run->wake.wait_until(lock, start + period * static_cast<int64_t>(index + 1),
                           [&run] { return run->stop.load(); });
    }
  } catch (...) {
  }
}

class Show {
 public:
  // False when a show is already running.
  bool Start(uint32_t events_per_second) {
    return runner_.Start(std::make_shared<ShowRun>(events_per_second),
                         [](const std::shared_ptr<ShowRun>& run) { PlayShow(run); }) == nullptr;
  }

  // How many events the stopped run handed to a callback; 0 without a run.
  uint64_t Stop() { return runner_.Stop(); }

 private:
  BackgroundRun<ShowRun> runner_;
};

// Constructed at load and never destroyed: a show may still be playing while
// the process exits.
union ShowHolder {
  ShowHolder() { std::construct_at(&show); }
  ShowHolder(const ShowHolder&) = delete;
  ShowHolder& operator=(const ShowHolder&) = delete;
  ~ShowHolder() {}

  Show show;
};
ShowHolder g_show;

Show& TheShow() {
  return g_show.show;
}

// The variable's value, read from the live process environment (on Windows
// the C runtime's copy misses later changes).
std::string ShowVariable() {
#if defined(_WIN32)
  char value[64];
  const DWORD length = GetEnvironmentVariableA(kShowVariable, value, sizeof(value));
  if (length == 0) return {};
  if (length >= sizeof(value)) return std::string(sizeof(value), '?');  // too long to be a rate
  return std::string(value, length);
#else
  const char* value = std::getenv(kShowVariable);
  return value != nullptr ? std::string(value) : std::string();
#endif
}

// The rate the variable asks for; 0 when unset, empty or not a rate.
uint32_t RateFromEnvironment() {
  const std::string text = ShowVariable();
  if (text.empty()) return 0;
  uint32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size() || rate == 0 || rate > kMaxRate) {
    std::fprintf(stderr,
                 "broadcast simulator: %s=\"%s\" is not a rate (1 to %u events a second); "
                 "no show\n",
                 kShowVariable, text.c_str(), kMaxRate);
    return 0;
  }
  return rate;
}

}  // namespace

void StartShowFromEnvironment() noexcept {
  if (!kShowFromEnvironment) return;
  try {
    const uint32_t rate = RateFromEnvironment();
    if (rate != 0) TheShow().Start(rate);
  } catch (...) {
  }
}

void StopShow() noexcept {
  try {
    TheShow().Stop();
  } catch (...) {
  }
}

}  // namespace broadcast_sim

extern "C" {

SIM_EXPORT uint32_t BROADCAST_CALL SimShowStart(uint32_t events_per_second) {
  if (events_per_second == 0 || events_per_second > broadcast_sim::kMaxRate) return 0;
  try {
    return broadcast_sim::TheShow().Start(events_per_second) ? 1u : 0u;
  } catch (...) {
    return 0;
  }
}

SIM_EXPORT uint64_t BROADCAST_CALL SimShowStop(void) {
  try {
    return broadcast_sim::TheShow().Stop();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
