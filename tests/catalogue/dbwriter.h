// Writers for the tests only: tagged database files (plain or scrambled)
// and message catalogues built on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/catalogue/cvdata.h"

// Builds a database file: header, then the body written through the calls.
class TDbWriter {
 public:
  explicit TDbWriter(std::string title = "test database") : title_(std::move(title)) {}

  size_t HeaderSize() const { return 8 + title_.size() + 3 + 1 + 4; }
  // The file position the next body byte will have.
  int64_t Position() const { return static_cast<int64_t>(HeaderSize() + body_.size()); }

  TDbWriter& Byte(uint8_t b) {
    body_.push_back(b);
    return *this;
  }
  TDbWriter& Bytes(std::string_view s) {
    body_.insert(body_.end(), s.begin(), s.end());
    return *this;
  }
  TDbWriter& Word(uint16_t w) { return Byte(w & 0xFF).Byte(w >> 8); }
  TDbWriter& Long(uint32_t v) { return Word(v & 0xFFFF).Word(static_cast<uint16_t>(v >> 16)); }
  // Negative numbers end with a 0 byte after their groups.
  TDbWriter& VarInt(int32_t v) {
    uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    if (v == 0) return Byte(0);
    while (true) {
      const uint8_t group = u & 0x7F;
      u >>= 7;
      if (u == 0 && v > 0) return Byte(group);
      Byte(static_cast<uint8_t>(group | 0x80));
      if (u == 0) return Byte(0);
    }
  }
  TDbWriter& Short(std::string_view s) {
    Byte(static_cast<uint8_t>(s.size()));
    return Bytes(s);
  }
  TDbWriter& Tag(int type, int cls) { return Byte(static_cast<uint8_t>(type + 64 * cls)); }
  // A named entry's head: name, size (0: none) and tag.
  TDbWriter& Entry(std::string_view name, int type, int cls, int32_t size = 0) {
    return Short(name).VarInt(size).Tag(type, cls);
  }
  TDbWriter& End() { return Byte(0); }
  TDbWriter& PackedReal(double value);
  // The file's bytes; a scrambled body passes through the substitution table.
  std::string File(bool scrambled = false, uint32_t value = 0) const;
  std::vector<uint8_t>& Body() { return body_; }

 private:
  std::string title_;
  std::vector<uint8_t> body_;
};

struct TCatalogueMessage {
  std::string key;
  std::vector<std::pair<int32_t, std::string>> translations;  // language code, text
};

struct TCatalogueSpec {
  std::vector<int32_t> codePages;  // empty: no CODEPAGES entry
  std::vector<int32_t> languages;
  bool withLanguages = true;
  bool withDictionary = true;
  std::vector<uint8_t> keyPositions;  // empty: none
  int buckets = 0;                    // 0: no bucket table
  std::vector<TCatalogueMessage> messages;
  bool scrambled = false;
};

// A .MSG file's bytes.
std::string BuildCatalogue(const TCatalogueSpec& spec);
