// The loader's once-only making, its error-mode handling and its lines,
// driven through a fake of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast_api.h"
#include "library/library_loader.h"

namespace broadcast {
namespace {

// State of the fake platform; the ops are plain functions, so it is global.
struct FakePlatform {
  std::mutex mutex;
  std::vector<std::string> calls;  // error-mode calls, in order
  std::string output;
  std::atomic<int> loads{0};
  std::atomic<int> lookups{0};
  bool thread_mode_fails = false;
  uint32_t thread_mode_error = 0;
  uint32_t previous_thread_mode = 0;
  uint32_t previous_process_mode = 0;
  bool load_fails = false;
  uint32_t load_error = 0;
  std::string load_reason;
  bool environment_set = false;
  std::string environment;
  std::vector<std::string> missing;  // functions the fake library lacks
  uint32_t lookup_error = 0;
  int load_delay_ms = 0;
  thread_local static uint32_t last_error;

  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
};
thread_local uint32_t FakePlatform::last_error = 0;
FakePlatform* g_fake = nullptr;
int g_module = 0;

bool FakeSetThreadErrorMode(uint32_t mode, uint32_t* previous) {
  g_fake->Record("thread " + std::to_string(mode));
  if (g_fake->thread_mode_fails) {
    FakePlatform::last_error = g_fake->thread_mode_error;
    return false;
  }
  *previous = g_fake->previous_thread_mode;
  return true;
}

uint32_t FakeSetProcessErrorMode(uint32_t mode) {
  g_fake->Record("process " + std::to_string(mode));
  return g_fake->previous_process_mode;
}

uint32_t FakeLastError() {
  return FakePlatform::last_error;
}

void* FakeLoadLibrary(const char* name, bool exact, std::string* reason) {
  g_fake->Record(std::string(exact ? "load exactly " : "load ") + name);
  g_fake->loads++;
  if (g_fake->load_delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_fake->load_delay_ms));
  }
  if (g_fake->load_fails) {
    FakePlatform::last_error = g_fake->load_error;
    *reason = g_fake->load_reason;
    return nullptr;
  }
  return &g_module;
}

std::string FakeModuleFile(void*) {
  return "/fake/dir/found.so";
}

bool FakeReadEnvironment(const char* name, std::string* value) {
  EXPECT_STREQ(name, "LIGHTING_BROADCAST_LIBRARY");
  if (!g_fake->environment_set) return false;
  *value = g_fake->environment;
  return true;
}

uint32_t FakeInit(BroadcastGuid) {
  return 7;
}

void* FakeFindSymbol(void* module, const char* name) {
  EXPECT_EQ(module, &g_module);
  g_fake->lookups++;
  for (const std::string& missing : g_fake->missing) {
    if (missing == name) {
      FakePlatform::last_error = g_fake->lookup_error;
      return nullptr;
    }
  }
  return reinterpret_cast<void*>(&FakeInit);
}

void FakeWrite(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(g_fake->mutex);
  g_fake->output.append(text, length);
}

// The file the loaders here are given for the search; the lines and the
// status name the library by its name.
constexpr const char* kFile = "BroadcastAPI64.dll";

constexpr platform::Ops kFakeOps = {
    FakeSetThreadErrorMode, FakeSetProcessErrorMode, FakeLastError,  FakeLoadLibrary,
    FakeModuleFile,         FakeReadEnvironment,     FakeFindSymbol, FakeWrite};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    FakePlatform::last_error = 0;
  }
  void TearDown() override { g_fake = nullptr; }
  FakePlatform fake_;
};

TEST_F(LoaderTest, ThreadsRacingForTheFirstTimeLoadAndLookUpOnce) {
  fake_.load_delay_ms = 50;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  std::vector<std::thread> threads;
  std::atomic<int> resolved{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (loader.Symbol(SymbolId::kInit) != nullptr) resolved++;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fake_.loads.load(), 1);
  EXPECT_EQ(fake_.lookups.load(), 1);
  EXPECT_EQ(resolved.load(), 8);
  EXPECT_EQ(fake_.output, "");
}

TEST_F(LoaderTest, MadeEntriesAreNeverMadeAgain) {
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  void* first = loader.Symbol(SymbolId::kInit);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loader.Library(), &g_module);
    EXPECT_EQ(loader.Symbol(SymbolId::kInit), first);
  }
  loader.Symbol(SymbolId::kUnInit);
  EXPECT_EQ(fake_.loads.load(), 1);
  EXPECT_EQ(fake_.lookups.load(), 2);
}

TEST_F(LoaderTest, SearchesForTheConfiguredFile) {
  LibraryLoader loader(&kFakeOps, "OtherName", "OtherFile");
  loader.Library();
  ASSERT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(fake_.calls[1], "load OtherFile");
  EXPECT_EQ(loader.Status().name, "OtherName");
}

struct ErrorModeCase {
  const char* name;
  bool thread_mode_fails;
  uint32_t thread_mode_error;
  uint32_t previous_mode;
  std::vector<std::string> calls;
};

