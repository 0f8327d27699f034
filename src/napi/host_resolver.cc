// The shipped build's resolver: the hosting process's own Node-API exports.
#include "napi/napi_host.h"
#include "platform/platform.h"

namespace broadcast::napi {

void* ResolveHostSymbol(const char* name) {
  return platform::FindHostSymbol(name);
}

}  // namespace broadcast::napi
