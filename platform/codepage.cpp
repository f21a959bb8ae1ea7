#include "platform/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the code page equals Latin-1.
// Undefined positions map to the C1 control of the same value, as the
// system's own conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

constexpr char16_t kReplacement = 0xFFFD;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the ASCII run at the start of p[0..n), eight bytes at a time.
size_t AsciiPrefix(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & kHighBits) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// One code point as one UTF-16 unit or a surrogate pair at o[w].
inline void PutUtf16(char16_t* o, size_t& w, char32_t cp) {
  if (cp < 0x10000) {
    o[w++] = static_cast<char16_t>(cp);
    return;
  }
  cp -= 0x10000;
  o[w++] = static_cast<char16_t>(0xD800 + (cp >> 10));
  o[w++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

// Decodes one non-ASCII UTF-8 sequence at p[i]; returns its length, or 0 when
// it is not a valid, shortest-form sequence of a scalar value.
size_t DecodeSequence(const unsigned char* p, size_t i, size_t n, char32_t& cp) {
  const unsigned char b = p[i];
  size_t len;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, min = 0x80, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, min = 0x800, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char c = p[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Length of the UTF-8 sequence a lead byte announces (0 for a non-lead).
size_t LeadLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

std::u16string FromCp1252(const unsigned char* p, size_t n) {
  std::u16string out(n, u'\0');
  char16_t* o = out.data();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = p[i];
    o[i] = (b & 0xE0) == 0x80 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    i += AsciiPrefix(p + i, n - i);
    if (i == n) break;
    char32_t cp;
    const size_t len = DecodeSequence(p, i, n, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::u16string AnsiToWide(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // UTF-16 never needs more units than UTF-8 has bytes: one allocation.
  std::u16string out(n, u'\0');
  char16_t* o = out.data();
  size_t i = 0, w = 0;
  while (i < n) {
    for (; i + 8 <= n; i += 8, w += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & kHighBits) break;
      for (size_t k = 0; k < 8; ++k) o[w + k] = p[i + k];
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      o[w++] = p[i++];
      continue;
    }
    char32_t cp;
    const size_t len = DecodeSequence(p, i, n, cp);
    if (len == 0) return FromCp1252(p, n);
    PutUtf16(o, w, cp);
    i += len;
  }
  out.resize(w);
  return out;
}

namespace {

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The lone low surrogates that stand for the bytes 0x80..0xFF of text from
// the operating system (ASCII bytes are always valid UTF-8 and never escaped).
constexpr char32_t kEscapeFirst = 0xDC80;
constexpr char32_t kEscapeLast = 0xDCFF;
constexpr char32_t kEscapeBase = 0xDC00;

bool IsEscape(char32_t u) {
  return u >= kEscapeFirst && u <= kEscapeLast;
}

// What becomes of an escaped stray byte on the way out.
enum class TEscapes { kReplace, kKeep, kShow };

// The character an escaped stray byte is shown as: its Windows-1252 one.
char16_t ShownEscape(char32_t escape) {
  const auto b = static_cast<unsigned char>(escape - kEscapeBase);
  return b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The scalar value at s[i] (U+FFFD for an unpaired surrogate, but an escape
// stays itself when escapes are kept, or is its Windows-1252 character when
// shown); i moves past it.
char32_t NextScalar(std::u16string_view s, size_t& i, TEscapes escapes) {
  char32_t cp = s[i++];
  if (IsHighSurrogate(cp) && i < s.size() && IsLowSurrogate(s[i]))
    return 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
  if (escapes == TEscapes::kKeep && IsEscape(cp)) return cp;
  if (escapes == TEscapes::kShow && IsEscape(cp)) return ShownEscape(cp);
  if (cp >= 0xD800 && cp <= 0xDFFF) return kReplacement;
  return cp;
}

// Bytes written for a value NextScalar gave: an escape is its one byte.
size_t Utf8Length(char32_t cp) {
  if (IsEscape(cp)) return 1;
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

std::string Encode(std::u16string_view s, TEscapes escapes) {
  const size_t n = s.size();
  // Exact size first, so the text is written in one allocation.
  size_t bytes = 0;
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++bytes, ++i;
      continue;
    }
    bytes += Utf8Length(NextScalar(s, i, escapes));
  }
  std::string out(bytes, '\0');
  char* o = out.data();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      *o++ = static_cast<char>(s[i++]);
      continue;
    }
    const char32_t cp = NextScalar(s, i, escapes);
    if (IsEscape(cp)) {
      *o++ = static_cast<char>(cp - kEscapeBase);
      continue;
    }
    switch (Utf8Length(cp)) {
      case 2:
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        break;
      case 3:
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        break;
      default:
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        break;
    }
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

std::string WideToAnsi(std::u16string_view s) {
  return Encode(s, TEscapes::kShow);
}

std::string WideToOs(std::u16string_view s) {
  return Encode(s, TEscapes::kKeep);
}

std::u16string OsToWide(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Every byte gives at most one unit, a four-byte sequence two.
  std::u16string out(n, u'\0');
  char16_t* o = out.data();
  size_t i = 0, w = 0;
  while (i < n) {
    const size_t ascii = AsciiPrefix(p + i, n - i);
    for (size_t k = 0; k < ascii; ++k) o[w + k] = p[i + k];
    i += ascii, w += ascii;
    if (i == n) break;
    char32_t cp;
    const size_t len = DecodeSequence(p, i, n, cp);
    if (len == 0) {
      // Only this byte: what follows may still start a valid sequence.
      o[w++] = static_cast<char16_t>(kEscapeBase + p[i++]);
    } else {
      PutUtf16(o, w, cp);
      i += len;
    }
  }
  out.resize(w);
  return out;
}

std::string CutShort(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t cut = max;
  // Only a byte at the cut that continues a sequence can be split off; walk
  // back to its lead byte (at most three steps) and drop the whole sequence
  // when it does not fit. Stray bytes that form no sequence are cut as they are.
  if ((p[cut] & 0xC0) == 0x80) {
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && (p[lead - 1] & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      --lead;
      const size_t len = LeadLength(p[lead]);
      char32_t cp;
      if (len > cut - lead && DecodeSequence(p, lead, s.size(), cp) == len) cut = lead;
    }
  }
  return std::string(s.substr(0, cut));
}

std::u16string ShownText(std::u16string_view s) {
  std::u16string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    // The low half of a pair is part of a character, not an escape.
    if (IsHighSurrogate(out[i]) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      ++i;
      continue;
    }
    if (IsEscape(out[i])) out[i] = ShownEscape(out[i]);
  }
  return out;
}
