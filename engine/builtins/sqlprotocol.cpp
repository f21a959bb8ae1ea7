/*
 * Builds request fields for the SQL service's text protocol and reads its replies. A request is
 * "$" hexadecimal numbers plus lists, each element a type tag, a length and its ANSI bytes.
 * TSqlReplyReader keeps one cursor over the reply, so its readers must be called in the order the
 * service writes the fields. Reads past the end yield empty pieces and defaults, never errors.
 */
#include "engine/builtins/sqlprotocol.h"

#include <charconv>
#include <optional>
#include <utility>

#include "engine/builtins/numbertext.h"
#include "engine/generalformat.h"
#include "platform/codepage.h"

namespace {

// The element type tags; Element reads them back as 1, 2 and 3.
constexpr std::string_view kTagBoolean = "$0001";
constexpr std::string_view kTagString = "$0002";
constexpr std::string_view kTagNumber = "$0003";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks, a sign, then "$" and hexadecimal digits or decimal digits, and
// nothing after them.
std::optional<int64_t> ReadInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  uint64_t value = 0;
  if (s[i] == '$') {
    ++i;
    // At most 16 hexadecimal digits fit 64 bits, so the shifts lose nothing; a bare "$" is no
    // number. Example: " -$1F" reads as -31.
    if (i >= s.size() || s.size() - i > 16) return std::nullopt;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return std::nullopt;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
  } else {
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      // Refuses a digit once value * 10 + 9 could pass the 64-bit range, so too long a decimal is
      // no number instead of wrapping.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    }
  }
  const auto v = static_cast<int64_t>(value);
  return negative ? -v : v;
}

// A NUMBER of a reply: the service writes it with "." as its point, in any
// locale; one of an older service, started in the user's locale, is read
// in that locale. -1 when it reads as neither.
double ReplyNumber(std::string_view data) {
  double v = 0;
  const char* end = data.data() + data.size();
  // from_chars takes neither "+" nor blanks, so such text goes to the locale reader. from_chars
  // must also use the whole field, so "1,5" falls through too.
  if (!data.empty() && data[0] != '+' && data[0] != ' ') {
    const auto r = std::from_chars(data.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end) return v;
  }
  const std::optional<double> local = TextToFloat(data);
  return local ? *local : -1;
}

}  // namespace

std::string SqlHexField(int64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto u = static_cast<uint64_t>(value);
  std::string hex;
  // Example: 255 with 4 digits gives "$00FF"; -1 gives "$FFFFFFFFFFFFFFFF".
  if (value < 0) digits = 16;
  do {
    hex.insert(hex.begin(), kHex[u & 15]);
    u >>= 4;
  } while (u != 0);
  if (static_cast<int>(hex.size()) < digits) hex.insert(0, static_cast<size_t>(digits) - hex.size(), '0');
  return "$" + hex;
}

std::string SqlHandleField(double handle) { return SqlHexField(RoundToInt64(handle), 8); }

void AppendSqlString(std::string& out, std::u16string_view text) {
  // The length counts bytes after conversion, not UTF-16 units, so it matches the data sent.
  const std::string bytes = WideToAnsi(text);
  out += kTagString;
  out += SqlHexField(static_cast<int64_t>(bytes.size()), 4);
  out += bytes;
}

void AppendSqlElement(std::string& out, const TValue& element) {
  switch (element.kind) {
    case vkBoolean:
      out += kTagBoolean;
      out += "$0001";
      out += element.Bool() ? '1' : '0';
      break;
    case vkNumber: {
      const std::string text = NumberText(element.number);
      out += kTagNumber;
      out += SqlHexField(static_cast<int64_t>(text.size()), 4);
      out += text;
      break;
    }
    default:
      // Strings, and whatever else a list may hold, go as their text.
      AppendSqlString(out, element.text.view());
      break;
  }
}

void AppendSqlList(std::string& out, const TValueArray* list) {
  // A null list goes as a count of "$0000" and no elements.
  const size_t n = list ? list->size() : 0;
  out += SqlHexField(static_cast<int64_t>(n), 4);
  for (size_t i = 0; i < n; ++i) AppendSqlElement(out, (*list)[i]);
}

std::string_view TSqlReplyReader::Take(size_t width) {
  // The cursor never passes the end, so past it every piece is empty and Field falls back to its
  // default.
  const size_t start = pos_ < reply_.size() ? pos_ : reply_.size();
  const std::string_view piece = reply_.substr(start, width);
  pos_ = start + piece.size();
  return piece;
}

int64_t TSqlReplyReader::Field(size_t width, int64_t otherwise) {
  return ReadInteger(Take(width)).value_or(otherwise);
}

int64_t TSqlReplyReader::Rest() { return ReadInteger(Take(std::string_view::npos)).value_or(0); }

int32_t TSqlReplyReader::Count() {
  const int64_t n = Field(5);
  // A negative or unreadable count gives 0, a huge one 2147483647.
  return n < 0 ? 0 : static_cast<int32_t>(n > 0x7fffffff ? 0x7fffffff : n);
}

void TSqlReplyReader::Element(TValue& element) {
  // An unreadable tag counts as a boolean and an unreadable length as 1; a negative length takes
  // no data.
  const int64_t tag = Field(5, 1);
  if (tag == 1) {
    Skip(5);
    element = TValue::Boolean(Take(5) == "0");
    return;
  }
  if (tag != 2 && tag != 3) return;
  int64_t length = Field(5, 1);
  if (length < 0) length = 0;
  const std::string_view data = Take(static_cast<size_t>(length));
  if (tag == 2) {
    element = TValue::String(TText(AnsiToWide(data)));
  } else {
    element = TValue::Number(ReplyNumber(data));
  }
}

void TSqlReplyReader::List(TValueArray& list) {
  const int32_t n = Count();
  // Existing elements stay until overwritten; an element of unknown type leaves its slot as it
  // was.
  list.resize(static_cast<size_t>(n), TValue::Boolean(false));
  for (TValue& e : list) Element(e);
}

std::string SqliteResultText(int64_t code) {
  // ORDER: SQLite's primary result codes, with its own words.
  static constexpr std::pair<int, std::string_view> kTexts[] = {
      {1, "SQL logic error"},
      {3, "access permission denied"},
      {5, "database is locked"},
      {7, "out of memory"},
      {8, "attempt to write a readonly database"},
      {9, "interrupted"},
      {10, "disk I/O error"},
      {11, "database disk image is malformed"},
      {13, "database or disk is full"},
      {14, "unable to open database file"},
      {15, "locking protocol"},
      {22, "large file support is disabled"},
      {23, "authorization denied"},
      {26, "file is not a database"},
  };
  // Linear search; a code not listed gives its number, as in "SQLite error 2".
  for (const auto& [c, text] : kTexts) {
    if (c == code) return std::string(text);
  }
  return "SQLite error " + std::to_string(code);
}

double SqlHandleValue(int64_t field) {
  // Only the low 32 bits count, unsigned: $FFFFFFFF gives 4294967295 rather than -1.
  if (field < 0) return static_cast<double>(field);
  return static_cast<double>(static_cast<uint32_t>(field));
}
