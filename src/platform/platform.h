// The few operating-system services the addon needs, behind one table so that
// the loader's logic is the same on Windows and on the POSIX stand-in, and can
// be driven by a fake in tests.
#ifndef BROADCAST_PLATFORM_H_
#define BROADCAST_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace broadcast::platform {

inline constexpr uint32_t kFailCriticalErrors = 1;         // SEM_FAILCRITICALERRORS
inline constexpr uint32_t kErrorCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

struct Ops {
  // SetThreadErrorMode: false on failure (the reason is then in last_error).
  bool (*set_thread_error_mode)(uint32_t mode, uint32_t* previous);
  // SetErrorMode: returns the previous process mode.
  uint32_t (*set_process_error_mode)(uint32_t mode);
  // GetLastError of the calling thread.
  uint32_t (*last_error)();
  // Loads a library (NUL-terminated: UTF-8 on Windows, which opens it by its
  // UTF-16 name; elsewhere bytes, handed to the system as they are, since a
  // POSIX file name is bytes in no particular encoding). With `exact` false, `name` is a
  // file name without a directory, found by the platform's search, which
  // looks only in the application and system directories; with `exact` true it is an absolute
  // path and only that file is tried. Null on failure, with last_error set
  // and the system's text for it in `*reason` (UTF-8).
  void* (*load_library)(const char* name, bool exact, std::string* reason);
  // The file a loaded module was mapped from (UTF-8), or empty if unknown.
  std::string (*module_file)(void* module);
  // The environment variable `name` (UTF-8); false when it is not set.
  bool (*read_environment)(const char* name, std::string* value);
  // Looks a function up by its NUL-terminated name; null if absent.
  void* (*find_symbol)(void* module, const char* name);
  // Writes the bytes to standard output in one go, unbuffered.
  void (*write_stdout)(const char* text, size_t length);
};

// The real services of the platform the addon was built for.
extern const Ops kSystemOps;

// Whether `path` (UTF-8) is absolute on this platform: "/..." on POSIX;
// "X:\..." (either slash) or a "\\server\share" path on Windows. Pure.
bool IsAbsolutePath(std::string_view path);

// Address of an export of the hosting process (Node-API), or null.
void* FindHostSymbol(const char* name);

// Keeps the module this code is linked into loaded until the process ends,
// whatever the host unloads: once the library holds a callback into it, or
// the module's process-wide state (the loaded library, the lines written)
// exists, unmapping it would crash the library's threads or start that state
// afresh. Any thread; on failure the module stays as loadable as it was.
void PinThisModule();

}  // namespace broadcast::platform

#endif  // BROADCAST_PLATFORM_H_
