// The script's text files: one record per OPENFILE or CREATEFILE slot, the
// table of them that the control block keeps, and the CSV record reader.
// Text in files is 8-bit; a line ends at CR LF, LF or CR when read, a byte
// 0x1A ends the file, and lines are written followed by CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/controlblock.h"
#include "platform/fileapi.h"

// A struct, as the control block declares it; a record of the file table.
struct TTextFile {
 public:
  enum class TState : uint8_t { Closed, Reading, Writing };

  TTextFile() = default;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;
  ~TTextFile();

  // Binds the record to name (8-bit) and opens an existing file for reading.
  bool OpenRead(const std::string& name);
  // Creates or empties the file for writing; the empty name writes to the
  // script's standard output (ScriptOutput), line by line, so that its lines
  // keep their order with WRITE and WRITELN.
  bool Create(const std::string& name);

  // The next line without its line break; false with an empty line when the
  // file is at its end or not open for reading, or on a read error (then
  // errorCode() is not 0). A line longer than the engine's limit for text
  // (kMaxTextLength bytes) is the error kErrorNotEnoughMemory.
  bool ReadLine(std::string& line);
  // True when no character is left, the next byte is 0x1A, or the file is not
  // open for reading. A read error also ends the file.
  bool AtEof();
  // Appends text and CR LF; false on a write error.
  bool WriteLine(std::string_view text);
  // Writes what is buffered and closes; false on a write error. A closed
  // record stays as it is.
  bool Close();
  // True when the record writes to the file at name (not the console); a
  // link at name is the file it leads to when followLink.
  bool WritesTo(const std::string& name, bool followLink = false) const;
  // Writes out what is buffered for a file open for writing; false on a
  // write error.
  bool WriteOut();
  // The file has grown behind the record (LOG appended to it): its next
  // lines go after what is there now. False when it cannot be positioned.
  bool MoveToEnd();
  // The file written to was copied to name (moved to another file system):
  // the record writes on at the end of that copy. False when it cannot be
  // opened; the record is then closed.
  bool FollowTo(const std::string& name);

  TState state() const { return state_; }
  const std::string& name() const { return name_; }
  // Windows error number of the last failed operation (0 when none failed).
  uint32_t errorCode() const { return error_; }

 private:
  // Closes, then opens name in the new state (the empty name for writing is
  // the console).
  bool Bind(const std::string& name, TState state, SysAccess access, SysCreation creation);
  bool Fill();
  bool Flush();

  // Reads go through a large buffer: READCSV on big files must not be bound
  // by system calls.
  static constexpr size_t kBufferSize = 1 << 16;

  TState state_ = TState::Closed;
  std::string name_;
  SysHandle handle_ = kNoHandle;
  bool console_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0, end_ = 0;
  bool eofSeen_ = false;
  uint32_t error_ = 0;
};

// The control block's file table (TCB::files): a handle is a slot position
// from 0; a slot is free when its file is closed.
// The lowest-numbered free slot, or a new one at the end.
int32_t TakeFileSlot(TCB& block);
// The record of a handle (the number rounded), or nil outside the table.
TTextFile* FileOfHandle(TCB& block, double handle);
// Closes every open file of the block, so that what is buffered reaches the
// disk; false when a write failed. The slots stay.
bool CloseTextFiles(TCB& block);
// The block's files open for writing on the file at name (a link at name
// followed when followLink), each with what it buffers written out, so that
// what is done with the file by its name (a move, a copy, an append) finds
// every line written so far. Nil when all could be written out, else the
// first that could not; `writers` receives those found before it.
TTextFile* WriteOutWritersOf(TCB& block, const std::string& name, bool followLink,
                             std::vector<TTextFile*>& writers);

// The fields of one CSV record (8-bit). The strings past `count` keep their
// storage for the next record, so that reading a large file record by record
// does not allocate per field. Fields beyond the engine's limit for lists are
// only counted: such a record is refused whole.
struct TCsvRecord {
  std::vector<std::string> fields;
  size_t count = 0;
  std::string line, field;  // the reader's working buffers
  std::string_view overLimit;  // the limit a quoted field went beyond; empty when none

  void Add(std::string_view f) {
    if (count >= kMaxListLength) {
      ++count;
      return;
    }
    if (count == fields.size()) fields.emplace_back();
    fields[count++].assign(f);
  }
  std::string_view operator[](size_t i) const { return fields[i]; }
};

// One CSV record from the file: see the state machine in the implementation.
// An empty separator means ",". False on a read error; a quoted field beyond
// the reader's limits leaves `overLimit` saying which.
bool ReadCsvRecord(TTextFile& file, std::string_view separator, TCsvRecord& record);

// Every line break of the text (CR LF, CR, LF, U+2028) becomes CR LF
// (style 1, the only one the engine uses).
size_t CountLineBreaks(std::u16string_view text, uint8_t style = 1);
std::u16string ConvertLineBreaks(std::u16string_view text, uint8_t style = 1);
