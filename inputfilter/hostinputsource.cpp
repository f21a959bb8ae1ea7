#include "inputfilter/hostinputsource.h"

#include <algorithm>

#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "common/host/textchannel.h"
#include "platform/codepage.h"

bool FilterTrace = true;

void WriteTraceLine(const std::string& line) {
  if (FilterTrace) WriteStandardLine(line);
}

namespace {

constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
// CR + LF: the value two line-end bytes of a pair add up to.
constexpr int kLineEndPair = kCR + kLF;

}  // namespace

THostInputSource::THostInputSource(HostRecord* host, TCB* block)
    : hostRecord(host), controlBlock(block) {
  ClearState(kModeRead);
}

int32_t THostInputSource::Size() {
  return -1;
}

void THostInputSource::SetLimit(int32_t p) {
  ApplyLimit(p);
}

bool THostInputSource::ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) {
  WriteTraceLine("READBUF " + std::to_string(position));
  got = 0;
  HostCallbacks* table = hostRecord ? hostRecord->Callbacks : nullptr;
  if (table && table->HostReadInput && count > 0) {
    // The host's count is its word only up to what was asked for: more would
    // claim bytes beyond the buffer.
    got = std::min(table->HostReadInput(hostRecord, data, position, count), count);
  }
  WriteTraceLine("READBUFx " + std::to_string(position));
  return got != 0;
}

bool THostInputSource::GotoByte(int32_t target) {
  position = target;
  WriteTraceLine("GOTOBYTE " + std::to_string(position));
  FlushWrite();
  return true;
}

std::string ReadLine(TFileSource& source) {
  std::string line;
  uint8_t last = 0;
  bool endedAtBreak = false;
  // The end test comes before each byte, so the last byte of data without a
  // line end after it is kept.
  while (line.size() < kMaxShortString && !source.Eof()) {
    last = source.ReadByte();
    if (last == kLF || last == kCR) {
      endedAtBreak = true;
      break;
    }
    line += static_cast<char>(last);
  }
  // CR LF and LF CR are one line end; the byte after any other end is the
  // next line's.
  if (endedAtBreak && !source.Eof()) {
    const uint8_t next = source.ReadByte();
    if (last + next != kLineEndPair) source.UnreadByte();
  }
  return line;
}
