#include "sqlrequest.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, TSqlCommand>, 11> kCodes{{
    {"$12345678", TSqlCommand::kOpen},
    {"$fff0ffff", TSqlCommand::kTable},
    {"$f0f0f0ff", TSqlCommand::kNext},
    {"$fff0f1ff", TSqlCommand::kExec},
    {"$7ff0f1ff", TSqlCommand::kTableExists},
    {"$f0f0faaf", TSqlCommand::kNames},
    {"$f0b0faaf", TSqlCommand::kTypes},
    {"$aaa001ff", TSqlCommand::kCount},
    {"$aaa0f1ab", TSqlCommand::kFree},
    {"$c0b0facf", TSqlCommand::kBlob},
    {"$ded0f1ab", TSqlCommand::kPath},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class TCursor {
 public:
  explicit TCursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  std::string_view Rest() const { return text_.substr(pos_); }

  // "$" and exactly `digits` hexadecimal digits.
  bool Fixed(int digits, uint64_t& value) {
    if (pos_ + 1 + static_cast<size_t>(digits) > text_.size() || text_[pos_] != '$') return false;
    value = 0;
    for (int i = 1; i <= digits; ++i) {
      const int d = HexDigit(text_[pos_ + static_cast<size_t>(i)]);
      if (d < 0) return false;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    pos_ += 1 + static_cast<size_t>(digits);
    return true;
  }
  // "$" and at least `minDigits` hexadecimal digits up to the next
  // non-digit (the next field begins with "$"); at most 16.
  bool Greedy(int minDigits, uint64_t& value) {
    if (pos_ >= text_.size() || text_[pos_] != '$') return false;
    size_t i = pos_ + 1;
    value = 0;
    while (i < text_.size() && HexDigit(text_[i]) >= 0) {
      if (i - pos_ > 16) return false;
      value = (value << 4) | static_cast<uint64_t>(HexDigit(text_[i]));
      ++i;
    }
    if (i - pos_ - 1 < static_cast<size_t>(minDigits)) return false;
    pos_ = i;
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (n > text_.size() - pos_) return false;
    out.assign(text_.substr(pos_, n));
    pos_ += n;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// UTF-16 units of UTF-8 text (a byte that leads nothing counts as one).
uint64_t Utf16Length(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

bool ReadList(TCursor& c, std::vector<TSqlElement>& elements) {
  uint64_t count = 0;
  if (!c.Greedy(4, count)) return false;
  // Each element takes at least 10 characters (an empty text): no count can
  // outrun the text.
  if (count > c.Rest().size() / 10) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t tag = 0, length = 0;
    if (!c.Fixed(4, tag) || tag < 1 || tag > 3 || !c.Fixed(4, length)) return false;
    TSqlElement e;
    e.kind = static_cast<TSqlElement::Kind>(tag);
    if (!c.Bytes(static_cast<size_t>(length), e.data)) return false;
    elements.push_back(std::move(e));
  }
  return true;
}

}  // namespace

TSqlCommand SqlCommandOf(std::string_view text) {
  const std::string_view code = text.substr(0, 9);
  for (const auto& [c, command] : kCodes) {
    if (c == code) return command;
  }
  return TSqlCommand::kUnknown;
}

bool ReadSqlRequest(std::string_view text, TSqlRequest& request) {
  request = TSqlRequest();
  request.command = SqlCommandOf(text);
  if (request.command == TSqlCommand::kUnknown) return false;
  TCursor c(text.substr(9));
  uint64_t value = 0;
  switch (request.command) {
    case TSqlCommand::kPath:
      return c.AtEnd();
    case TSqlCommand::kOpen: {
      // The length counts UTF-16 characters of a text sent as UTF-8, in at
      // least 4 digits: the width is the one whose count fits the text after
      // it (a name may itself begin with hexadecimal letters).
      const std::string_view rest = c.Rest();
      for (int digits = 4; digits <= 8; ++digits) {
        TCursor t(rest);
        if (t.Fixed(digits, value) && Utf16Length(t.Rest()) == value) {
          request.name.assign(t.Rest());
          return true;
        }
      }
      return false;
    }
    default:
      break;
  }
  if (!c.Greedy(8, value)) return false;
  request.handle = static_cast<int64_t>(value);
  switch (request.command) {
    case TSqlCommand::kTable:
    case TSqlCommand::kExec:
      if (!ReadList(c, request.elements)) return false;
      break;
    case TSqlCommand::kTableExists:
      if (!ReadList(c, request.elements) || request.elements.size() != 1) return false;
      break;
    case TSqlCommand::kBlob:
      if (!ReadList(c, request.elements) || request.elements.size() != 3) return false;
      break;
    default:
      break;
  }
  return c.AtEnd();
}
