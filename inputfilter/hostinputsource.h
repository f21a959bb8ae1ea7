// THostInputSource: the input filter's source reader. The control file is the
// document the host has open, so its bytes come from the host's
// HostReadInput entry instead of a file handle; the rest of the buffered
// machinery (refills of kFileBufferSize bytes, ReadByte, Eof, UnreadByte) is
// the base's. ReadLine gives the filter the control file's first line.
#pragma once

#include <cstdint>
#include <string>

#include "common/files/filesource.h"
#include "engine/engine.h"

struct HostRecord;

// The filter's trace switch: on when the module is loaded, switched off by
// every open that passes the capability test. While it is on, the reader
// and the page cycle write their trace lines to the standard output.
extern bool FilterTrace;
void WriteTraceLine(const std::string& line);

class THostInputSource : public TFileSource {
 public:
  // Init, then ClearState with the read mode: the object counts as open for
  // reading without a handle or a name, and is never opened through Open.
  THostInputSource(HostRecord* host, TCB* block);

  HostRecord* hostRecord = nullptr;
  TCB* controlBlock = nullptr;
  PProgram program = nullptr;  // the compiled script; freed by the filter's close

  // The host keeps no size for its input.
  int32_t Size() override;
  // No seek to the limit: there is nothing to seek on.
  void SetLimit(int32_t p) override;
  // Asks the host for the bytes from `position` on; a zero count is the end
  // of the data, never an error.
  bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) override;
  // Only records the position: the next refill asks the host from there.
  bool GotoByte(int32_t target) override;
};

// One line at the reader's position, at most kMaxShortString bytes, without
// its line end; the reader is left at the next line. CR LF and LF CR end one
// line, any other CR or LF ends a line on its own.
std::string ReadLine(TFileSource& source);
