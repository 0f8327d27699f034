// The module's native exports, called from a plain program: the module is
// loaded with dlopen / LoadLibrary and no Node.js is in the process.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "broadcast_api.h"
#include "broadcast_results.h"
#include "broadcast_simulator.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
void* OpenModule(const char* path) {
  return LoadLibraryA(path);
}
void* OpenSimulator() {
  // The default search directories include those added with AddDllDirectory, which is how the
  // folder that main adds gets searched. The empty wide literal in front compiles only if the
  // macro is itself a string literal.
  return LoadLibraryExW(L"" BROADCAST_LIBRARY_NAME_W, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
void* Find(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
#else
void* OpenModule(const char* path) {
  // RTLD_NOW resolves undefined functions here, so a broken module fails at load and not at its
  // first call. RTLD_LOCAL keeps its symbols out of the global scope, so they are reached through
  // the handle.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* OpenSimulator() {
  // The name has no slash, so dlopen uses its search path. If the same library is already loaded,
  // dlopen returns that instance, and the test then shares its state with the module.
  return dlopen("lib" BROADCAST_LIBRARY_NAME ".so", RTLD_NOW | RTLD_LOCAL);
}
void* Find(void* module, const char* name) {
  return dlsym(module, name);
}
#endif

// Captures what the module writes to standard output.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Flush first, or text already waiting in the stdio buffer could come out after the switch and
    // be taken for the module's output.
    std::fflush(stdout);
    file_ = std::tmpfile();
#if defined(_WIN32)
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    char path[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    // Passing 0 makes Windows pick a unique name and create the file, which CreateFileA then opens
    // again and truncates.
    GetTempFileNameA(path, "out", 0, name);
    name_ = name;
    handle_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, handle_);
#else
    // The duplicate keeps the real standard output open while dup2 points descriptor 1 at the
    // temporary file. Stop needs it to switch back.
    saved_ = dup(STDOUT_FILENO);
    dup2(fileno(file_), STDOUT_FILENO);
#endif
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() {
    // A test that leaves early through a fatal assertion still gets its standard output back.
    // After an explicit Stop this does nothing more.
    Stop();
  }

  // The first call restores standard output, then reads back the file and releases it. Later calls
  // return the same stored text.
  std::string Stop() {
    if (!stopped_) {
      stopped_ = true;
#if defined(_WIN32)
      SetStdHandle(STD_OUTPUT_HANDLE, saved_);
      // The module wrote through this same handle, so its position is at the end of the output and
      // must go back to the start before reading.
      SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
      char buffer[4096];
      DWORD read = 0;
      while (ReadFile(handle_, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        text_.append(buffer, read);
      }
      CloseHandle(handle_);
      DeleteFileA(name_.c_str());
#else
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      // Descriptor 1 shared its file offset with file_, so the offset now stands after the
      // captured text and reading has to start over.
      std::rewind(file_);
      char buffer[4096];
      size_t read = 0;
      while ((read = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) text_.append(buffer, read);
#endif
      std::fclose(file_);
    }
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  bool stopped_ = false;
  std::string text_;
#if defined(_WIN32)
  HANDLE saved_ = nullptr;
  HANDLE handle_ = nullptr;
  std::string name_;
#else
  int saved_ = -1;
#endif
};

struct Exports {
  BroadcastInitFn init = nullptr;
  BroadcastUnInitFn uninit = nullptr;
  BroadcastRegisterEventNotificationFn reg = nullptr;
  BroadcastUnRegisterEventNotificationFn unreg = nullptr;
};

// The module handle is never closed, so the returned pointers stay valid until the process ends.
// The checks are EXPECT because gtest's fatal ASSERT macros work only in functions returning void.
// On a failed load the four pointers are null.
Exports LoadExports() {
  void* module = OpenModule(BROADCAST_ADDON_PATH);
  EXPECT_NE(module, nullptr) << "cannot load " << BROADCAST_ADDON_PATH;
  Exports e;
  if (module == nullptr) return e;
  e.init = reinterpret_cast<BroadcastInitFn>(Find(module, "Init"));
  e.uninit = reinterpret_cast<BroadcastUnInitFn>(Find(module, "UnInit"));
  e.reg = reinterpret_cast<BroadcastRegisterEventNotificationFn>(
      Find(module, "RegisterEventNotification"));
  e.unreg = reinterpret_cast<BroadcastUnRegisterEventNotificationFn>(
      Find(module, "UnRegisterEventNotification"));
  EXPECT_TRUE(e.init && e.uninit && e.reg && e.unreg);
  return e;
}

// The simulator's control functions, from the instance the module loaded.
struct Simulator {
  // decltype does not evaluate its operand, so these members take their signatures from the
  // simulator's header without the test having to link against it.
  decltype(&SimSetResult) set_result = nullptr;
  decltype(&SimCallCount) call_count = nullptr;
  decltype(&SimInitGuid) init_guid = nullptr;
  decltype(&SimInitGuidCount) init_guid_count = nullptr;
  decltype(&SimCallbackState) callback_state = nullptr;
  decltype(&SimFireStatus) fire_status = nullptr;
  decltype(&SimFireEffect) fire_effect = nullptr;
  decltype(&SimReset) reset = nullptr;
};

Simulator LoadSimulator() {
  void* module = OpenSimulator();
  EXPECT_NE(module, nullptr);
  Simulator s;
  if (module == nullptr) return s;
// The cast takes its type from the member being filled, so a pointer cannot be given another
// function's signature by mistake.
#define BROADCAST_FIND(member, name) \
  s.member = reinterpret_cast<decltype(s.member)>(Find(module, name))
  BROADCAST_FIND(set_result, "SimSetResult");
  BROADCAST_FIND(call_count, "SimCallCount");
  BROADCAST_FIND(init_guid, "SimInitGuid");
  BROADCAST_FIND(init_guid_count, "SimInitGuidCount");
  BROADCAST_FIND(callback_state, "SimCallbackState");
  BROADCAST_FIND(fire_status, "SimFireStatus");
  BROADCAST_FIND(fire_effect, "SimFireEffect");
  BROADCAST_FIND(reset, "SimReset");
#undef BROADCAST_FIND
  return s;
}

class WithSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    exports_ = LoadExports();
    // The module loads the library on first need; this call does it.
    exports_.unreg();
    sim_ = LoadSimulator();
    // LoadSimulator returns only null pointers when the library cannot be opened. A fatal failure
    // in SetUp keeps the test body from running and calling through them.
    ASSERT_NE(sim_.reset, nullptr);
    // Reset after the unreg call above, so that it is not counted: ResultsPassUnchanged expects
    // exactly five unregister calls.
    sim_.reset();
  }
  Exports exports_;
  Simulator sim_;
};

TEST_F(WithSimulator, InitForwardsExactlyTheCallersBytes) {
  // The fields spell out the values 1 to 16, each once, so a swapped or shifted byte shows. The
  // second GUID adds 0x00, 0x80 and 0xFF.
  const BroadcastGuid guid = {0x01020304u, 0x0506u, 0x0708u, {9, 10, 11, 12, 13, 14, 15, 16}};
  ASSERT_EQ(exports_.init(guid), 0u);
  const BroadcastGuid other = {0xFFEEDDCCu, 0xBBAAu, 0x9988u, {0, 1, 0x80, 0xFF, 2, 3, 4, 5}};
  ASSERT_EQ(exports_.init(other), 0u);
  ASSERT_EQ(sim_.init_guid_count(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t seen[16] = {};
    ASSERT_EQ(sim_.init_guid(i, seen), 1u);
    EXPECT_EQ(std::memcmp(seen, i == 0 ? &guid : &other, 16), 0) << "call " << i;
  }
}

TEST_F(WithSimulator, ResultsPassUnchanged) {
  // Three of the values have the top bit set, which would expose a signed conversion or a result
  // mapped to a plain success flag. Each of the five passes calls each export once, hence the
  // counts of 5 below.
  for (uint32_t result : {0u, 1u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    for (uint32_t fn : {SIM_INIT, SIM_UNINIT, SIM_REGISTER, SIM_UNREGISTER}) {
      sim_.set_result(fn, result);
    }
    EXPECT_EQ(exports_.init(BroadcastGuid{}), result);
    EXPECT_EQ(exports_.uninit(), result);
    EXPECT_EQ(exports_.reg(nullptr), result);
    EXPECT_EQ(exports_.unreg(), result);
  }
  EXPECT_EQ(sim_.call_count(SIM_INIT), 5u);
  EXPECT_EQ(sim_.call_count(SIM_UNREGISTER), 5u);
}

TEST_F(WithSimulator, NullCallbackReachesTheLibraryAsNull) {
  sim_.set_result(SIM_REGISTER, 0x80004005u);
  EXPECT_EQ(exports_.reg(nullptr), 0x80004005u);
  // The state tells a null registration, 2, from none, 0, and from a real callback, 1. It is
  // recorded even though the simulator was told to return an error.
  EXPECT_EQ(sim_.callback_state(), 2u);
  exports_.unreg();
  EXPECT_EQ(sim_.callback_state(), 0u);
}

// The callback writes these fields on the library's thread while the test reads them on its own,
// hence the atomics. The plain caller field is set before registration and only read afterwards.
struct Seen {
  std::atomic<int> count{0};
  std::atomic<bool> on_caller_thread{false};
  std::thread::id caller;
  std::atomic<uint32_t> last_type{0};
  std::array<std::atomic<uint32_t>, 5> colours{};
  std::atomic<uint64_t> last_parameter{0};
};
Seen g_seen;

// The callback receives no context pointer, so it reports through g_seen. The count goes up last,
// so whoever sees the new count also sees the values stored before it.
void BROADCAST_CALL NativeCallback(uint32_t event_type, uintptr_t parameter) {
  if (std::this_thread::get_id() == g_seen.caller) g_seen.on_caller_thread = true;
  g_seen.last_type = event_type;
  g_seen.last_parameter = parameter;
  // Only an effect event carries the address of a record. For other types the parameter is a plain
  // number, such as the one sent with type 7, and must not be dereferenced.
  if (event_type == BROADCAST_EVENT_EFFECT && parameter != 0) {
    const auto* record = reinterpret_cast<const BroadcastEffectRecord*>(parameter);
    for (int i = 0; i < 5; ++i) g_seen.colours[i] = record->colour[i];
  }
  g_seen.count++;
}

TEST_F(WithSimulator, NativeCallbackGetsEventsStraightFromTheLibrarysThread) {
  g_seen.caller = std::this_thread::get_id();
  ASSERT_EQ(exports_.reg(&NativeCallback), 0u);
  EXPECT_EQ(sim_.callback_state(), 1u);
  // The upper half of the parameter catches a cut to 32 bits on a 64-bit build. Where uintptr_t
  // has 32 bits, the cast in the check below reduces the expected value to 9.
  sim_.fire_status(7, 0xFFFFFFFF00000009ull);
  EXPECT_EQ(g_seen.count.load(), 1);  // delivered before the fire returned
  EXPECT_EQ(g_seen.last_type.load(), 7u);
  EXPECT_EQ(g_seen.last_parameter.load(), static_cast<uintptr_t>(0xFFFFFFFF00000009ull));
  const uint32_t colours[5] = {0x80000000u, 0x00FF0000u, 3, 4, 5};
  sim_.fire_effect(colours);
  EXPECT_EQ(g_seen.count.load(), 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g_seen.colours[i].load(), colours[i]);
  // The flag is set but never cleared, so one delivery on the test's own thread would be enough to
  // fail this.
  EXPECT_FALSE(g_seen.on_caller_thread.load());
  EXPECT_EQ(exports_.unreg(), 0u);
  // An event fired after unregistering must not arrive, so the count stays at 2.
  sim_.fire_status(2, 1);
  EXPECT_EQ(g_seen.count.load(), 2);
}

TEST(Absent, EveryExportReturns998AndTheMessageIsWrittenOnce) {
  // Capturing starts before the module is loaded, so output from loading it would be included as
  // well.
  StdoutCapture capture;
  Exports e = LoadExports();
  std::vector<uint32_t> results;
  for (int round = 0; round < 3; ++round) {
    results.push_back(e.init(BroadcastGuid{}));
    results.push_back(e.uninit());
    results.push_back(e.reg(&NativeCallback));
    results.push_back(e.unreg());
  }
  // Stop before checking, because gtest prints its failures to standard output too. Three rounds
  // of four calls give the twelve results expected below.
  const std::string out = capture.Stop();
  EXPECT_EQ(results, std::vector<uint32_t>(12, RESULT_LIBRARY_UNAVAILABLE));
  EXPECT_EQ(out,
            "Unable to load library: " BROADCAST_LIBRARY_NAME "\nErr: LoadLibraryExW failed\n");
}

TEST(MissingUnInit, Returns1168ForItAloneWithOneLine) {
  StdoutCapture capture;
  Exports e = LoadExports();
  std::vector<uint32_t> results;
  // The second round shows that the missing export keeps returning its code without printing the
  // line again, while the other three still return 0.
  for (int round = 0; round < 2; ++round) {
    results.push_back(e.uninit());
    results.push_back(e.init(BroadcastGuid{}));
    results.push_back(e.reg(nullptr));
    results.push_back(e.unreg());
  }
  const std::string out = capture.Stop();
  EXPECT_EQ(results, (std::vector<uint32_t>{RESULT_SYMBOL_MISSING, 0, 0, 0, RESULT_SYMBOL_MISSING,
                                            0, 0, 0}));
  EXPECT_EQ(out, "Could not find symbol 'UnInit', GetProcAddress failed\n");
}

// Run with LIGHTING_BROADCAST_LIBRARY naming the simulator's file, which is
// nowhere on the search path.
TEST(NamedByEnvironment, TheExportsLoadTheFileNamed) {
  StdoutCapture capture;
  Exports e = LoadExports();
  // A braced list is evaluated from left to right, so the exports are called in the order written.
  const std::vector<uint32_t> results = {e.init(BroadcastGuid{}), e.reg(nullptr), e.unreg(),
                                         e.uninit()};
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_EQ(results, std::vector<uint32_t>(4, 0));
}

// Run with a relative LIGHTING_BROADCAST_LIBRARY: refused, reported as a
// failed load.
TEST(RelativeInEnvironment, EveryExportReturns998WithTheTwoLines) {
  StdoutCapture capture;
  Exports e = LoadExports();
  const std::vector<uint32_t> results = {e.init(BroadcastGuid{}), e.uninit()};
  EXPECT_EQ(capture.Stop(),
            "Unable to load library: " BROADCAST_LIBRARY_NAME "\nErr: LoadLibraryExW failed\n");
  EXPECT_EQ(results, std::vector<uint32_t>(2, RESULT_LIBRARY_UNAVAILABLE));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The library is searched where the addon's secure load searches; tests
  // point it at a simulator folder as an added directory.
  if (const char* dir = std::getenv("BROADCAST_SIM_DIR")) {
    std::wstring wide(dir, dir + std::strlen(dir));
    AddDllDirectory(wide.c_str());
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
