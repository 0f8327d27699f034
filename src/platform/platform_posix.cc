// POSIX stand-in of the Windows loader, for development and tests on Linux.
// It loads the library with dlopen and mimics the error-mode calls so that the
// loader runs the same steps as on Windows.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace broadcast::platform {
namespace {

thread_local uint32_t t_last_error = 0;
thread_local uint32_t t_thread_error_mode = 0;
std::atomic<uint32_t> g_process_error_mode{0};

bool SetThreadErrorMode(uint32_t mode, uint32_t* previous) {
  *previous = t_thread_error_mode;
  t_thread_error_mode = mode;
  return true;
}

uint32_t SetProcessErrorMode(uint32_t mode) {
  return g_process_error_mode.exchange(mode);
}

uint32_t LastError() {
  return t_last_error;
}

void* LoadLibrary(const char* name, bool /*exact*/, std::string* reason) {
  // A path (it has a slash) is opened as it is, without a search, its bytes
  // unchanged. A bare file name is searched for in the directories of
  // LD_LIBRARY_PATH, the run paths, the ldconfig cache, /lib and /usr/lib.
  // The current directory is not among them, but an empty element of
  // LD_LIBRARY_PATH ("/a::/b", a leading or trailing colon) names it, and a
  // relative element names a directory relative to it: whoever sets the
  // variable chooses those.
  dlerror();
  void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* text = dlerror();
    t_last_error = text != nullptr ? 1u : 0u;
    if (text != nullptr) reason->assign(text);
  } else {
    t_last_error = 0;
  }
  return module;
}

std::string ModuleFile(void* module) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return {};
  }
  // Absolute, also when the search went through a relative directory.
  char* absolute = realpath(map->l_name, nullptr);
  if (absolute == nullptr) return map->l_name;
  std::string file(absolute);
  free(absolute);
  return file;
}

bool ReadEnvironment(const char* name, std::string* value) {
  const char* text = getenv(name);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

void* FindSymbol(void* module, const char* name) {
  dlerror();
  void* address = dlsym(module, name);
  t_last_error = (address == nullptr && dlerror() != nullptr) ? 1u : 0u;
  return address;
}

void WriteStdout(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere to report it: the line is lost, the outcome stands.
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

const Ops kSystemOps = {SetThreadErrorMode, SetProcessErrorMode, LastError,  LoadLibrary,
                        ModuleFile,         ReadEnvironment,     FindSymbol, WriteStdout};

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

void* FindHostSymbol(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

void PinThisModule() {
  static const char kAnchor = 0;
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return;
  // The copy already loaded, never a second one; the handle is never closed,
  // and RTLD_NODELETE keeps the module mapped after the host's dlclose too.
  dlerror();
  dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace broadcast::platform
