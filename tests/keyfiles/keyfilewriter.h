// A writer of keyed paged files for the tests only: pages in levels, each a
// sorted run of entries, chained both ways.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/keyfiles/keyfiles.h"

inline int32_t StoredPage(int32_t index) { return index - kKeyPageBias; }

inline std::string Le32Text(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

class TKeyFileWriter {
 public:
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  explicit TKeyFileWriter(int32_t pageSize) : pageSize_(pageSize) {}

  // A page at the next index; its links are set by Chain.
  int32_t AddPage(int level, const TEntries& entries) {
    std::string page(static_cast<size_t>(pageSize_), '\0');
    std::string body;
    int32_t last = 0;
    for (const auto& [key, value] : entries) {
      last = static_cast<int32_t>(body.size());
      const int32_t length = static_cast<int32_t>(3 + key.size() + value.size());
      body += static_cast<char>(length & 0xFF);
      body += static_cast<char>(length >> 8);
      body += static_cast<char>(key.size());
      body += key + value;
    }
    if (body.size() > static_cast<size_t>(pageSize_ - kKeyPageHead)) throw std::length_error("entries overflow the page");
    const int32_t index = static_cast<int32_t>(pages_.size());
    Put16(page, 0, kKeyPageMagic);
    Put16(page, 2, static_cast<uint16_t>(last));
    page.replace(4, 4, Le32Text(kNoKeyPage));
    page.replace(8, 4, Le32Text(kNoKeyPage));
    page.replace(12, 4, Le32Text(StoredPage(index)));
    page[16] = static_cast<char>(entries.empty() ? 0 : level);
    page.replace(kKeyPageHead, body.size(), body);
    pages_.push_back(page);
    return index;
  }
  // Raw bytes as a page (extent data).
  int32_t AddRawPage(const std::string& bytes) {
    pages_.push_back(bytes + std::string(static_cast<size_t>(pageSize_) - bytes.size(), '\0'));
    return static_cast<int32_t>(pages_.size()) - 1;
  }
  // Links the pages of one level in this order.
  void Chain(const std::vector<int32_t>& indices) {
    for (size_t i = 0; i < indices.size(); ++i) {
      std::string& p = pages_[static_cast<size_t>(indices[i])];
      p.replace(4, 4, Le32Text(i == 0 ? kNoKeyPage : StoredPage(indices[i - 1])));
      p.replace(8, 4, Le32Text(i + 1 == indices.size() ? kNoKeyPage : StoredPage(indices[i + 1])));
    }
  }
  std::string& Page(int32_t index) { return pages_[static_cast<size_t>(index)]; }
  std::string Bytes() const {
    std::string all;
    for (const std::string& p : pages_) all += p;
    return all;
  }
  static void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  }

 private:
  int32_t pageSize_;
  std::vector<std::string> pages_;
};

// Values of a format-3 file: inline, or in extents with an inline tail.
inline std::string InlineValue(const std::string& v) { return std::string(1, '\0') + v; }
inline std::string ExtentValue(int32_t total, const std::vector<std::pair<uint8_t, int32_t>>& extents,
                               const std::string& tail) {
  std::string s(1, static_cast<char>(extents.size()));
  s += Le32Text(total);
  for (const auto& [pages, index] : extents) s += static_cast<char>(pages) + Le32Text(StoredPage(index));
  return s + tail;
}
