/*
 * Reads tagged database files. It checks the header, unscrambles the body when the header's flag
 * asks for that, and serves bytes, numbers, strings and nested items from a buffer of one block.
 * Every read acts on DbCurrentReader, chosen by SelectReader, so an open record must be selected
 * first or Current throws. DbStatus tells why the last open failed. A position is blockStart plus
 * a 1-based index into the block, with valid counting the bytes it holds; SeekReader moves inside
 * the block or empties it, so that the next DbReadByte refills it. Malformed data raises through
 * RaiseFormatError and read failures through FatalIoError, while SkipItem, SkipElements and
 * FindSection walk nested items within a depth that TNestingGuard bounds.
 */
#include "common/catalogue/cvdata.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <limits>

#include "common/console/console.h"
#include "common/host/textchannel.h"
#include "platform/paths.h"
#include "platform/syserror.h"

DbFileRecord* DbCurrentReader = nullptr;
int32_t DbStatus = 0;

namespace {

// The title after the 8 magic bytes has at most this many bytes and ends with kTitleEnd, kLineFeed
// and kCtrlZ.
constexpr size_t kTitleLimit = 246;
constexpr uint8_t kTitleEnd = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr size_t kMaxCaption = 40;
constexpr size_t kMaxAction = 64;
constexpr size_t kMaxNotFound = 41;
constexpr int kVarIntBytes = 5;
constexpr int kRealStreamBytes = 7;

// Nibbles swapped, then every other bit pattern flipped: applied twice it
// gives the byte back.
constexpr std::array<uint8_t, 256> MakeScramble() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((((i << 4) | (i >> 4)) & 0xFF) ^ 0x66);
  return t;
}

// Depth of the nested items being skipped; every raised error sets it back to 0.
int Nesting = 0;

struct TNestingGuard {
  TNestingGuard() {
    // The counter is reset here because a constructor that throws gets no destructor run. Outer
    // guards still run theirs while unwinding, and their decrement stops at 0.
    if (++Nesting > kDbMaxNesting) {
      Nesting = 0;
      RaiseFormatError("Items nested too deep");
    }
  }
  ~TNestingGuard() {
    if (Nesting > 0) --Nesting;
  }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

DbFileRecord& Current() {
  if (DbCurrentReader == nullptr || DbCurrentReader->mode != kDbModeRead)
    throw EDbReadError("reading file : no database file is open");
  return *DbCurrentReader;
}

// The first byte of the body: what lies after the header's flags and value.
int64_t BodyStart(const DbFileRecord& r) { return r.flagsPosition + 5; }

void Unscramble(const DbFileRecord& r, uint8_t* bytes, int64_t position, size_t n) {
  if (!r.scrambled) return;
  const int64_t body = BodyStart(r);
  // Only bytes at or past the body start are mapped, so a read that takes in the header leaves
  // those bytes as they are.
  for (size_t i = 0; i < n; ++i)
    if (position + static_cast<int64_t>(i) >= body) bytes[i] = kDbScramble[bytes[i]];
}

// Reads up to `size` bytes at `position`; the count read.
uint32_t ReadAt(DbFileRecord& r, uint8_t* buffer, int64_t position, uint32_t size) {
  uint32_t got = 0;
  // A failed seek or read raises with the system error, or with 1 when none is reported. A short
  // read is returned as its count.
  if (!SysSeekFile(r.file, position, false) || !SysReadFile(r.file, buffer, size, got))
    FatalIoError(r, "reading", static_cast<int32_t>(SysLastError() ? SysLastError() : 1));
  Unscramble(r, buffer, position, got);
  return got;
}

void FillReadBuffer(DbFileRecord& r) {
  // The block is moved to the current position before it is read, and reading nothing raises
  // "Unexpected EOF" (code 0).
  r.blockStart += r.index - 1;
  r.index = 1;
  r.valid = 0;
  const uint32_t got = ReadAt(r, r.block.get(), r.blockStart, kDbBlockSize);
  if (got == 0) FatalIoError(r, "reading", 0);
  r.valid = static_cast<int32_t>(got);
}

int64_t Remaining() {
  const DbFileRecord& r = Current();
  return std::max<int64_t>(0, r.fileSize - ReaderPosition());
}

// Elements of this type take at least one byte each.
bool TakesBytes(int type) { return type != dtNothing; }

void SkipBytes(int64_t n) {
  // A skip past the end of the file raises instead of seeking.
  if (n < 0 || n > Remaining()) RaiseFormatError("Number out of range");
  SeekReader(ReaderPosition() + n);
}

// A database file is data: it is opened without blocking and must be a
// regular file, so a FIFO in its place cannot hold the reader up for ever.
// kNoHandle on failure, with DbStatus saying why.
SysHandle OpenDataHandle(const std::string& name) {
  std::string native;
  if (!ToNativePath(name, native)) {
    DbStatus = static_cast<int32_t>(kErrorFileNotFound);
    return kNoHandle;
  }
  const int fd = SysOpenDataFd(native);
  // The handle is the descriptor plus one.
  if (fd >= 0) return static_cast<SysHandle>(fd) + 1;
  const int err = errno;
  if (err == EINVAL) {
    DbStatus = kDbStatusNotRegular;
  } else if (err == EISDIR) {
    DbStatus = kDbStatusFolder;
  } else if (err == ENOENT) {
    // Windows tells a missing file from a missing folder on its way.
    const size_t slash = native.rfind('/');
    std::error_code ec;
    const bool folder = slash == std::string::npos || std::filesystem::is_directory(native.substr(0, slash + 1), ec);
    DbStatus = static_cast<int32_t>(folder ? kErrorFileNotFound : kErrorPathNotFound);
  } else {
    DbStatus = static_cast<int32_t>(WindowsErrorFromErrno(err));
  }
  return kNoHandle;
}

}  // namespace

