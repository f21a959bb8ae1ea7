// A script text held in memory, read through the file object's buffering.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common/files/filesource.h"

class TStringSource : public TFileSource {
 public:
  explicit TStringSource(std::string text) : text_(std::move(text)) {}

  bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) override {
    // Reads up to count bytes from the current offset; at the end n is 0, so got is 0 and the call
    // still reports success.
    const size_t n = std::min<size_t>(count, text_.size() - offset_);
    std::memcpy(data, text_.data() + offset_, n);
    offset_ += n;
    got = static_cast<uint16_t>(n);
    error = 0;
    return true;
  }
  int32_t Size() override { return static_cast<int32_t>(text_.size()); }

 private:
  std::string text_;
  // Bytes already handed out; it only grows, never past text_.size().
  size_t offset_ = 0;
};
