// TFileSource: the buffered byte stream over a file handle that the engine
// reads its source through, with a table of virtual operations so that
// descendants can replace the transport (a text in memory, a document read
// through the host). The base routines call one another through the virtual
// operations wherever a descendant may step in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/files/filehandles.h"

inline constexpr uint16_t kFileBufferSize = 2048;
// readIndex of a failed object: its error has been reported once already.
inline constexpr int32_t kReadFailed = 32767;
// The largest block one write call hands the handle layer.
inline constexpr int32_t kWriteChunk = 65280;
// GotoByte moves within the buffer only for distances strictly inside this.
inline constexpr int32_t kNearSeek = 16000;

class TFileSource {
 public:
  // Init: closed (mode 4), with a buffer of kFileBufferSize bytes.
  TFileSource();
  // Done: Close when open, then the buffer is freed. A descendant whose Close
  // must run at the end calls Close in its own destructor (the base
  // destructor can only reach the base Close).
  virtual ~TFileSource();

  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  // Fields, in their documented order.
  uint8_t* buffer = nullptr;  // bufSize bytes; the base owns the one it allocates
  int32_t pending = 0;        // bytes at the buffer's start waiting to be written
  int32_t readIndex = 1;      // from 1; kReadFailed marks a failed object
  uint16_t bufSize = 0;
  uint16_t valid = 0;            // bytes of data in the buffer
  int32_t position = 0;          // absolute position of the next byte to read
  int32_t limit = 0;             // data end set by SetLimit (0 none); while writing, bytes written
  TFileSource* inner = nullptr;  // transport through another object instead of the handle
  int32_t error = 0;             // last error code (a FileErrorCode value)
  FileHandle handle = kNoHandle;
  uint8_t mode = kModeClosed;
  bool backup = false;   // swap in the ".TMP" file on Close, keeping a backup
  std::string fileName;  // joined folder and name, at most 255 bytes

  // Virtual operations, in the order of their slots.
  virtual bool Close();
  virtual void ShowError(const std::string& text);
  virtual void ReportError();
  virtual int32_t Size();
  virtual void SetLimit(int32_t p);
  virtual bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got);
  virtual bool WriteBuf(const uint8_t* data, int32_t count);
  virtual bool Eof();
  virtual uint8_t ReadByte();
  virtual uint16_t ReadBlock(uint8_t* data, uint16_t count);
  virtual void UnreadByte();
  virtual void WriteByte(uint8_t b);
  virtual bool Open(std::string_view folder, std::string_view name, uint8_t openMode);
  virtual bool OpenRead(std::string_view folder, std::string_view name);
  virtual bool OpenWrite(std::string_view folder, std::string_view name);
  // OpenRead for a control file that a document plug-in or the editor
  // compiles: a file read as data, so only a regular file within the data
  // limit opens, and a FIFO or a device in its place is refused at once.
  bool OpenData(std::string_view folder, std::string_view name);
  // Why the last open failed: the data-file rule's text for what OpenData
  // refused ("NAME: Not a regular file"), else the file layer's for error.
  std::string OpenFailureText() const;
  bool Refused() const { return refusal_ != 0; }
  virtual bool GotoByte(int32_t target);
  virtual bool GotoByteForWrite(int32_t target);

  // Non-virtual routines.
  void ClearState(uint8_t newMode);
  bool FillBuffer();
  bool FlushWrite();
  void WriteBlock(const uint8_t* data, int32_t count);
  void ApplyLimit(int32_t p);

 protected:
  // For descendants that serve their own memory: bufferSize 0 allocates nothing.
  explicit TFileSource(uint16_t bufferSize);

 private:
  bool SafeSave();

  std::unique_ptr<uint8_t[]> ownBuffer_;
  bool nameCut_ = false;  // the joined path was longer than fileName can hold
  int refusal_ = 0;       // errno of OpenData's refusal, 0 when it refused nothing
};

// A TFileSource that can go back to any byte it has read, also where its
// handle cannot be positioned (a pipe, a FIFO, a terminal): from such a
// handle it keeps every byte it reads and serves them again after GotoByte
// back. A control file read from a pipe is then echoed with a compile error
// like one read from a disk. Over a handle that can be positioned it is the
// base object and keeps nothing.
class TRereadSource : public TFileSource {
 public:
  bool Open(std::string_view folder, std::string_view name, uint8_t openMode) override;
  bool ReadBuf(uint8_t* data, uint16_t count, uint16_t& got) override;
  bool GotoByte(int32_t target) override;

 private:
  bool keeping_ = false;  // the handle cannot be positioned: kept_ serves going back
  std::string kept_;      // every byte read from the handle since Open
  size_t next_ = 0;       // the offset in kept_ of the next byte ReadBuf delivers
};

// Where the base ShowError puts its text. The default writes
// "Corvelin: TEXT" to standard error (no dialogs here); a program with
// message boxes points it at one.
using TShowErrorProc = void (*)(const std::string& text);
extern TShowErrorProc FileSourceErrorSink;
void DefaultFileSourceErrorSink(const std::string& text);
