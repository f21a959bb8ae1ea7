// The short string of the host interface and of the system's records: a
// length byte followed by at most 255 bytes of 8-bit (ANSI, here UTF-8) text.
// It crosses module boundaries by address, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/codepage.h"

struct ShortString {
  uint8_t len;
  char text[kMaxShortString];
};
static_assert(sizeof(ShortString) == 256);

// The text as a view; a length byte beyond the buffer cannot happen (255 max).
inline std::string_view ShortView(const ShortString& s) { return {s.text, s.len}; }
inline std::string ShortText(const ShortString& s) { return std::string(ShortView(s)); }

// Stores at most `cap` bytes (never more than 255). The cut is a byte cut:
// callers that hold UTF-8 and must not split a character cut first with
// CutShort of the code-page unit.
inline void SetShort(ShortString& s, std::string_view text, size_t cap = kMaxShortString) {
  if (cap > kMaxShortString) cap = kMaxShortString;
  const size_t n = text.size() < cap ? text.size() : cap;
  if (n) std::memmove(s.text, text.data(), n);  // the text may lie in s itself
  s.len = static_cast<uint8_t>(n);
}

inline ShortString MakeShort(std::string_view text) {
  ShortString s;
  SetShort(s, text);
  return s;
}
