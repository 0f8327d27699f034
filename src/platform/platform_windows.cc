// Windows services for the loader: secure library search, error modes, and
// unbuffered writes to the process's standard output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Needs the types from windows.h.
#include <psapi.h>

#include <vector>

#include "platform.h"

namespace broadcast::platform {
namespace {

using SetThreadErrorModeFn = BOOL(WINAPI*)(DWORD, LPDWORD);

template <typename Fn>
Fn FunctionFrom(FARPROC address) {
  // GetProcAddress hands back a generic function pointer; the caller knows
  // the real type.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

bool SetThreadErrorModeImpl(uint32_t mode, uint32_t* previous) {
  // Looked up rather than imported, so that a system without it gets the
  // SetErrorMode fallback instead of a failed load of the addon.
  static const SetThreadErrorModeFn set_thread_error_mode = FunctionFrom<SetThreadErrorModeFn>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadErrorMode"));
  if (set_thread_error_mode == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  DWORD old_mode = 0;
  if (!set_thread_error_mode(mode, &old_mode)) return false;
  *previous = old_mode;
  return true;
}

uint32_t SetProcessErrorMode(uint32_t mode) {
  return SetErrorMode(mode);
}

uint32_t LastError() {
  return GetLastError();
}

void* LoadLibraryImpl(const char16_t* name) {
  // Only the application directory, System32 and added directories: never
  // the current directory or PATH, where a planted DLL could be picked up.
  return LoadLibraryExW(reinterpret_cast<const wchar_t*>(name), nullptr,
                        LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void WriteStdout(const char* text, size_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    const DWORD chunk = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    if (!WriteFile(out, text, chunk, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

}  // namespace

const Ops kSystemOps = {SetThreadErrorModeImpl, SetProcessErrorMode, LastError,
                        LoadLibraryImpl,        FindSymbol,          WriteStdout};

void* FindHostSymbol(const char* name) {
  // Node-API lives in the host executable (node.exe, electron.exe, ...); an
  // embedder may keep it in a DLL of its own, so look there next.
  if (FARPROC address = GetProcAddress(GetModuleHandleW(nullptr), name)) {
    return reinterpret_cast<void*>(address);
  }
  HANDLE process = GetCurrentProcess();
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  if (!K32EnumProcessModules(process, modules.data(),
                             static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
    return nullptr;
  }
  if (needed > modules.size() * sizeof(HMODULE)) {
    modules.resize(needed / sizeof(HMODULE));
    if (!K32EnumProcessModules(process, modules.data(),
                               static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
      return nullptr;
    }
  }
  const size_t count = needed / sizeof(HMODULE);
  for (size_t i = 0; i < count && i < modules.size(); ++i) {
    if (FARPROC address = GetProcAddress(modules[i], name)) {
      return reinterpret_cast<void*>(address);
    }
  }
  return nullptr;
}

void PinThisModule() {
  static const char kAnchor = 0;
  HMODULE module = nullptr;
  // The module holding kAnchor, pinned: FreeLibrary no longer unloads it.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&kAnchor), &module);
}

}  // namespace broadcast::platform
