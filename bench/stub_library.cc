// A library under the vendor's name whose four functions return 0 at once:
// beside it, what a call through the addon's native export adds is not lost
// in the simulator's own bookkeeping.
#include "broadcast_api.h"

#define STUB_EXPORT __attribute__((visibility("default")))

namespace {

// Takes a function's arguments and does nothing with them.
template <typename... Args>
inline uint32_t Ignore(Args...) {
  return 0;
}

}  // namespace

#define STUB_FUNCTION(name, parameters, arguments)      \
  STUB_EXPORT uint32_t BROADCAST_CALL name parameters { \
    return Ignore arguments;                            \
  }

extern "C" {

BROADCAST_API_FUNCTIONS(STUB_FUNCTION)

}  // extern "C"

#undef STUB_FUNCTION
