// Loads the vendor library once per process and resolves each of its four
// functions once; every caller, JavaScript or native, goes through here.
#ifndef BROADCAST_LIBRARY_LOADER_H_
#define BROADCAST_LIBRARY_LOADER_H_

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>

#include "broadcast_api.h"
#include "broadcast_results.h"
#include "platform.h"

namespace broadcast {

// One entry per vendor function, k<name>, in the order of
// BROADCAST_API_FUNCTIONS.
enum class SymbolId : uint8_t {
#define BROADCAST_SYMBOL_ID(name, parameters, arguments) k##name,
  BROADCAST_API_FUNCTIONS(BROADCAST_SYMBOL_ID)
#undef BROADCAST_SYMBOL_ID
};

// The name each entry is looked up by, indexed by SymbolId; from any thread.
inline constexpr const char* kSymbolNames[] = {
#define BROADCAST_SYMBOL_NAME(name, parameters, arguments) #name,
    BROADCAST_API_FUNCTIONS(BROADCAST_SYMBOL_NAME)
#undef BROADCAST_SYMBOL_NAME
};
inline constexpr int kSymbolCount = static_cast<int>(std::size(kSymbolNames));

inline const char* SymbolName(SymbolId id) {
  return kSymbolNames[static_cast<int>(id)];
}

class LibraryLoader {
 public:
  constexpr LibraryLoader(const platform::Ops* ops, const char* library_name)
      : ops_(ops), library_name_(library_name) {}
  LibraryLoader(const LibraryLoader&) = delete;
  LibraryLoader& operator=(const LibraryLoader&) = delete;

  // The module handle, or null when the library is unavailable. The first
  // call loads; threads arriving meanwhile wait for its outcome.
  void* Library() {
    if (library_.made.load(std::memory_order_acquire)) return library_.value;
    return MakeLibrary();
  }

  // The function's address, or null when it is missing (or the library is
  // unavailable).
  void* Symbol(SymbolId id) {
    Entry& entry = symbols_[static_cast<int>(id)];
    if (entry.made.load(std::memory_order_acquire)) return entry.value;
    return MakeSymbol(id);
  }

 private:
  struct Entry {
    std::atomic<bool> made{false};
    std::once_flag once;
    void* value = nullptr;
  };

  void* MakeLibrary();
  void* MakeSymbol(SymbolId id);
  void WriteLine(const char* a, const char* b, const char* c = "", const char* d = "");

  const platform::Ops* ops_;
  const char* library_name_;
  Entry library_;
  Entry symbols_[kSymbolCount];
};

// The one loader of the process, shared by the JavaScript functions and the
// native exports.
extern constinit LibraryLoader g_library_loader;

// The calling rule: 998 without the library, 1168 without the function,
// otherwise the function's own result, unchanged.
template <SymbolId kId, typename Fn, typename... Args>
uint32_t CallLibrary(Args... args) {
  if (g_library_loader.Library() == nullptr) return RESULT_LIBRARY_UNAVAILABLE;
  void* address = g_library_loader.Symbol(kId);
  if (address == nullptr) return RESULT_SYMBOL_MISSING;
  return reinterpret_cast<Fn>(address)(args...);
}

}  // namespace broadcast

#endif  // BROADCAST_LIBRARY_LOADER_H_
