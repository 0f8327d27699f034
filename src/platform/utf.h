// The one converter between UTF-8 and UTF-16: the system's wide strings on
// Windows (file names, environment, messages). POSIX hands its names to the
// system as bytes and needs neither. Pure; any thread.
#ifndef BROADCAST_UTF_H_
#define BROADCAST_UTF_H_

#include <string>
#include <string_view>

namespace broadcast::platform {

// UTF-8 to UTF-16, surrogate pairs above U+FFFF. No input is refused: an
// ill-formed sequence (cut short, overlong, a surrogate, above U+10FFFF, a
// stray byte) becomes U+FFFD, as in Windows' own conversion, and never the
// bits it carries; one U+FFFD for each longest start of a valid sequence or
// lone byte, as Unicode recommends, and the byte after it is read afresh.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. A surrogate without its other half becomes U+FFFD, as
// Windows' own conversion makes it.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace broadcast::platform

#endif  // BROADCAST_UTF_H_
