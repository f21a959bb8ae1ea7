#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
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

namespace {

constexpr uint32_t kOemUs = 437;
constexpr uint32_t kWindowsLatin = 1252;
constexpr uint32_t kUtf8 = 65001;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kOem437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows numbers whose converter name is not "CP" and the number.
struct TCodePageName {
  uint32_t codePage;
  const char* name;
};
constexpr TCodePageName kCodePageNames[] = {
    {10000, "MACINTOSH"},   {20127, "ASCII"},       {20866, "KOI8-R"},      {20932, "EUC-JP"},
    {21866, "KOI8-U"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {51932, "EUC-JP"},      {51949, "EUC-KR"},      {54936, "GB18030"},
};

std::string ConverterName(uint32_t codePage) {
  for (const TCodePageName& n : kCodePageNames)
    if (n.codePage == codePage) return n.name;
  return "CP" + std::to_string(codePage);
}

class TConverter {
 public:
  explicit TConverter(uint32_t codePage) : cd_(iconv_open("UTF-8", ConverterName(codePage).c_str())) {}
  ~TConverter() {
    if (Open()) iconv_close(cd_);
  }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;
  bool Open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(std::string_view bytes) {
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[256];
    for (;;) {
      char* o = buffer;
      size_t oLeft = sizeof buffer;
      // A null input ends the text: a stateful code page writes its shift back.
      const size_t r = inLeft > 0 ? iconv(cd_, &in, &inLeft, &o, &oLeft) : iconv(cd_, nullptr, nullptr, &o, &oLeft);
      out.append(buffer, static_cast<size_t>(o - buffer));
      if (r != static_cast<size_t>(-1)) {
        if (inLeft == 0 && o == buffer) return out;
        continue;
      }
      if (errno == E2BIG) continue;
      // No character there (EILSEQ) or one cut off at the end (EINVAL):
      // that byte stands for a character unknown, the rest is read on.
      if (inLeft == 0) return out;
      out += "\xEF\xBF\xBD";
      ++in;
      --inLeft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
  }

 private:
  iconv_t cd_;
};

std::string ByTable(std::string_view bytes, const char16_t* high, size_t highFirst) {
  std::u16string wide(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    wide[i] = b < highFirst ? static_cast<char16_t>(b) : high[b - highFirst];
  }
  return WideToAnsi(wide);
}

// How many bytes from p[i] make the longest start of a valid sequence (the
// lead byte with the continuation bytes it may take): the maximal subpart
// that one U+FFFD stands for. At least 1.
size_t MaximalSubpart(const unsigned char* p, size_t i, size_t n) {
  const size_t len = LeadLength(p[i]);
  if (len < 2) return 1;
  size_t k = 1;
  for (; k < len && i + k < n; ++k) {
    const unsigned char c = p[i + k];
    // The second byte's range shuts out overlong forms, surrogates and
    // values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (k == 1) {
      if (p[i] == 0xE0) low = 0xA0;
      if (p[i] == 0xED) high = 0x9F;
      if (p[i] == 0xF0) low = 0x90;
      if (p[i] == 0xF4) high = 0x8F;
    }
    if (c < low || c > high) break;
  }
  return k;
}

// UTF-8 text as it stands; what is not UTF-8 becomes U+FFFD, one for each
// maximal subpart of a sequence, as every converter of the other code pages
// does for a byte that is no character.
std::string Utf8OrReplacement(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n;) {
    char32_t cp;
    size_t len = p[i] < 0x80 ? 1 : DecodeSequence(p, i, n, cp);
    if (len > 0) {
      out.append(bytes.substr(i, len));
    } else {
      len = MaximalSubpart(p, i, n);
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string CodePageToAnsi(uint32_t codePage, std::string_view bytes) {
  if (codePage == kUtf8) return Utf8OrReplacement(bytes);
  if (codePage == kOemUs) return ByTable(bytes, kOem437High.data(), 0x80);
  if (codePage != kWindowsLatin) {
    TConverter converter(codePage);
    if (converter.Open()) return converter.Convert(bytes);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return WideToAnsi(FromCp1252(p, bytes.size()));
}
