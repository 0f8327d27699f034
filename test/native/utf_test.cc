// The UTF-8/UTF-16 converter that the loader and both platforms share.
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace broadcast::platform {
namespace {

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Named, not dumped as bytes, in the test's output.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name;
}

class UtfRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each direction is compared with a fixed text, not with the other's output, so two matching
// errors cannot cancel out.
TEST_P(UtfRoundTrip, BothWays) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
}

// One literal is split before its final "e" because a hex escape takes in every hex digit that
// follows. In surrogate_pair, U+1F4A1 less 0x10000 is 0xF4A1, which splits into 0xD83D and 0xDCA1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtfRoundTrip,
    ::testing::Values(RoundTrip{"empty", "", u""},
                      RoundTrip{"ascii", "BroadcastAPI64", u"BroadcastAPI64"},
                      RoundTrip{"two_bytes",
                                "C:\\Gr\xC3\xBC\xC3\x9F"
                                "e",
                                u"C:\\Gr\u00FC\u00DFe"},
                      RoundTrip{"three_bytes", "\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\uFFFF"},
                      RoundTrip{"surrogate_pair", "a\xF0\x9F\x92\xA1z", u"a\U0001F4A1z"},
                      RoundTrip{"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

TEST(Utf16ToUtf8, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD83D)}), "a" + replacement);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDCA1), u'b'}), replacement + "b");
  // The first high surrogate is followed by "x", so it alone is replaced and "x" is kept. The
  // later pair still joins into one four-byte character.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD83D), u'x', char16_t(0xD83D), char16_t(0xDCA1)}),
            replacement + "x\xF0\x9F\x92\xA1");
}

struct IllFormed {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

void PrintTo(const IllFormed& c, std::ostream* os) {
  *os << c.name;
}

class Utf8IllFormed : public ::testing::TestWithParam<IllFormed> {};

TEST_P(Utf8IllFormed, BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

constexpr char16_t kFffd = 0xFFFD;

// Each ill-formed sequence becomes U+FFFD, one for each longest start of a
// valid sequence or lone byte, and the byte that broke it is read afresh:
// Unicode's recommended practice, with its own example (chapter 3, "U+FFFD
// Substitution of Maximal Subparts").
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8IllFormed,
    ::testing::Values(
        // Unicode's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
        IllFormed{"unicode_example",
                  "a\xF1\x80\x80\xE1\x80\xC2"
                  "b\x80"
                  "c\x80\xBF"
                  "d",
                  std::u16string{u'a', kFffd, kFffd, kFffd, u'b', kFffd, u'c', kFffd, kFffd, u'd'}},
        // A Latin-1 name: no byte keeps its bits (E9 once became U+0009).
        IllFormed{"latin1", "caf\xE9.so",
                  std::u16string{u'c', u'a', u'f', kFffd, u'.', u's', u'o'}},
        IllFormed{"latin1_before_ascii", "\xE9t\xE9", std::u16string{kFffd, u't', kFffd}},
        IllFormed{"cut_short_at_the_end", "ab\xC3", std::u16string{u'a', u'b', kFffd}},
        IllFormed{"three_cut_short", "\xE2\x82z", std::u16string{kFffd, u'z'}},
        IllFormed{"four_cut_short", "\xF0\x9F\x92", std::u16string{kFffd}},
        IllFormed{"stray_continuation", "\x80z", std::u16string{kFffd, u'z'}},
        // Overlong forms never decode: C0 AE C0 AE C0 AF is no "../".
        IllFormed{"overlong_dots_slash", "\xC0\xAE\xC0\xAE\xC0\xAF", std::u16string(6, kFffd)},
        IllFormed{"overlong_three", "\xE0\x80\xAF", std::u16string(3, kFffd)},
        IllFormed{"overlong_four", "\xF0\x80\x80\xAF", std::u16string(4, kFffd)},
        IllFormed{"surrogate", "\xED\xA0\x80x", std::u16string{kFffd, kFffd, kFffd, u'x'}},
        IllFormed{"low_surrogate", "\xED\xBF\xBF", std::u16string(3, kFffd)},
        IllFormed{"above_10ffff", "\xF4\x90\x80\x80", std::u16string(4, kFffd)},
        IllFormed{"f5_and_up", "\xF5\x80\xFF", std::u16string(3, kFffd)},
        // The edges that are valid stay so.
        IllFormed{"edges", "\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80",
                  std::u16string{char16_t(0x80), char16_t(0x800), char16_t(0xD7FF),
                                 char16_t(0xE000), char16_t(0xD800), char16_t(0xDC00)}}),
    [](const ::testing::TestParamInfo<IllFormed>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace broadcast::platform