// Cases print as their names, not as raw bytes.
void PrintTo(const ErrorModeCase& c, std::ostream* out) {
  *out << c.name;
}

class ErrorModeTest : public LoaderTest, public ::testing::WithParamInterface<ErrorModeCase> {};

TEST_P(ErrorModeTest, SetsFailCriticalErrorsAndRestoresOnlyWhatItChanged) {
  const ErrorModeCase& c = GetParam();
  fake_.thread_mode_fails = c.thread_mode_fails;
  fake_.thread_mode_error = c.thread_mode_error;
  fake_.previous_thread_mode = c.previous_mode;
  fake_.previous_process_mode = c.previous_mode;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  loader.Library();
  EXPECT_EQ(fake_.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorModeTest,
    ::testing::Values(
        ErrorModeCase{"thread_mode_changed",
                      false,
                      0,
                      0x8000,
                      {"thread 1", "load BroadcastAPI64.dll", "thread 32768"}},
        ErrorModeCase{
            "thread_mode_already_set", false, 0, 1, {"thread 1", "load BroadcastAPI64.dll"}},
        ErrorModeCase{"fallback_when_not_implemented",
                      true,
                      120,
                      0,
                      {"thread 1", "process 1", "load BroadcastAPI64.dll", "process 0"}},
        ErrorModeCase{"fallback_already_set",
                      true,
                      120,
                      1,
                      {"thread 1", "process 1", "load BroadcastAPI64.dll"}},
        ErrorModeCase{"other_failure_leaves_mode_alone",
                      true,
                      5,
                      0,
                      {"thread 1", "load BroadcastAPI64.dll"}}),
    [](const ::testing::TestParamInfo<ErrorModeCase>& param) { return param.param.name; });

struct LineCase {
  const char* name;
  bool load_fails;
  uint32_t load_error;
  const char* missing;
  uint32_t lookup_error;
  const char* output;
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class LinesTest : public LoaderTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LinesTest, WritesExactlyTheLinesOnce) {
  const LineCase& c = GetParam();
  fake_.load_fails = c.load_fails;
  fake_.load_error = c.load_error;
  if (c.missing) fake_.missing.push_back(c.missing);
  fake_.lookup_error = c.lookup_error;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  for (int round = 0; round < 3; ++round) {
    for (SymbolId id : {SymbolId::kInit, SymbolId::kUnInit, SymbolId::kRegisterEventNotification,
                        SymbolId::kUnRegisterEventNotification}) {
      const bool expect_found =
          !c.load_fails && (!c.missing || SymbolName(id) != std::string(c.missing));
      EXPECT_EQ(loader.Symbol(id) != nullptr, expect_found) << SymbolName(id);
    }
  }
  EXPECT_EQ(fake_.output, c.output);
  EXPECT_EQ(fake_.loads.load(), 1);
  EXPECT_EQ(fake_.lookups.load(), c.load_fails ? 0 : 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinesTest,
    ::testing::Values(
        LineCase{"library_absent", true, 126, nullptr, 0,
                 "Unable to load library: BroadcastAPI64\nErr: LoadLibraryExW failed\n"},
        LineCase{"library_absent_no_error_code", true, 0, nullptr, 0,
                 "Unable to load library: BroadcastAPI64\n"
                 "Err: LoadLibraryExW failed, but system did not report the error\n"},
        LineCase{"function_missing", false, 0, "UnRegisterEventNotification", 127,
                 "Could not find symbol 'UnRegisterEventNotification', GetProcAddress failed\n"},
        LineCase{"function_missing_no_error_code", false, 0, "RegisterEventNotification", 0,
                 "Could not find symbol 'RegisterEventNotification', GetProcAddress failed, but "
                 "system did not report the error\n"},
        LineCase{"all_present", false, 0, nullptr, 0, ""}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return param.param.name; });

using State = LibraryStatus::State;

// Absolute paths of the platform the tests were built for.
#if defined(_WIN32)
#define ABSOLUTE_PATH(posix, windows) windows
#else
#define ABSOLUTE_PATH(posix, windows) posix
#endif
constexpr const char* kFirstChoice = ABSOLUTE_PATH("/first/choice.so", "C:\\first\\choice.dll");
constexpr const char* kVendorFile =
    ABSOLUTE_PATH("/vendor/lib/BroadcastAPI64.so", "D:/vendor/lib/BroadcastAPI64.dll");
constexpr const char* kFromEnvironment =
    ABSOLUTE_PATH("/from/the/environment.so", "\\\\server\\share\\environment.dll");

TEST_F(LoaderTest, StatusBeforeTheLoadLoadsNothing) {
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  const LibraryStatus status = loader.Status();
  EXPECT_EQ(status.state, State::kNotLoaded);
  EXPECT_EQ(status.name, "BroadcastAPI64");
  EXPECT_FALSE(status.has_path);
  EXPECT_FALSE(status.has_reason);
  EXPECT_EQ(fake_.loads.load(), 0);
  EXPECT_EQ(fake_.output, "");
}

TEST_F(LoaderTest, ASearchedLoadReportsTheFileFound) {
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  loader.Library();
  const LibraryStatus status = loader.Status();
  EXPECT_EQ(status.state, State::kLoaded);
  EXPECT_EQ(status.name, "BroadcastAPI64");
  EXPECT_TRUE(status.has_path);
  EXPECT_EQ(status.path, "/fake/dir/found.so");
  EXPECT_FALSE(status.has_reason);
}

TEST_F(LoaderTest, AFailedLoadKeepsTheSystemsReasonBesideTheLines) {
  fake_.load_fails = true;
  fake_.load_error = 126;
  fake_.load_reason = "The specified module could not be found.";
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  loader.Library();
  const LibraryStatus status = loader.Status();
  EXPECT_EQ(status.state, State::kUnavailable);
  EXPECT_TRUE(status.has_reason);
  EXPECT_EQ(status.reason, "The specified module could not be found.");
  EXPECT_FALSE(status.has_path);
  EXPECT_EQ(fake_.output, "Unable to load library: BroadcastAPI64\nErr: LoadLibraryExW failed\n");
}

TEST_F(LoaderTest, AFailureWithoutTextStillHasAReason) {
  fake_.load_fails = true;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  loader.Library();
  EXPECT_EQ(loader.Status().reason, "the system gave no reason");
}

TEST_F(LoaderTest, APathSetLoadsExactlyThatFile) {
  fake_.environment_set = true;
  fake_.environment = kFromEnvironment;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  EXPECT_EQ(loader.SetLibraryPath(kFirstChoice), PathSetting::kSet);
  EXPECT_EQ(loader.SetLibraryPath(kVendorFile), PathSetting::kSet);
  EXPECT_EQ(loader.Status().name, kVendorFile);
  EXPECT_NE(loader.Symbol(SymbolId::kInit), nullptr);
  ASSERT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(fake_.calls[1], std::string("load exactly ") + kVendorFile);
  const LibraryStatus status = loader.Status();
  EXPECT_EQ(status.state, State::kLoaded);
  EXPECT_EQ(status.name, kVendorFile);
  EXPECT_EQ(status.path, kVendorFile);
}

TEST_F(LoaderTest, TheEnvironmentNamesTheFileWhenNoPathWasSet) {
  fake_.environment_set = true;
  fake_.environment = kFromEnvironment;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  EXPECT_EQ(loader.Status().name, kFromEnvironment);
  loader.Library();
  ASSERT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(fake_.calls[1], std::string("load exactly ") + kFromEnvironment);
}

TEST_F(LoaderTest, AnEmptyEnvironmentValueCountsAsUnset) {
  fake_.environment_set = true;
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  loader.Library();
  ASSERT_EQ(fake_.calls.size(), 3u);
  EXPECT_EQ(fake_.calls[1], "load BroadcastAPI64.dll");
}

TEST_F(LoaderTest, ARelativeEnvironmentValueMakesTheLibraryUnavailableWithoutALoad) {
  fake_.environment_set = true;
  fake_.environment = "vendor/BroadcastAPI64.so";  // relative everywhere
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(loader.Symbol(SymbolId::kInit), nullptr);
  EXPECT_EQ(fake_.loads.load(), 0);
  EXPECT_EQ(fake_.output, "Unable to load library: BroadcastAPI64\nErr: LoadLibraryExW failed\n");
  const LibraryStatus status = loader.Status();
  EXPECT_EQ(status.state, State::kUnavailable);
  EXPECT_EQ(status.name, "vendor/BroadcastAPI64.so");
  EXPECT_EQ(
      status.reason,
      "LIGHTING_BROADCAST_LIBRARY must be an absolute path, not \"vendor/BroadcastAPI64.so\"");
}

TEST_F(LoaderTest, OnlyAbsolutePathsAreTakenAndOnlyBeforeTheLoad) {
  LibraryLoader loader(&kFakeOps, "BroadcastAPI64", kFile);
#if defined(_WIN32)
  for (const char* refused : {"", "BroadcastAPI64.dll", ".\\BroadcastAPI64.dll", "\\vendor\\x.dll",
                              "/vendor/x.dll", "C:vendor\\x.dll", "\\\\"}) {
#else
  for (const char* refused : {"", "libBroadcastAPI64.so", "./libBroadcastAPI64.so", "~/x.so"}) {
#endif
    EXPECT_EQ(loader.SetLibraryPath(refused), PathSetting::kNotAbsolute) << refused;
  }
  EXPECT_EQ(loader.SetLibraryPath(std::string_view("/a\0b", 4)), PathSetting::kNotAbsolute);
  EXPECT_EQ(loader.Status().name, "BroadcastAPI64");
  loader.Library();
  EXPECT_EQ(fake_.calls[1], "load BroadcastAPI64.dll");
  EXPECT_EQ(loader.SetLibraryPath(kVendorFile), PathSetting::kAlreadyMade);
  EXPECT_EQ(loader.Status().name, "BroadcastAPI64");
}

}  // namespace
}  // namespace broadcast
