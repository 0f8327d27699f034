/*
 * Turns GUID text into a BroadcastGuid by fixed offsets. Length and dashes are checked before any
 * digit is read, which keeps every index used below inside the text.
 */
#include "addon/application_id.h"

#include <cstddef>
#include <cstdint>

namespace broadcast {
namespace {

constexpr size_t kGuidLength = 36;  // 32 hex digits and 4 dashes

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits from text[at]; false on anything else.
bool ReadHex(std::string_view text, size_t at, size_t digits, uint32_t* out) noexcept {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexValue(text[at + i]);
    if (digit < 0) return false;
    // Each digit shifts the earlier ones up four bits: "1A" gives 1, then 26. Eight digits fill
    // the 32 bits exactly, so a longer group would lose its first ones.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  *out = value;
  return true;
}

}  // namespace

std::optional<BroadcastGuid> ParseApplicationId(std::string_view text) noexcept {
  // Braces come off only as a pair around 36 characters; with just one, the length check below
  // rejects the text.
  if (text.size() == kGuidLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kGuidLength);
  }
  if (text.size() != kGuidLength) return std::nullopt;
  for (size_t dash : {8, 13, 18, 23}) {
    if (text[dash] != '-') return std::nullopt;
  }
  BroadcastGuid guid{};
  uint32_t word = 0;
  if (!ReadHex(text, 0, 8, &word)) return std::nullopt;
  guid.Data1 = word;
  if (!ReadHex(text, 9, 4, &word)) return std::nullopt;
  guid.Data2 = static_cast<uint16_t>(word);
  if (!ReadHex(text, 14, 4, &word)) return std::nullopt;
  guid.Data3 = static_cast<uint16_t>(word);
  // Data4: two bytes from the fourth group, six from the fifth.
  constexpr size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    // The offsets step over the dash at 23; a fourth group "89ab" gives Data4[0] = 0x89 and
    // Data4[1] = 0xab.
    if (!ReadHex(text, kByteAt[i], 2, &word)) return std::nullopt;
    guid.Data4[i] = static_cast<uint8_t>(word);
  }
  return guid;
}

}  // namespace broadcast
