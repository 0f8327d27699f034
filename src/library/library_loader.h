// Loads the vendor library once per process and resolves each of its four
// functions once; every caller, JavaScript or native, goes through here.
#ifndef BROADCAST_LIBRARY_LOADER_H_
#define BROADCAST_LIBRARY_LOADER_H_

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "broadcast_api.h"
#include "broadcast_results.h"
#include "platform/no_destructor.h"
#include "platform/platform.h"
#include "platform/spin_lock.h"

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

// The environment variable that names the library's file by absolute path,
// read when the library entry is made.
inline constexpr char kLibraryPathVariable[] = "LIGHTING_BROADCAST_LIBRARY";

// What became of the library entry, or what it would look for if it were
// made now. Strings are UTF-8.
struct LibraryStatus {
  enum class State { kNotLoaded, kLoaded, kUnavailable };
  State state = State::kNotLoaded;
  std::string name;         // the base name, or the absolute path set
  std::string path;         // the file loaded, when known
  std::string reason;       // why it is unavailable: the system's text, or ours
  bool has_path = false;    // `path` is known
  bool has_reason = false;  // `reason` applies (unavailable)
};

enum class PathSetting {
  kSet,          // the next making of the entry loads that file
  kNotAbsolute,  // refused: relative, empty or with a NUL in it
  kAlreadyMade,  // refused: the entry is made (or being made)
};

class LibraryLoader {
 public:
  // `library_name` is the build's name of the library, for the lines and the
  // status; `library_file` its file as the platform's search is asked for it
  // (the build makes both, broadcast_config.h).
  constexpr LibraryLoader(const platform::Ops* ops, const char* library_name,
                          const char* library_file)
      : ops_(ops), library_name_(library_name), library_file_(library_file) {}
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

  // Names the library's file by absolute path, for the making of the entry;
  // a later call before it replaces an earlier one. Any thread.
  PathSetting SetLibraryPath(std::string_view path);

  // Never loads. Any thread.
  LibraryStatus Status();

 private:
  struct Entry {
    std::atomic<bool> made{false};
    std::once_flag once;
    void* value = nullptr;
  };

  // What the making of the entry loads: the path set, else the
  // environment's, else the base name.
  struct Target {
    std::string name;
    bool exact = false;
    bool refused = false;  // a relative path in the environment
  };
  Target ChooseTarget();

  void* MakeLibrary();
  void* MakeSymbol(SymbolId id);
  void WriteLine(const char* a, const char* b, const char* c = "", const char* d = "");

  const platform::Ops* ops_;
  const char* library_name_;
  const char* library_file_;
  Entry library_;
  Entry symbols_[kSymbolCount];

  // Short sections only; a lock that can be made at compile time on every
  // platform (constinit).
  SpinLock setting_lock_;
  bool making_started_ BROADCAST_GUARDED_BY(setting_lock_) = false;
  // Optional, so that the loader can still be made at compile time.
  std::optional<std::string> path_ BROADCAST_GUARDED_BY(setting_lock_);
  // Written once, inside the making; read after library_.made.
  std::optional<LibraryStatus> outcome_;
};

// The one loader of the process, shared by the JavaScript functions and the
// native exports. Never destroyed: native threads may still call in while
// the process exits.
extern constinit NoDestructor<LibraryLoader> g_library_loader;

// The calling rule: 998 without the library, 1168 without the function,
// otherwise the function's own result, unchanged.
template <SymbolId kId, typename Fn, typename... Args>
uint32_t CallLibrary(Args... args) {
  if (g_library_loader->Library() == nullptr) return RESULT_LIBRARY_UNAVAILABLE;
  void* address = g_library_loader->Symbol(kId);
  if (address == nullptr) return RESULT_SYMBOL_MISSING;
  return reinterpret_cast<Fn>(address)(args...);
}

}  // namespace broadcast

#endif  // BROADCAST_LIBRARY_LOADER_H_
