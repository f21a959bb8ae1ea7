#include "engine/builtins/numbertext.h"

#include "common/text/lexical.h"
#include "engine/generalformat.h"

#include <array>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <vector>

namespace {

// A positive decimal number 0.digits x 10^point: `point` digits stand before
// the decimal point (negative: zeros after it). Empty digits mean zero.
struct TDecimal {
  std::string digits;
  int point = 0;
};

// Shortest digits that read back as `value` (finite, taken as positive).
// Rounding these rather than the exact binary value makes 2.675 show as
// 2.68 with two decimals, as a reader of the script expects.
TDecimal ShortestDecimal(double value) {
  TDecimal d;
  value = std::fabs(value);
  if (value == 0) return d;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits += c;
  int exp10 = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  d.point = exp10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` digits, rounding the rest half away from zero.
void RoundDigits(TDecimal& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

char DigitAt(const TDecimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
}

std::string SpecialText(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

struct TSection {
  std::string_view text;
  int intPlaces = 0;      // placeholders before the decimal point
  int intRequired = 0;    // of them, from the first "0" on
  int fracPlaces = 0;     // placeholders after the decimal point
  int fracRequired = 0;   // up to and including the last "0" there
  bool hasPoint = false;
  bool thousands = false;
  bool scientific = false;
};

bool IsExponentAt(std::string_view s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

TSection ParseSection(std::string_view s) {
  TSection sec;
  sec.text = s;
  bool seenZero = false;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (IsExponentAt(s, i)) {
      sec.scientific = true;
      break;
    } else if (c == '.') {
      sec.hasPoint = true;
    } else if (c == ',') {
      if (!sec.hasPoint) sec.thousands = true;
    } else if (c == '0' || c == '#') {
      if (sec.hasPoint) {
        ++sec.fracPlaces;
        if (c == '0') sec.fracRequired = sec.fracPlaces;
      } else {
        ++sec.intPlaces;
        if (c == '0') seenZero = true;
        if (seenZero) ++sec.intRequired;
      }
    }
  }
  return sec;
}

std::vector<std::string_view> SplitSections(std::string_view pattern) {
  std::vector<std::string_view> out;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(pattern.substr(start));
  return out;
}

// Lays the integer digits, fraction and exponent into the section's text.
std::string Emit(const TSection& sec, const std::string& intDigits, const std::string& frac,
                 int exponent, bool negativeExponent) {
  std::string out;
  const std::string sep = DecimalSeparator();
  const std::string thou = ThousandSeparator();
  const int n = static_cast<int>(intDigits.size());
  int place = 0, fracPlace = 0;
  bool afterPoint = false;
  auto emitDigit = [&](int j) {
    out += intDigits[j];
    if (sec.thousands && j != n - 1 && (n - 1 - j) % 3 == 0) out += thou;
  };
  auto emitAllInt = [&] {
    for (int j = 0; j < n; ++j) emitDigit(j);
  };
  std::string_view s = sec.text;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (sec.scientific && IsExponentAt(s, i)) {
      out += c;
      if (negativeExponent)
        out += '-';
      else if (s[i + 1] == '+')
        out += '+';
      ++i;
      int width = 0;
      while (i + 1 < s.size() && s[i + 1] == '0') ++width, ++i;
      std::string e = std::to_string(exponent);
      if (static_cast<int>(e.size()) < width) out.append(width - e.size(), '0');
      out += e;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      if (sec.intPlaces == 0) emitAllInt();
      if (!frac.empty()) out += sep;
    } else if (c == ',') {
      // grouping is a property of the whole integer part
    } else if ((c == '0' || c == '#') && !afterPoint) {
      int slot = place++ - (sec.intPlaces - n);  // right-aligned digit index
      if (place == 1 && n > sec.intPlaces) {
        for (int j = 0; j <= n - sec.intPlaces; ++j) emitDigit(j);
      } else if (slot >= 0) {
        emitDigit(slot);
      }
    } else if (c == '0' || c == '#') {
      if (fracPlace < static_cast<int>(frac.size())) out += frac[fracPlace];
      ++fracPlace;
    } else {
      out += c;
    }
  }
  if (sec.intPlaces == 0 && !afterPoint) emitAllInt();
  return out;
}

std::string FormatSection(const TSection& sec, double value, bool withSign) {
  std::string intDigits, frac;
  int exponent = 0;
  bool negExp = false;
  if (sec.scientific) {
    int ip = sec.intPlaces > 0 ? sec.intPlaces : 1;
    TDecimal d = ShortestDecimal(value);
    RoundDigits(d, ip + sec.fracPlaces);
    if (!d.digits.empty()) exponent = d.point - ip;
    if (d.digits.empty())
      intDigits.assign(std::max(sec.intRequired, 1), '0');
    else
      for (int i = 0; i < ip; ++i) intDigits += DigitAt(d, i);
    for (int i = 0; i < sec.fracPlaces; ++i) frac += DigitAt(d, ip + i);
    negExp = exponent < 0;
    exponent = std::abs(exponent);
  } else {
    TDecimal d = ShortestDecimal(value);
    RoundDigits(d, d.point + sec.fracPlaces);
    for (int i = 0; i < d.point; ++i) intDigits += DigitAt(d, i);
    for (int i = 0; i < sec.fracPlaces; ++i) frac += DigitAt(d, d.point + i);
    if (static_cast<int>(intDigits.size()) < sec.intRequired)
      intDigits.insert(0, sec.intRequired - intDigits.size(), '0');
  }
  while (static_cast<int>(frac.size()) > sec.fracRequired && frac.back() == '0') frac.pop_back();
  bool zero = intDigits.find_first_not_of('0') == std::string::npos &&
              frac.find_first_not_of('0') == std::string::npos;
  std::string out = Emit(sec, intDigits, frac, exponent, negExp);
  return withSign && !zero ? "-" + out : out;
}

}  // namespace

std::string ThousandSeparator() {
  const lconv* lc = std::localeconv();
  return lc && lc->thousands_sep && *lc->thousands_sep ? lc->thousands_sep : ",";
}

std::string FormatFloat(std::string_view pattern, double value) {
  if (!std::isfinite(value)) return SpecialText(value);
  auto sections = SplitSections(pattern);
  std::string_view chosen = sections[0];
  bool withSign = value < 0;
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) {
    chosen = sections[1];
    withSign = false;
  } else if (value == 0 && sections.size() >= 3 && !sections[2].empty()) {
    chosen = sections[2];
  }
  if (chosen.empty()) return NumberText(value);
  TSection sec = ParseSection(chosen);
  // Fixed notation of such numbers would only show invented digits.
  if (!sec.scientific && std::fabs(value) >= 1e18) return NumberText(value);
  return FormatSection(sec, value, withSign);
}

std::optional<int32_t> TextToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const std::string_view number = s.substr(i);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    // Any 32-bit pattern (leading zeros may make more than eight digits);
    // the sign negates it in 32 bits.
    const std::optional<uint64_t> v = ParseDigits(s.substr(i + 1), 16, UINT32_MAX);
    if (!v) return std::nullopt;
    const uint32_t u = static_cast<uint32_t>(*v);
    return static_cast<int32_t>(negative ? 0u - u : u);
  }
  const std::optional<int64_t> v = ParseInteger(number, TSigns::kPlusOrMinus, INT32_MIN, INT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

std::optional<double> TextToFloat(std::string_view s) {
  s = TrimBlanks(s);
  const std::string sep = DecimalSeparator();
  std::string plain;  // the number with "." as its point
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int mantissaDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++mantissaDigits;
  if (s.substr(i, sep.size()) == sep) {
    plain += '.';
    i += sep.size();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++mantissaDigits;
  }
  if (mantissaDigits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    int expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') plain += s[i++], ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // Below the range of a double the nearest is 0 or a subnormal; beyond it
  // there is none, and the caller's default stands.
  const double v = DecimalToDouble(plain);
  if (std::isinf(v)) return std::nullopt;
  return negative ? -v : v;
}

TDateTimeParts LocalNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec;
  p.weekDay = tm.tm_wday;
  p.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return p;
}

namespace {

// ORDER: month and day names are indexed from January and from Sunday.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// The short and long date and the long time the composite pattern letters stand for.
constexpr std::string_view kShortDate = "yyyy/mm/dd";
constexpr std::string_view kLongDate = "dddd, mmmm d, yyyy";
constexpr std::string_view kShortTime = "hh:nn";
constexpr std::string_view kLongTime = "hh:nn:ss";

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// The length of the run of one pattern letter at i, counted up to `most`:
// a letter takes at most so many of its run, and counting a long run again
// for each piece taken would make a long pattern quadratic.
size_t RunOf(std::string_view s, size_t i, size_t most) {
  const char c = AsciiLower(s[i]);
  size_t n = 0;
  while (n < most && i + n < s.size() && AsciiLower(s[i + n]) == c) ++n;
  return n;
}

// The longest run a pattern letter other than "y" takes at once (dddddd).
constexpr size_t kLongestLetterRun = 6;

// The text a date pattern makes, its length in UTF-16 units counted as it
// grows (the 8-bit text is UTF-8: a unit per character, two for one beyond
// the basic plane), so that a pattern that asks for more than a text may
// hold stops there instead of building it.
struct TDateText {
  std::string bytes;
  size_t units = 0;
  size_t limit = std::string::npos;

  bool Full() const { return units > limit; }
  void Add(std::string_view s) {
    if (Full()) return;
    bytes.append(s);
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      units += ((b & 0xC0) != 0x80 ? 1 : 0) + (b >= 0xF0 ? 1 : 0);
    }
  }
  void Add(char c) { Add(std::string_view(&c, 1)); }

  // The composite letters' texts, made once: within one pattern each is the
  // same every time, so a long run of "c" costs a copy each.
  enum TComposite { kShortDateText, kLongDateText, kShortTimeText, kLongTimeText, kComposites };
  std::optional<std::string> composite[kComposites];
};

void FormatInto(TDateText& out, std::string_view p, const TDateTimeParts& t, int depth);

void AddComposite(TDateText& out, TDateText::TComposite which, const TDateTimeParts& t) {
  static constexpr std::string_view kPatterns[] = {kShortDate, kLongDate, kShortTime, kLongTime};  // ORDER TComposite
  std::optional<std::string>& made = out.composite[which];
  if (!made) {
    TDateText text;
    FormatInto(text, kPatterns[which], t, 1);
    made = std::move(text.bytes);
  }
  out.Add(*made);
}

// Whether the pattern has an am/pm marker, which switches the hours to 12.
bool HasAmPm(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i)
    if (StartsWithNoCase(p.substr(i), "am/pm") || StartsWithNoCase(p.substr(i), "a/p") ||
        StartsWithNoCase(p.substr(i), "ampm"))
      return true;
  return false;
}

void FormatInto(TDateText& out, std::string_view p, const TDateTimeParts& t, int depth) {
  bool twelve = HasAmPm(p);
  bool lastWasHour = false;
  for (size_t i = 0; i < p.size() && !out.Full();) {
    char c = AsciiLower(p[i]);
    if (p[i] == '\'' || p[i] == '"') {
      size_t end = p.find(p[i], i + 1);
      if (end == std::string_view::npos) end = p.size();
      out.Add(p.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (StartsWithNoCase(p.substr(i), "am/pm")) {
      out.Add(t.hour < 12 ? "am" : "pm");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(p.substr(i), "a/p")) {
      out.Add(t.hour < 12 ? "a" : "p");
      i += 3;
      continue;
    }
    if (StartsWithNoCase(p.substr(i), "ampm")) {
      out.Add(t.hour < 12 ? "AM" : "PM");
      i += 4;
      continue;
    }
    // "y" takes its whole run; every other letter at most kLongestLetterRun.
    size_t n = RunOf(p, i, c == 'y' ? std::string_view::npos : kLongestLetterRun);
    bool hour = false;
    switch (c) {
      case 'y':
        out.Add(n <= 2 ? Pad(t.year % 100, 2) : Pad(t.year, 4));
        break;
      case 'm':
        if (lastWasHour) {
          out.Add(n == 1 ? std::to_string(t.minute) : Pad(t.minute, 2));
          n = std::min<size_t>(n, 2);
        } else if (n == 1) {
          out.Add(std::to_string(t.month));
        } else if (n == 2) {
          out.Add(Pad(t.month, 2));
        } else if (n == 3) {
          out.Add(std::string_view(kMonthNames[t.month - 1]).substr(0, 3));
        } else {
          out.Add(kMonthNames[t.month - 1]);
          n = 4;
        }
        break;
      case 'd':
        if (n == 1) out.Add(std::to_string(t.day));
        else if (n == 2) out.Add(Pad(t.day, 2));
        else if (n == 3) out.Add(std::string_view(kDayNames[t.weekDay]).substr(0, 3));
        else if (n == 4) out.Add(kDayNames[t.weekDay]);
        else if (depth == 0) AddComposite(out, n == 5 ? TDateText::kShortDateText : TDateText::kLongDateText, t);
        n = std::min<size_t>(n, 6);
        break;
      case 'h': {
        int h = t.hour;
        if (twelve) h = h % 12 == 0 ? 12 : h % 12;
        out.Add(n == 1 ? std::to_string(h) : Pad(h, 2));
        n = std::min<size_t>(n, 2);
        hour = true;
        break;
      }
      case 'n':
        out.Add(n == 1 ? std::to_string(t.minute) : Pad(t.minute, 2));
        n = std::min<size_t>(n, 2);
        break;
      case 's':
        out.Add(n == 1 ? std::to_string(t.second) : Pad(t.second, 2));
        n = std::min<size_t>(n, 2);
        break;
      case 'z':
        out.Add(n >= 3 ? Pad(t.millisecond, 3) : std::to_string(t.millisecond));
        n = n >= 3 ? 3 : 1;
        break;
      case 'c':
        if (depth == 0) {
          AddComposite(out, TDateText::kShortDateText, t);
          out.Add(' ');
          AddComposite(out, TDateText::kLongTimeText, t);
        }
        n = 1;
        break;
      case 't':
        if (depth == 0) AddComposite(out, n >= 2 ? TDateText::kLongTimeText : TDateText::kShortTimeText, t);
        n = std::min<size_t>(n, 2);
        break;
      default:
        // separators between pattern letters keep "m" after "h" a minute
        out.Add(p[i]);
        i += 1;
        continue;
    }
    lastWasHour = hour;
    i += n;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& when) {
  std::string out;
  FormatDateTime(pattern, when, std::string::npos, out);
  return out;
}

bool FormatDateTime(std::string_view pattern, const TDateTimeParts& when, size_t maxUnits,
                    std::string& out) {
  TDateText text;
  text.limit = maxUnits;
  FormatInto(text, pattern.empty() ? std::string_view("c") : pattern, when, 0);
  out = std::move(text.bytes);
  return !text.Full();
}
