#include "library/library_loader.h"

#include <string>

#include "broadcast_config.h"

namespace broadcast {
namespace {

enum class ModeSetter { kNone, kThread, kProcess };

}  // namespace

constinit NoDestructor<LibraryLoader> g_library_loader{
    &platform::kSystemOps, BROADCAST_LIBRARY_NAME, BROADCAST_LIBRARY_FILE};

namespace {

bool IsUsablePath(std::string_view path) {
  return path.find('\0') == std::string_view::npos && platform::IsAbsolutePath(path);
}

}  // namespace

PathSetting LibraryLoader::SetLibraryPath(std::string_view path) {
  if (!IsUsablePath(path)) return PathSetting::kNotAbsolute;
  LockGuard guard(setting_lock_);
  if (making_started_) return PathSetting::kAlreadyMade;
  path_.emplace(path);
  return PathSetting::kSet;
}

LibraryLoader::Target LibraryLoader::ChooseTarget() {
  Target target;
  {
    LockGuard guard(setting_lock_);
    if (path_) {
      target.name = *path_;
      target.exact = true;
      return target;
    }
  }
  // An empty value counts as unset.
  if (ops_->read_environment(kLibraryPathVariable, &target.name) && !target.name.empty()) {
    target.exact = true;
    target.refused = !IsUsablePath(target.name);
    return target;
  }
  target.name = library_name_;
  return target;
}

LibraryStatus LibraryLoader::Status() {
  if (library_.made.load(std::memory_order_acquire)) return *outcome_;
  LibraryStatus status;
  status.name = ChooseTarget().name;
  return status;
}

void LibraryLoader::WriteLine(const char* a, const char* b, const char* c, const char* d) {
  // One write per line, so that it is neither torn nor held in a buffer.
  std::string line;
  line.append(a).append(b).append(c).append(d).push_back('\n');
  ops_->write_stdout(line.data(), line.size());
}

void* LibraryLoader::MakeLibrary() {
  std::call_once(library_.once, [this] {
    // From here on this module's state is the process's, and the library may
    // soon hold its event callback: the host must not unload it any more.
    platform::PinThisModule();
    // From here on the setting is fixed.
    {
      LockGuard guard(setting_lock_);
      making_started_ = true;
    }
    const Target target = ChooseTarget();
    std::string reason;
    void* module = nullptr;
    uint32_t load_error = 0;
    // No critical-error message box while loading.
    ModeSetter setter = ModeSetter::kNone;
    uint32_t previous = 0;
    if (ops_->set_thread_error_mode(platform::kFailCriticalErrors, &previous)) {
      setter = ModeSetter::kThread;
    } else if (ops_->last_error() == platform::kErrorCallNotImplemented) {
      previous = ops_->set_process_error_mode(platform::kFailCriticalErrors);
      setter = ModeSetter::kProcess;
    }
    if (target.refused) {
      // Not loaded at all: reported like any failed load.
      load_error = 1;
      reason = std::string(kLibraryPathVariable) + " must be an absolute path, not \"" +
               target.name + "\"";
    } else {
      // The search is asked for the build's file name; a path is taken as it is.
      module = ops_->load_library(target.exact ? target.name.c_str() : library_file_, target.exact,
                                  &reason);
      if (module == nullptr) load_error = ops_->last_error();
    }
    if (previous != platform::kFailCriticalErrors) {
      if (setter == ModeSetter::kThread) {
        uint32_t ignored = 0;
        ops_->set_thread_error_mode(previous, &ignored);
      } else if (setter == ModeSetter::kProcess) {
        ops_->set_process_error_mode(previous);
      }
    }
    LibraryStatus& outcome = outcome_.emplace();
    outcome.name = target.name;
    if (module != nullptr) {
      outcome.state = LibraryStatus::State::kLoaded;
      outcome.path = target.exact ? target.name : ops_->module_file(module);
      outcome.has_path = !outcome.path.empty();
    } else {
      outcome.state = LibraryStatus::State::kUnavailable;
      outcome.reason = reason.empty() ? "the system gave no reason" : reason;
      outcome.has_reason = true;
      // The lines name the build's library name whatever was looked up; the
      // path and the reason are in the status.
      WriteLine("Unable to load library: ", library_name_);
      WriteLine("Err: ", load_error != 0
                             ? "LoadLibraryExW failed"
                             : "LoadLibraryExW failed, but system did not report the error");
    }
    library_.value = module;
    library_.made.store(true, std::memory_order_release);
  });
  return library_.value;
}

void* LibraryLoader::MakeSymbol(SymbolId id) {
  Entry& entry = symbols_[static_cast<int>(id)];
  std::call_once(entry.once, [this, &entry, id] {
    void* address = nullptr;
    if (void* module = Library()) {
      const char* name = SymbolName(id);
      uint32_t lookup_error = 0;
      {
        const std::string copy(name);
        address = ops_->find_symbol(module, copy.c_str());
        if (address == nullptr) lookup_error = ops_->last_error();
      }
      if (address == nullptr) {
        WriteLine("Could not find symbol '", name, "', ",
                  lookup_error != 0 ? "GetProcAddress failed"
                                    : "GetProcAddress failed, but system did not report the error");
      }
    }
    entry.value = address;
    entry.made.store(true, std::memory_order_release);
  });
  return entry.value;
}

}  // namespace broadcast
