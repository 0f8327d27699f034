// The one converter between UTF-8 and UTF-16 (the system's wide strings on
// Windows, the platform table's library names everywhere). Pure; any thread.
#ifndef BROADCAST_UTF_H_
#define BROADCAST_UTF_H_

#include <string>
#include <string_view>

namespace broadcast::platform {

// UTF-8 to UTF-16, surrogate pairs above U+FFFF. Lenient: a sequence cut
// short keeps the bits it has, and no input is refused.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. A surrogate without its other half becomes U+FFFD, as
// Windows' own conversion makes it.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace broadcast::platform

#endif  // BROADCAST_UTF_H_
