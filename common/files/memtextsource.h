// TMemTextSource: a TFileSource over a text already in memory, so a typed
// expression compiles through the same engine entry points as a control
// file. The whole text is the buffer and there is never a refill; the text
// stays the caller's and must not change or go away until the object does.
#pragma once

#include <cstdint>

#include "common/files/filesource.h"

class TMemTextSource : public TFileSource {
 public:
  // Init: closed, without a buffer of its own.
  TMemTextSource();
  // Done: the caller's text is forgotten, never freed, then the base closes.
  ~TMemTextSource() override;

  // Attaches the text (at most 65535 bytes: the length is 16-bit) and opens
  // the object for reading at its first byte.
  bool OpenMemory(const uint8_t* text, uint16_t length);

  bool Close() override;
  int32_t Size() override;
  // Nothing to refill from: delivers no byte.
  bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) override;
  bool Eof() override;
  // Positions inside the text only; any other position answers false.
  bool GotoByte(int32_t target) override;
  // The object is read-only: the position is only recorded.
  bool GotoByteForWrite(int32_t target) override;
};
