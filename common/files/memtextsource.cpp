/*
 * Serves a caller's text in memory through the file-source interface. OpenMemory makes the whole
 * text the buffer, reads run from readIndex up to valid, and ReadBuf delivers nothing, so the
 * buffer is never refilled.
 */
#include "common/files/memtextsource.h"

TMemTextSource::TMemTextSource() : TFileSource(0) { buffer = nullptr; }

TMemTextSource::~TMemTextSource() {
  Close();
  buffer = nullptr;
}

bool TMemTextSource::OpenMemory(const uint8_t* text, uint16_t length) {
  // Read through only: the base never writes into a buffer of an object in
  // read mode.
  buffer = const_cast<uint8_t*>(text);
  bufSize = length;
  valid = length;
  // readIndex counts from 1, so Eof (readIndex > valid) is true at once for an empty text: 1 > 0.
  readIndex = 1;
  position = 0;
  mode = kModeRead;
  error = 0;
  return true;
}

bool TMemTextSource::Close() {
  pending = 0;
  return TFileSource::Close();
}

int32_t TMemTextSource::Size() { return bufSize; }

bool TMemTextSource::ReadBuf(uint8_t*, uint16_t, uint16_t& got) {
  got = 0;
  return false;
}

bool TMemTextSource::Eof() { return readIndex > valid; }

bool TMemTextSource::GotoByte(int32_t target) {
  if (target < 0 || target >= bufSize) return false;
  position = target;
  readIndex = target + 1;
  valid = bufSize;
  return true;
}

bool TMemTextSource::GotoByteForWrite(int32_t target) {
  if (target < 0 || target >= bufSize) return false;
  pending = target;
  limit = target;
  return true;
}