const std::array<uint8_t, 256> kDbScramble = MakeScramble();

DbFileRecord::~DbFileRecord() {
  if (file != kNoHandle) SysCloseFile(file);
  // A destroyed record must not stay current.
  if (DbCurrentReader == this) DbCurrentReader = nullptr;
}

std::unique_ptr<DbFileRecord> OpenDbFileByName(std::string_view name, std::string_view quiet) {
  auto record = std::make_unique<DbFileRecord>();
  record->fileName = std::string(name.substr(0, 255));
  record->mode = kDbModeRead;
  OpenDbFile(*record, quiet);
  // OpenDbFile clears the name on every failure, so null comes back with DbStatus saying why.
  if (record->fileName.empty()) return nullptr;
  return record;
}

void OpenDbFile(DbFileRecord& r, std::string_view quiet) {
  DbStatus = 0;
  r.block = std::make_unique<uint8_t[]>(kDbBlockSize);
  r.scrambled = false;
  r.scrambleKey = 0;
  r.index = 1;
  r.valid = 0;
  r.blockStart = 0;
  r.flagsPosition = 0;
  r.previous = nullptr;
  // The record is made current before it is checked; any failure below clears that again.
  SelectReader(&r);
  bool database = false;
  if (r.fileName.empty()) {
    DbStatus = kDbStatusNoName;
  } else {
    r.file = OpenDataHandle(r.fileName);
    if (r.file == kNoHandle) {
      r.fileName.clear();
    } else {
      r.fileSize = SysFileSize(r.file);
      uint32_t got = 0;
      if (r.fileSize >= static_cast<int64_t>(kDbMinFileSize) && SysSeekFile(r.file, 0, false) &&
          SysReadFile(r.file, r.block.get(), kDbBlockSize, got)) {
        // The header is read from the first block only, every byte checked
        // against what was read: a file that ends inside it is no database.
        const uint8_t* b = r.block.get();
        const size_t n = got;
        // Layout: 8 magic bytes, printable title bytes, bytes 13, 10 and 26, one flag byte, and a
        // 4-byte little-endian value.
        size_t pos = 8;
        if (n >= pos && std::memcmp(b, kDbMagic, 8) == 0) {
          while (pos < n && b[pos] >= 32 && pos - 8 < kTitleLimit) ++pos;
          // pos + 8 <= n keeps the three end bytes, the flags and the value inside what was read.
          if (pos + 8 <= n && b[pos] == kTitleEnd && b[pos + 1] == kLineFeed && b[pos + 2] == kCtrlZ) {
            database = true;
            r.valid = static_cast<int32_t>(n);
            r.flagsPosition = static_cast<int64_t>(pos + 3);
            const uint8_t flags = b[pos + 3];
            r.headerValue = static_cast<uint32_t>(b[pos + 4]) | static_cast<uint32_t>(b[pos + 5]) << 8 |
                            static_cast<uint32_t>(b[pos + 6]) << 16 | static_cast<uint32_t>(b[pos + 7]) << 24;
            // For a 10-byte title, pos is 18, the flags are at 21, the value is at 22 to 25, and
            // index 27 puts the reader at byte 26, equal to BodyStart.
            r.index = static_cast<int32_t>(pos + 8) + 1;
            // Flag bit 0 clear means the body is scrambled. The rest of this block is unscrambled
            // now; later blocks are unscrambled in ReadAt.
            if ((flags & 1) == 0) {
              r.scrambled = true;
              Unscramble(r, r.block.get() + pos + 8, static_cast<int64_t>(pos + 8), n - (pos + 8));
            }
          }
        }
      }
      if (!database) {
        if (quiet != kDbQuiet) WriteStandardLine(r.fileName + TranslatedText(" is not a Corvelin database file!"));
        SysCloseFile(r.file);
        r.file = kNoHandle;
        r.fileName.clear();
        DbStatus = kDbStatusNotDatabase;
      }
    }
  }
  // Every failed open leaves the record closed, bufferless and not current.
  if (r.fileName.empty()) {
    if (DbCurrentReader == &r) DbCurrentReader = nullptr;
    r.block.reset();
    r.mode = kDbModeClosed;
  }
}

