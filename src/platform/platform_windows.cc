// Windows services for the loader: secure library search, error modes, and
// unbuffered writes to the process's standard output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Needs the types from windows.h.
#include <psapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf.h"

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

// A wide string of the system as UTF-8 (wchar_t is UTF-16 here).
std::string ToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length)));
}

// The system's text for `error`, without its line break; a plain
// "system error N" when the system has none.
std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = ToUtf8(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(error);
  return text;
}

void* LoadLibraryImpl(const char* name, bool exact, std::string* reason) {
  const std::u16string name16 = Utf8ToUtf16(name);
  std::wstring file(reinterpret_cast<const wchar_t*>(name16.c_str()));
  DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  if (exact) {
    // Exactly the file named: a name without an extension would otherwise
    // get ".dll" added, and the trailing dot prevents that. Its own folder
    // is searched for the DLLs it needs.
    const size_t last = file.find_last_of(L"\\/");
    if (file.find(L'.', last == std::wstring::npos ? 0 : last) == std::wstring::npos) {
      file += L'.';
    }
    flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  }
  // Only the application directory, System32 and added directories: never
  // the current directory or PATH, where a planted DLL could be picked up.
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, flags);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    if (error != 0) {
      *reason = ErrorText(error);
      // Some texts hold the file's place ("%1 is not a valid Win32
      // application."): the file is put there.
      const size_t at = reason->find("%1");
      if (at != std::string::npos) {
        reason->replace(at, 2, ToUtf8(file.c_str(), static_cast<int>(file.size())));
      }
    }
    // Left as the load left it, for the caller's GetLastError.
    SetLastError(error);
  }
  return reinterpret_cast<void*>(module);
}

std::string ModuleFile(void* module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), path.data(),
                                            static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return ToUtf8(path.data(), static_cast<int>(length));
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

bool ReadEnvironment(const char* name, std::string* value) {
  const std::u16string name16 = Utf8ToUtf16(name);
  const auto* wide_name = reinterpret_cast<const wchar_t*>(name16.c_str());
  const DWORD size = GetEnvironmentVariableW(wide_name, nullptr, 0);
  if (size == 0) return false;
  std::wstring text(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name, text.data(), size);
  if (length == 0 || length >= size) return false;
  *value = ToUtf8(text.data(), static_cast<int>(length));
  return true;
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

const Ops kSystemOps = {
    SetThreadErrorModeImpl, SetProcessErrorMode, LastError,  LoadLibraryImpl, ModuleFile,
    ReadEnvironment,        FindSymbol,          WriteStdout};

bool IsAbsolutePath(std::string_view path) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:\x" or "C:/x"; "\\server\share\x" and "\\?\..." forms. Not "\x"
  // (the current drive's root) nor "C:x" (relative to that drive's folder).
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && slash(path[2])) return true;
  return path.size() >= 3 && slash(path[0]) && slash(path[1]) && !slash(path[2]);
}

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
