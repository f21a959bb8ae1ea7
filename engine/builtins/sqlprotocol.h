// The text protocol of the SQL service, client side: the fields a request is
// built from and the reader of a reply's fixed-width fields and elements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/controlblock.h"

// The command codes: protocol numbers, written exactly so.
inline constexpr std::string_view kSqlOpen = "$12345678";
inline constexpr std::string_view kSqlTableCode = "$fff0ffff";
inline constexpr std::string_view kSqlNextCode = "$f0f0f0ff";
inline constexpr std::string_view kSqlExecCode = "$fff0f1ff";
inline constexpr std::string_view kSqlTableExistsCode = "$7ff0f1ff";
inline constexpr std::string_view kSqlNamesCode = "$f0f0faaf";
inline constexpr std::string_view kSqlTypesCode = "$f0b0faaf";
inline constexpr std::string_view kSqlCountCode = "$aaa001ff";
inline constexpr std::string_view kSqlFreeCode = "$aaa0f1ab";
inline constexpr std::string_view kSqlBlobCode = "$c0b0facf";
inline constexpr std::string_view kSqlPathCode = "$ded0f1ab";

// The status field of a refused SQL: the service holds as many database
// handles as it takes (of this program, or in all).
inline constexpr int64_t kSqlTooManyHandles = 2;
// The status field of an SQL refused because the service has no file
// descriptor left for the database.
inline constexpr int64_t kSqlNoFiles = 3;
// The status field of an SQL refused because the name is there as something
// other than a regular file (a device, a FIFO, a folder).
inline constexpr int64_t kSqlNotAFile = 4;
// The status field of an SQL refused for its name: not one plain file name
// of the service's folder (a path, "..", a journal's or log's name).
inline constexpr int64_t kSqlNotAPlainName = 5;
// The status field of an SQL that SQLite refused: this plus SQLite's
// primary result code.
inline constexpr int64_t kSqlOpenRefused = 0x1000;
// SQLite's own words for a primary result code ("database or disk is full").
std::string SqliteResultText(int64_t code);

// The result field of an SQL_BLOB refused for the request rather than the
// file (false, as its low bits say): the words after it say why.
inline constexpr int64_t kSqlRefusedRequest = 0x100;

// "$" and the value in upper-case hexadecimal with at least `digits` digits;
// a negative value as its 64-bit two's complement (16 digits).
std::string SqlHexField(int64_t value, int digits);
// A handle argument: rounded, at least 8 digits.
std::string SqlHandleField(double handle);
// One list element: type tag, length, data.
void AppendSqlElement(std::string& out, const TValue& element);
void AppendSqlString(std::string& out, std::u16string_view text);
// The count of the elements, then each in order.
void AppendSqlList(std::string& out, const TValueArray* list);

// Reads a reply from its start in fixed-width pieces.
class TSqlReplyReader {
 public:
  explicit TSqlReplyReader(std::string_view reply) : reply_(reply) {}

  // The next `width` characters (fewer at the end) as an integer in "$"
  // hexadecimal or decimal form; `otherwise` when they do not read as one.
  int64_t Field(size_t width, int64_t otherwise = 0);
  // Everything left as one integer.
  int64_t Rest();
  void Skip(size_t width) { Take(width); }
  // What is left after the fields read so far.
  std::string_view Remaining() const { return pos_ < reply_.size() ? reply_.substr(pos_) : std::string_view(); }
  // An element count: a 5-character field, never below 0.
  int32_t Count();
  // One reply element into `element`; an element of an unknown type leaves it
  // as it was and takes nothing further.
  void Element(TValue& element);
  // `list` resized to a 5-character count (new elements FALSE) and filled.
  void List(TValueArray& list);

 private:
  std::string_view Take(size_t width);
  std::string_view reply_;
  size_t pos_ = 0;
};

// A handle read from a reply: taken as unsigned 32-bit, except that a
// negative number (the service's "no handle") stays negative.
double SqlHandleValue(int64_t field);
// A BOOLEAN result field: true when its low 8 bits are not 0.
inline bool SqlFlagValue(int64_t field) { return (field & 0xff) != 0; }
