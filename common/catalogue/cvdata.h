// CVDATA: the reader of the system's tagged database files. A file is the
// magic "CORVELIN", a title, CR LF Ctrl-Z, a flags byte and a 32-bit value,
// then a body of items: each begins with a tag byte (element type in the low
// 6 bits, class in the high 2) that says what its elements are and how they
// are counted. Named entries can be found by name and skipped unread.
//
// One file is read at a time through its 2048-byte block: the current reader.
// Nothing here shows a message box or ends the process: a malformed item
// raises EInvalidVXF and reading past the end or a read error raises
// EDbReadError; both carry the one line that names the file and the fault,
// for the caller to report.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fileapi.h"

inline constexpr size_t kDbBlockSize = 2048;
inline constexpr size_t kDbMinFileSize = 16;
inline constexpr char kDbMagic[] = "CORVELIN";
// The quiet marker: suppresses the line about a file that is not a database file.
inline constexpr std::string_view kDbQuiet = "\xFF";
inline constexpr int32_t kDbStatusNoName = 1;
inline constexpr int32_t kDbStatusNotDatabase = -2;
// The name is not a regular file (a FIFO, a device), or is a folder: refused
// before anything is read.
inline constexpr int32_t kDbStatusNotRegular = -3;
inline constexpr int32_t kDbStatusFolder = -4;
inline constexpr int kDbModeClosed = 0;
inline constexpr int kDbModeRead = 3;
inline constexpr size_t kDbMaxNameLength = 31;
// Items nest inside items; deeper than this the file is refused rather than
// the stack spent.
inline constexpr int kDbMaxNesting = 200;

// Element types (tag = type + 64 x class).
enum : int {
  dtNothing = 1,
  dtByte = 2,
  dtChar = 3,
  dtWord = 4,
  dtReal = 5,
  dtVarInt = 6,
  dtVarInt2 = 7,
  dtSet = 8,
  dtString = 9,
  dtString2 = 10,
  dtStringInt = 11,
  dtNamed = 12,
  dtWords = 13,
  dtBytes = 14,
  dtTagged = 15,
};
// Classes: how many elements follow the tag.
enum : int { dcOne = 0, dcCounted = 1, dcChunked = 2, dcListed = 3 };

// The byte substitution of scrambled bodies; its own inverse.
extern const std::array<uint8_t, 256> kDbScramble;

// A malformed item: the text is "FILE at byte N: MESSAGE".
class EInvalidVXF : public std::runtime_error {
 public:
  EInvalidVXF(const std::string& line, std::string message)
      : std::runtime_error(line), message_(std::move(message)) {}
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};
// Reading past the end or a read error: "reading file FILE: Unexpected EOF at byte N".
class EDbReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DbFileRecord {
  std::unique_ptr<uint8_t[]> block;  // kDbBlockSize bytes
  // The block state: the 1-based index of the next byte, the valid bytes and
  // the file position of the block's first byte.
  int32_t index = 1;
  int32_t valid = 0;
  int64_t blockStart = 0;
  uint32_t headerValue = 0;
  int64_t flagsPosition = 0;
  DbFileRecord* previous = nullptr;  // the reader current before this one
  std::string fileName;              // empty: not open
  bool scrambled = false;
  uint32_t scrambleKey = 0;
  int mode = kDbModeClosed;
  SysHandle file = kNoHandle;
  int64_t fileSize = 0;

  DbFileRecord() = default;
  DbFileRecord(const DbFileRecord&) = delete;
  DbFileRecord& operator=(const DbFileRecord&) = delete;
  ~DbFileRecord();
};

struct ElementIterator {
  int64_t start = 0;
  int64_t index = -1;
  int64_t last = 0;
  int type = 0;
  int cls = 0;
  bool done = false;
};

// The current reader (none at start) and the status of the last open: 0,
// the system error number, kDbStatusNoName or kDbStatusNotDatabase.
extern DbFileRecord* DbCurrentReader;
extern int32_t DbStatus;

// A record for the name opened with OpenDbFile; none when that fails.
std::unique_ptr<DbFileRecord> OpenDbFileByName(std::string_view name, std::string_view quiet);
// Opens record.fileName for reading; on success the record is the current reader.
void OpenDbFile(DbFileRecord& record, std::string_view quiet);
// Closes the file; a current reader stops being current.
void CloseDbFile(DbFileRecord& record);
// Makes record (or none) the current reader.
void SelectReader(DbFileRecord* record);

int64_t ReaderPosition();
// Outside the file is "Number out of range".
void SeekReader(int64_t position);

uint8_t DbReadByte();
uint16_t DbReadWord();
uint32_t DbReadLongWord();
int32_t ReadVarInt();
// A variable-length integer in -32768..32767.
int32_t ReadSmallVarInt();
double ReadPackedReal();
std::string DbReadShortString(size_t maxLength = 255);
// The stored bytes into buffer (its rest zero-filled); bits = 8 x stored length.
void ReadSetBytes(uint8_t* buffer, size_t size, int32_t& bits);
void DbReadBlock(void* buffer, size_t n);
void ReadItemTag(int& type, int& cls);
void ReadNameAndSize(std::string& name, int32_t& size);
void ReadNamedItemHead(std::string& name, int32_t& size, int& type, int& cls);

// Reads a tag; on a mismatch steps back over it and answers false.
bool TryItemTag(int type, int cls);
// TryItemTag, else "expected item type " and the tag value.
void ExpectItemTag(int type, int cls);
// False (the 0 consumed) at a list's end marker; otherwise the byte stays unread.
bool MoreEntries();
void BeginElements(ElementIterator& it, int type, int cls);
void NextElement(ElementIterator& it, bool& more);
void SkipItem(int type);
void SkipElements(int type, int cls, int32_t size);
// Finds a named entry of the current level: true with the reader before its
// tag, or false with the level's end marker consumed.
bool FindSection(std::string_view name);
// FindSection, else NAME + " not found".
void RequireSection(std::string_view name);

[[noreturn]] void RaiseFormatError(std::string_view message);
// action: "reading"; code 0 is the end of the file.
[[noreturn]] void FatalIoError(const DbFileRecord& record, std::string_view action, int32_t code);
