// The application id parser on its own: every spelling it takes, and the
// near misses it must refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "addon/application_id.h"

namespace broadcast {
namespace {

constexpr char kId[] = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

void ExpectTheId(const std::optional<BroadcastGuid>& guid, const std::string& text) {
  ASSERT_TRUE(guid.has_value()) << text;
  EXPECT_EQ(guid->Data1, 0x0a1b2c3du) << text;
  EXPECT_EQ(guid->Data2, 0x4e5f) << text;
  EXPECT_EQ(guid->Data3, 0x6789) << text;
  const uint8_t data4[8] = {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(guid->Data4[i], data4[i]) << text << " byte " << i;
}

TEST(ApplicationId, TakesTheGuidBareOrInBracesInAnyCase) {
  const std::string id(kId);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {id, upper, "{" + id + "}", "{" + upper + "}"}) {
    ExpectTheId(ParseApplicationId(text), text);
  }
}

TEST(ApplicationId, RefusesNearMisses) {
  const std::string id(kId);
  // Each of the same length as a good spelling where that matters: a parser
  // that looks only at the length, or at one brace, lets them through.
  const std::string cases[] = {
      "{" + id + "x",    // 38 characters, no closing brace
      "{" + id + " ",    // the same with a space
      "x" + id + "}",    // no opening brace
      "(" + id + ")",    // other brackets
      id + "}}",         // 38, no opening brace
      "{{" + id,         // 38, no closing brace
      "{" + id,          // 37
      id + "}",          // 37
      "{{" + id + "}}",  // 40
      id.substr(1),      // 35
      id + "0",          // 37
      "",
      std::string(36, '-'),
      std::string(38, 'a'),
      "0a1b2c3d+4e5f-6789-abcd-ef0123456789",  // a dash replaced
      "0a1b2c3d-4e5f-6789-abcd-ef012345678g",  // not hex at the end
      "0a1b2c3d4e5f-6789-abcd-ef01234567890",  // a dash moved
      std::string("0a1b2c3d-4e5f-6789-abcd-ef012345678") + '\0',
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseApplicationId(text).has_value()) << '"' << text << '"';
  }
}

TEST(ApplicationId, RefusesEachDashReplaced) {
  // Every one of the four dashes is checked, bare and in braces: by a
  // character that is no hex digit, and by one that is.
  const std::string id(kId);
  for (size_t dash : {8, 13, 18, 23}) {
    ASSERT_EQ(id[dash], '-');
    for (char instead : {'+', '0', 'f', ' '}) {
      std::string text = id;
      text[dash] = instead;
      EXPECT_FALSE(ParseApplicationId(text).has_value()) << '"' << text << '"';
      EXPECT_FALSE(ParseApplicationId("{" + text + "}").has_value()) << '"' << text << '"';
    }
  }
}

}  // namespace
}  // namespace broadcast
