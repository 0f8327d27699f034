// The UTF-8/UTF-16 converter that the loader and both platforms share.
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace broadcast::platform {
namespace {

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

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

TEST(Utf8ToUtf16, CutShortOrStrayBytesNeverStopTheRest) {
  // A lead byte at the end keeps its own bits; a stray continuation byte
  // stands for itself.
  EXPECT_EQ(Utf8ToUtf16("ab\xC3"), (std::u16string{u'a', u'b', char16_t(0x03)}));
  EXPECT_EQ(Utf8ToUtf16("\x80z"), (std::u16string{char16_t(0x80), u'z'}));
  // The cut sequence keeps the bits it has: 2 from the lead, shifted left by six, plus 2 gives
  // 0x82.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82z"), (std::u16string{char16_t(0x82), u'z'}));
}

}  // namespace
}  // namespace broadcast::platform