void CloseDbFile(DbFileRecord& r) {
  if (r.file != kNoHandle) SysCloseFile(r.file);
  r.file = kNoHandle;
  r.fileName.clear();
  r.mode = kDbModeClosed;
  r.block.reset();
  if (DbCurrentReader == &r) DbCurrentReader = nullptr;
}

void SelectReader(DbFileRecord* record) {
  // Each record keeps its own block state, so switching saves nothing.
  if (record != nullptr && record != DbCurrentReader) record->previous = DbCurrentReader;
  DbCurrentReader = record;
}

int64_t ReaderPosition() {
  const DbFileRecord& r = Current();
  return r.blockStart + r.index - 1;
}

void SeekReader(int64_t position) {
  DbFileRecord& r = Current();
  // Seeking to exactly fileSize is allowed.
  if (position < 0 || position > r.fileSize) RaiseFormatError("Number out of range");
  if (position >= r.blockStart && position < r.blockStart + r.valid) {
    r.index = static_cast<int32_t>(position - r.blockStart) + 1;
    return;
  }
  // The block is read when its first byte is wanted: a seek to the very end
  // is no error until something is read there.
  r.blockStart = position;
  r.index = 1;
  r.valid = 0;
}

uint8_t DbReadByte() {
  DbFileRecord& r = Current();
  if (r.index > r.valid) FillReadBuffer(r);
  return r.block[static_cast<size_t>(r.index++ - 1)];
}

uint16_t DbReadWord() {
  const uint16_t lo = DbReadByte();
  return static_cast<uint16_t>(lo | DbReadByte() << 8);
}

uint32_t DbReadLongWord() {
  const uint32_t lo = DbReadWord();
  return lo | static_cast<uint32_t>(DbReadWord()) << 16;
}

// Groups of 7 bits, lowest first, where a set high bit means more follow, and at most 5 bytes.
// 0x96 0x01 gives 22 + 128 = 150, and 0x85 0x00 gives -5.
int32_t ReadVarInt() {
  uint32_t sum = 0;
  uint8_t b = 0;
  for (int i = 0; i < kVarIntBytes; ++i) {
    b = DbReadByte();
    sum |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) break;
  }
  // A closing 0 byte marks a negative number.
  if (b == 0) sum = 0u - sum;
  return static_cast<int32_t>(sum);
}

int32_t ReadSmallVarInt() {
  const int32_t v = ReadVarInt();
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    RaiseFormatError("Number out of range");
  return v;
}

