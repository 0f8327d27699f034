// The vendor's four functions, exported under their own names, forwarding to
// the one loaded library. No Node-API here: native programs call these
// without a JavaScript environment.
#include "broadcast_addon.h"
#include "library/library_loader.h"

// Each export must match its declaration in broadcast_addon.h: a signature in
// the list that drifts from it does not compile.
#define BROADCAST_NATIVE_EXPORT(name, parameters, arguments)                                    \
  BROADCAST_ADDON_API uint32_t BROADCAST_CALL name parameters {                                 \
    return broadcast::CallLibrary<broadcast::SymbolId::k##name, Broadcast##name##Fn> arguments; \
  }

extern "C" {

BROADCAST_API_FUNCTIONS(BROADCAST_NATIVE_EXPORT)

}  // extern "C"

#undef BROADCAST_NATIVE_EXPORT
