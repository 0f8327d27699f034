// The application id that JavaScript may hand to Init, as text: a GUID
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", optionally in braces, any case.
#ifndef BROADCAST_APPLICATION_ID_H_
#define BROADCAST_APPLICATION_ID_H_

#include <optional>
#include <string_view>

#include "broadcast_api.h"

namespace broadcast {

// The GUID laid out as Windows does: Data1..Data3 from the first three
// groups, Data4 the remaining eight bytes in order. Empty when `text` is not
// a GUID. Pure; any thread.
std::optional<BroadcastGuid> ParseApplicationId(std::string_view text) noexcept;

}  // namespace broadcast

#endif  // BROADCAST_APPLICATION_ID_H_