double ReadPackedReal() {
  int32_t h = ReadVarInt();
  if (h == 0) return 0.0;
  // Header 0 is 0.0 with nothing more read. An odd header h becomes 1 - h, and (h + 258) / 2 must
  // fit in a byte, which becomes the lowest 8 bits. Up to eight 7-bit groups form the bits above
  // it; any further groups are read and dropped, and the 64 bits are taken as a double.
  if (h & 1) h = static_cast<int32_t>(1u - static_cast<uint32_t>(h));
  const uint32_t low = (static_cast<uint32_t>(h) + 258u) >> 1;
  if (low > 255) RaiseFormatError("Number out of range");
  uint64_t bits = 0;
  bool more = true;
  for (int i = 0; i < 8; ++i) {
    uint8_t group = 0;
    if (more) {
      const uint8_t b = DbReadByte();
      group = b & 0x7F;
      more = (b & 0x80) != 0;
    }
    bits = bits << 7 | group;
  }
  while (more) more = (DbReadByte() & 0x80) != 0;
  static_assert(kRealStreamBytes * 8 == 8 * 7);
  const uint64_t raw = bits << 8 | low;
  double value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

std::string DbReadShortString(size_t maxLength) {
  const uint8_t n = DbReadByte();
  std::string text;
  text.reserve(std::min<size_t>(n, maxLength));
  // All n bytes are read, even past maxLength, so the reader ends after the string.
  for (int i = 0; i < n; ++i) {
    const char c = static_cast<char>(DbReadByte());
    if (text.size() < maxLength) text += c;
  }
  return text;
}

void ReadSetBytes(uint8_t* buffer, size_t size, int32_t& bits) {
  const uint8_t n = DbReadByte();
  std::memset(buffer, 0, size);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = DbReadByte();
    if (i < size) buffer[i] = b;
  }
  // bits counts every stored byte, even those beyond `size`.
  bits = 8 * n;
}

void DbReadBlock(void* buffer, size_t n) {
  DbFileRecord& r = Current();
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    if (r.index > r.valid) {
      // When the buffer is empty and at least a block is still wanted, bytes go straight into the
      // caller's buffer; the block stays empty at the new position. A short read raises.
      if (n >= kDbBlockSize) {
        // A large remainder goes straight into the caller's buffer.
        const int64_t at = r.blockStart + r.index - 1;
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
        const uint32_t got = ReadAt(r, out, at, want);
        r.blockStart = at + got;
        r.index = 1;
        r.valid = 0;
        if (got < want) FatalIoError(r, "reading", 0);
        out += got;
        n -= got;
        continue;
      }
      FillReadBuffer(r);
    }
    const size_t take = std::min<size_t>(n, static_cast<size_t>(r.valid - r.index + 1));
    std::memcpy(out, r.block.get() + r.index - 1, take);
    r.index += static_cast<int32_t>(take);
    out += take;
    n -= take;
  }
}

void ReadItemTag(int& type, int& cls) {
  const uint8_t tag = DbReadByte();
  // Low 6 bits are the type and the top 2 bits the class.
  type = tag & 63;
  cls = tag >> 6;
}

void ReadNameAndSize(std::string& name, int32_t& size) {
  name = DbReadShortString(kDbMaxNameLength);
  const int64_t s = ReadVarInt();
  // A negative size counts as its magnitude, capped at INT32_MAX.
  size = static_cast<int32_t>(std::min<int64_t>(s < 0 ? -s : s, std::numeric_limits<int32_t>::max()));
}

void ReadNamedItemHead(std::string& name, int32_t& size, int& type, int& cls) {
  ReadNameAndSize(name, size);
  ReadItemTag(type, cls);
}

bool TryItemTag(int type, int cls) {
  int t = 0, c = 0;
  ReadItemTag(t, c);
  if (t == type && c == cls) return true;
  --Current().index;  // the tag byte is still in the block
  return false;
}

void ExpectItemTag(int type, int cls) {
  // The number shown is type + 64 * cls, the tag byte itself.
  if (!TryItemTag(type, cls)) RaiseFormatError("expected item type " + std::to_string(type + 64 * cls));
}

bool MoreEntries() {
  // A zero byte ends the list and is consumed; any other byte is left to be read.
  if (DbReadByte() == 0) return false;
  --Current().index;
  return true;
}

void BeginElements(ElementIterator& it, int type, int cls) {
  it.index = -1;
  it.type = type;
  it.cls = cls;
  it.done = false;
  if (cls == dcCounted) {
    const int32_t count = ReadVarInt();
    // A count is checked against what the file still holds before it is used.
    if (count < 0 || (TakesBytes(type) && count > Remaining())) RaiseFormatError("Number out of range");
    it.last = static_cast<int64_t>(count) - 1;
  } else if (cls == dcOne) {
    // Listed and chunked elements have no known last index.
    it.last = 0;
  } else {
    it.last = std::numeric_limits<int64_t>::min();
  }
  it.start = ReaderPosition();
}

