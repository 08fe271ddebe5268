// Where a run of UTF-8 bytes can be cut without splitting a character, so that each piece of a
// long line still converts to wide characters on its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace demo {

// The length of the longest prefix of `bytes` that does not end partway through a character.
// Bytes that are not valid UTF-8 are read by their high bits like any other: a stray continuation
// byte never holds a cut back, while a byte from 0xF8 up counts as the lead of a 4-byte character
// and, among the last 3 bytes, holds the cut back to just before it. Either way at most 3 bytes
// wait for the next piece, and none is dropped.
constexpr std::size_t wholeCharacterPrefix(std::string_view bytes) noexcept {
  // A character takes at most 4 bytes, so only one that starts in the last 3 can be cut short.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (continuation) {
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

}  // namespace demo
