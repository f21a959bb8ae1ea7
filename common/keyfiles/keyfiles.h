// keyfiles: reads values stored under short-string keys in a paged index
// file. Pages of pageSize bytes lie in levels; each page holds a sorted run of
// entries, the pages of a level are chained both ways, and the entries of an
// upper level name the page below. Pages are kept in a cache of buffers. The
// reader is read-only: it never writes a page back.
//
// Every number read from a page (links, lengths, offsets, extents) is checked
// against the page and the file before it is used; a fault is an error code
// in the file's error field, never a read outside the page or the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/filehandles.h"

// A stored page number is the page index minus this; -1 is no page.
inline constexpr int32_t kKeyPageBias = 0x21000000;
inline constexpr int32_t kNoKeyPage = -1;
inline constexpr uint16_t kKeyPageMagic = 0xDFFD;
inline constexpr int32_t kKeyPageHead = 18;
inline constexpr int kMaxKeyLevels = 7;  // the level is the low 3 bits
inline constexpr int32_t kMinKeyPageSize = 32;
inline constexpr int32_t kMaxKeyPageSize = 32768;
inline constexpr size_t kKeyExtentPiece = 61440;
// Files whose format number is above this begin each value with an extent count.
inline constexpr int32_t kKeyInlineFormat = 2;

// Page states, in memory only.
inline constexpr uint8_t kKeyPageChanged = 1;
inline constexpr uint8_t kKeyPageHeld = 2;

// Mode flags of an open file.
inline constexpr uint8_t kKeyModeRead = 0x01;
inline constexpr uint8_t kKeyModeReadOnly = 0x08;

// Error codes (besides the file layer's).
inline constexpr int32_t kKeyNotFound = -11;
inline constexpr int32_t kKeyValueTooLong = -12;
inline constexpr int32_t kKeyWriteReadOnly = -16;
inline constexpr int32_t kKeyNotOpen = -17;
inline constexpr int32_t kKeyPageOutOfRange = -29;
inline constexpr int32_t kKeyWrongPage = -30;
inline constexpr int32_t kKeyBadLast = -33;
inline constexpr int32_t kKeyBadEntry = -34;
inline constexpr int32_t kKeyWrongLevel = -36;
inline constexpr int32_t kKeyBadPrevious = -37;
inline constexpr int32_t kKeyBadNext = -38;
inline constexpr int32_t kKeyBadSelf = -39;
inline constexpr int32_t kKeyBadMagic = -40;
inline constexpr int32_t kKeyShortPage = kErrorBadSeek;  // 100: fewer bytes than a page

// One page buffer: the page's bytes as in the file (its state byte aside).
struct TKeyPage {
  std::vector<uint8_t> bytes;
  int32_t number = kNoKeyPage;  // the stored number it holds; -1 free

  uint16_t Magic() const;
  int32_t Last() const;
  int32_t Previous() const;
  int32_t Next() const;
  int32_t Self() const;
  int Level() const { return bytes[16] & 7; }
  uint8_t& State() { return bytes[17]; }
  // An entry at offset o (from byte 18): its length, key and value.
  int32_t EntryLength(int32_t o) const;
  std::string_view EntryKey(int32_t o) const;
  std::string_view EntryValue(int32_t o) const;
};

// How an index file is laid out; opening one is not part of the format.
struct TKeyFileLayout {
  int32_t format = 3;
  int32_t pageSize = 512;
  int topLevel = 1;
  // The stored number of the first page of each level, from level 1.
  std::array<int32_t, kMaxKeyLevels + 1> firstPage{};
  uint32_t cacheSize = 16;  // rounded up to a power of two, at least 2
};

struct TKeyFile {
  int32_t format = 0;
  int32_t error = 0;
  int32_t errorPage = kNoKeyPage;  // where the error was found
  int32_t errorOffset = -1;
  int32_t pageSize = 0;
  int32_t usable = 0;  // entry bytes of a page
  std::vector<std::unique_ptr<TKeyPage>> cache;
  uint32_t mask = 0;
  int32_t pageCount = 0;
  int currentLevel = 1;
  int topLevel = 1;
  std::array<int32_t, kMaxKeyLevels + 1> firstPage{};
  FileHandle handle = 0;
  uint8_t mode = 0;
  int32_t lastPage = kNoKeyPage;  // the entry last read
  int32_t lastOffset = -1;

  TKeyFile() = default;
  TKeyFile(const TKeyFile&) = delete;
  TKeyFile& operator=(const TKeyFile&) = delete;
  ~TKeyFile();
};

// Opens the file read-only; false with the error set when it cannot be
// opened or the layout does not fit it.
bool KeyFileOpen(TKeyFile& file, std::string_view path, const TKeyFileLayout& layout);
void KeyFileClose(TKeyFile& file);

// True when the error is 0: the value stored under the key (at most max
// bytes into buffer); length is its full length.
bool KeyFileRead(TKeyFile& file, std::string_view key, void* buffer, int32_t& length, int32_t max);
// The value as a short string (its first 255 bytes); empty when the key is missing.
bool KeyFileReadString(TKeyFile& file, std::string_view key, std::string& text);
// The page and offset of the first entry of the current level whose key is
// not below the key; true when its key is the key.
bool KeyFileSearch(TKeyFile& file, std::string_view key, TKeyPage*& page, int32_t& offset);
bool KeyFileGetPage(TKeyFile& file, TKeyPage*& page, int32_t stored);
// The next page of the level; false without an error when there is none.
bool KeyFileNextPage(TKeyFile& file, TKeyPage*& page);
bool KeyFilePrevPage(TKeyFile& file, TKeyPage*& page);
bool KeyFileCheckPage(TKeyFile& file, TKeyPage& page);
