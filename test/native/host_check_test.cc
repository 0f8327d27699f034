// The host check made at the first registration, against fake hosts.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "napi/napi_host.h"

namespace broadcast::napi {
namespace {

// Drives CheckHost with a fake symbol resolver, so the outcomes can be tested without a real Node
// host. The resolver is a plain function and carries no state, so each case first copies its
// version, status and absent name into these globals. CheckHost then receives FakeResolve, and the
// test compares its verdict, its message and whether the table was filled.
uint32_t g_version = 0;
napi_status g_version_status = napi_ok;
const char* g_absent = nullptr;  // a function the fake host lacks

napi_status FakeGetVersion(napi_env, uint32_t* result) {
  *result = g_version;
  // The version is written even when the status is a failure, so get_version_fails offers 8 and
  // must still be refused.
  return g_version_status;
}

void Anything() {}

void* FakeResolve(const char* name) {
  // Tested before the version lookup, so that napi_get_version itself can be the absent function.
  if (g_absent != nullptr && std::strcmp(name, g_absent) == 0) return nullptr;
  if (std::strcmp(name, "napi_get_version") == 0) return reinterpret_cast<void*>(&FakeGetVersion);
  // Other names share one placeholder address; the table checks need only a non-null pointer.
  return reinterpret_cast<void*>(&Anything);
}

struct HostCase {
  const char* name;
  uint32_t version;
  napi_status version_status;
  const char* absent;
  bool ok;
  const char* message;
};

// Cases print as their names, not as raw bytes.
void PrintTo(const HostCase& c, std::ostream* out) {
  *out << c.name;
}

class HostCheckTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCheckTest, RefusesHostsItCannotUse) {
  const HostCase& c = GetParam();
  g_version = c.version;
  g_version_status = c.version_status;
  g_absent = c.absent;
  // Refused cases expect null entries afterwards, so a new Api has to start with them null.
  Api table;
  const HostCheck check = CheckHost(nullptr, FakeResolve, &table);
  EXPECT_EQ(check.ok, c.ok);
  EXPECT_EQ(check.message, c.message);
  // A refused host leaves the table as it was; an accepted one fills it.
  EXPECT_EQ(table.napi_create_function != nullptr, c.ok);
  EXPECT_EQ(table.napi_get_instance_data != nullptr, c.ok);
}

// A version that is too low is answered with the next one up, not with 6: 3 yields "version 4,
// found 3". The missing-function cases report 8, above the accepted 6, so the version cannot cause
// their refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCheckTest,
    ::testing::Values(HostCase{"version_6", 6, napi_ok, nullptr, true, ""},
                      HostCase{"version_10", 10, napi_ok, nullptr, true, ""},
                      HostCase{"version_0", 0, napi_ok, nullptr, false,
                               "Minimum required N-API version 1, found 0."},
                      HostCase{"version_3", 3, napi_ok, nullptr, false,
                               "Minimum required N-API version 4, found 3."},
                      HostCase{"version_4", 4, napi_ok, nullptr, false,
                               "Minimum required N-API version 5, found 4."},
                      HostCase{"version_5", 5, napi_ok, nullptr, false,
                               "Minimum required N-API version 6, found 5."},
                      HostCase{"no_get_version", 8, napi_ok, "napi_get_version", false,
                               "Failed to find N-API version"},
                      HostCase{"get_version_fails", 8, napi_generic_failure, nullptr, false,
                               "Failed to find N-API version"},
                      HostCase{"function_missing", 8, napi_ok, "napi_call_threadsafe_function",
                               false, "Failed to load N-API symbols"},
                      HostCase{"instance_data_missing", 8, napi_ok, "napi_get_instance_data", false,
                               "Failed to load N-API symbols"}),
    [](const ::testing::TestParamInfo<HostCase>& param) { return param.param.name; });

}  // namespace
}  // namespace broadcast::napi
