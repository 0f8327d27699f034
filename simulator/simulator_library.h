// Opens the broadcast simulator for the code that steers it (the tests' and
// the benchmarks' control addons, the benchmark relays): by the library's file
// name and the same search as the addon's loader, so that everything in a
// process talks to the one loaded instance; then resolves its exports by name.
#ifndef BROADCAST_SIMULATOR_LIBRARY_H_
#define BROADCAST_SIMULATOR_LIBRARY_H_

#include <mutex>
#include <string>

#include "broadcast_config.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace broadcast_sim {

inline constexpr const char* kLibraryFile = BROADCAST_LIBRARY_FILE;

// The simulator's module, or null with the reason in `error`.
inline void* OpenLibrary(std::string& error) {
#if defined(_WIN32)
  // Only the application directory, System32 and added directories, as the
  // addon searches.
  HMODULE module =
      LoadLibraryExW(BROADCAST_LIBRARY_FILE_W, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    error = "Windows error " + std::to_string(GetLastError()) +
            "; it is searched in the application directory, System32 and the directories "
            "added with AddDllDirectory";
  }
  return reinterpret_cast<void*>(module);
#else
  // Local, like the addon's load, so that a second dlopen of the same file
  // hands back the instance already loaded.
  dlerror();
  void* module = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    error = std::string(reason != nullptr ? reason : "not found") +
            "; put the simulator's directory (build/simulator/full) on LD_LIBRARY_PATH";
  }
  return module;
#endif
}

inline void* FindExport(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

// Resolves exports one after the other; after the first missing one the rest
// are left alone.
class Exports {
 public:
  explicit Exports(void* module) : module_(module) {}

  template <typename Fn>
  Exports& operator()(const char* name, Fn& out) {
    if (!missing_.empty()) return *this;
    void* address = FindExport(module_, name);
    if (address == nullptr) {
      missing_ = name;
    } else {
      out = reinterpret_cast<Fn>(address);
    }
    return *this;
  }

  bool complete() const { return missing_.empty(); }
  const std::string& missing() const { return missing_; }

 private:
  void* module_;
  std::string missing_;
};

// The table `Table` (a struct of function pointers with
// `void Resolve(Exports&)`), filled from the simulator at the first call that
// succeeds; until then null, with the reason in `error`, and the next call
// tries again. The module stays loaded: the addon under test may hold it too.
template <typename Table>
const Table* Load(std::string& error) {
  static std::mutex lock;
  static Table table;
  static bool loaded = false;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return &table;

  void* module = OpenLibrary(error);
  if (module == nullptr) {
    error = std::string("cannot load the broadcast simulator ") + kLibraryFile + ": " + error;
    return nullptr;
  }
  Table found;
  Exports exports(module);
  found.Resolve(exports);
  if (!exports.complete()) {
    error = std::string(kLibraryFile) + " has no " + exports.missing() +
            ": it is not the broadcast simulator";
    return nullptr;
  }
  table = found;
  loaded = true;
  return &table;
}

}  // namespace broadcast_sim

#endif  // BROADCAST_SIMULATOR_LIBRARY_H_