void NextElement(ElementIterator& it, bool& more) {
  more = false;
  if (it.done) return;
  // Listed elements run to a zero byte, and counted or single ones until index reaches last. A
  // chunk starts with a count byte and the varint of its first index, so count 3 and first 5 give
  // indices 5, 6 and 7; a count of 0 ends the elements. Once done, the iterator stays done.
  if (it.cls == dcListed) {
    more = MoreEntries();
  } else if (it.index >= it.last) {
    if (it.cls == dcChunked) {
      const uint8_t count = DbReadByte();
      if (count != 0) {
        const int64_t first = ReadVarInt();
        it.index = first - 1;
        it.last = first + count - 1;
        more = true;
      }
    }
  } else {
    more = true;
  }
  if (more)
    ++it.index;
  else
    it.done = true;
}

void SkipItem(int type) {
  switch (type) {
    case dtNothing:
      return;
    case dtByte:
    case dtChar:
      DbReadByte();
      return;
    case dtWord:
      DbReadWord();
      return;
    case dtReal:
      ReadPackedReal();
      return;
    case dtVarInt:
    case dtVarInt2:
      ReadVarInt();
      return;
    case dtSet:
    case dtString:
    case dtString2:
      SkipBytes(DbReadByte());
      return;
    case dtStringInt:
      SkipBytes(DbReadByte());
      ReadVarInt();
      return;
    // A named item carries its own name, size and tag before its elements.
    case dtNamed: {
      TNestingGuard guard;
      std::string name;
      int32_t size = 0;
      int t = 0, c = 0;
      ReadNamedItemHead(name, size, t, c);
      SkipElements(t, c, size);
      return;
    }
    case dtWords:
      SkipBytes(4);
      return;
    case dtBytes:
      SkipBytes(ReadVarInt());
      return;
    case dtTagged: {
      TNestingGuard guard;
      int t = 0, c = 0;
      ReadItemTag(t, c);
      SkipElements(t, c, 0);
      return;
    }
    default:
      RaiseFormatError("Illegal item type");
  }
}

void SkipElements(int type, int cls, int32_t size) {
  // A known size jumps straight over the elements; otherwise they are walked one by one.
  if (size > 0) {
    // The size counts the tag byte, already read.
    SkipBytes(static_cast<int64_t>(size) - 1);
    return;
  }
  ElementIterator it;
  BeginElements(it, type, cls);
  // Counted or single elements of no bytes need no walking.
  if (type == dtNothing && cls != dcChunked) {
    // Elements of no bytes: a listed one could never reach the end marker.
    if (cls == dcListed && MoreEntries()) RaiseFormatError("Illegal item type");
    return;
  }
  bool more = false;
  for (NextElement(it, more); more; NextElement(it, more)) SkipItem(type);
}

bool FindSection(std::string_view name) {
  // The wanted name is cut as ReadNameAndSize cuts stored names. On a match the reader stays just
  // after the entry's size, before its tag; a zero byte ending the list is consumed.
  const std::string_view wanted = name.substr(0, kDbMaxNameLength);
  while (MoreEntries()) {
    std::string entry;
    int32_t size = 0;
    ReadNameAndSize(entry, size);
    if (entry == wanted) return true;
    int t = 0, c = 0;
    ReadItemTag(t, c);
    TNestingGuard guard;
    SkipElements(t, c, size);
  }
  return false;
}

void RequireSection(std::string_view name) {
  // The message is cut to kMaxNotFound characters.
  if (!FindSection(name) && !name.empty()) RaiseFormatError((std::string(name) + " not found").substr(0, kMaxNotFound));
}

void RaiseFormatError(std::string_view message) {
  // The message names the file and the reader's position, so the fault line points into the file.
  Nesting = 0;
  std::string where;
  int64_t position = 0;
  if (DbCurrentReader != nullptr) {
    where = DbCurrentReader->fileName;
    position = DbCurrentReader->blockStart + DbCurrentReader->index - 1;
  }
  throw EInvalidVXF(where + " at byte " + std::to_string(position - 1) + ": " + std::string(message),
                    std::string(message));
}

void FatalIoError(const DbFileRecord& record, std::string_view action, int32_t code) {
  Nesting = 0;
  // Code 0 means the file ended early.
  std::string caption = code == 0 ? "Unexpected EOF " : "I/O error " + std::to_string(code) + " ";
  caption += "at byte " + std::to_string(record.blockStart + record.index - 2);
  caption = caption.substr(0, kMaxCaption);
  const std::string text = std::string(action.substr(0, kMaxAction)) + " file " + record.fileName;
  throw EDbReadError(text + ": " + caption);
}
