// Dot-matrix print read back into text: a pattern database kept in a ".dmb"
// text file, and the recogniser that cuts lines of "*" dots into glyphs and
// looks each one up. A glyph the database does not hold is appended to the
// file as an UNKNOWN block, so the user can name it later.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TGlyphRecord {
  char16_t value[4] = {0, 0, 0, 0};  // the units after the last one are 0
  std::string name;                  // at most 255 bytes
  int32_t margin_top = 0;
  int32_t margin_bottom = 0;
};

struct TDotMatrixDatabase {
  double xpixel = 10.0;  // image pixels between two dot columns
  double ypixel = 8.344;  // image pixels between two dot rows
  double version = 0;
  int32_t space = 5;  // a blank's width in dot columns
  int32_t icg = 2;    // inter-character gap in dot columns
  std::string comment = "no comment";
  std::string fileName;
  // The native file it was read from, links resolved as it was loaded: a
  // database that is a link from the start learns into the file it leads to,
  // while a link put at that file later is never written through.
  std::string filePath;
  // Pattern key ("I" row "I" row ...) and record, in file order.
  std::vector<std::pair<std::string, TGlyphRecord>> glyphs;

  // The first glyph whose key equals `key` regardless of letter case; nil
  // when there is none.
  const TGlyphRecord* Find(const std::string& key) const;
  void Add(std::string key, TGlyphRecord record);

 private:
  std::unordered_map<std::string, size_t> index_;  // upper-cased key -> first glyph
};

using PDotMatrixDatabase = std::unique_ptr<TDotMatrixDatabase>;

// Where the loader's message line goes (without its line end): the caller's
// standard output, which in a plug-in is the host's text channel.
using TDotMatrixSay = void (*)(std::string_view line);
void SayOnStandardOutput(std::string_view line);

// The database in `fileName`; nil when the file does not exist (silently),
// cannot be opened or is not a plain file (a folder, a FIFO, a device), cannot
// be read or is too large for a pattern database, or does not read cleanly
// (something else where "CHARACTER" is expected, a glyph cut short): each
// said through `say` as "?Database not read ", the name and why in
// parentheses. A first line that is not "HEADER" gives "?Database header
// missing " and the name.
PDotMatrixDatabase LoadGlyphBase(const std::string& fileName, TDotMatrixSay say = SayOnStandardOutput);
void FreeGlyphBase(PDotMatrixDatabase& database);

// Deletes the leading lines that are empty after trimming; the lines left.
int32_t SkipBlankLines(std::vector<std::string>& lines);

// The lines replaced by their samples on the dot grid ("*" dot, "-" none).
void ResampleDots(std::vector<std::string>& lines, double xStep, double yStep);

// Consumes `lines` and adds one UTF-8 line per text line recognised to
// `output`. -4 when at least one unknown glyph was met (and learned: appended
// to the database file, which is reloaded into `database`), else the number
// of lines in `output`. A database file that may not be written, that
// another run keeps locked too long, that is a symbolic link or no longer
// reads cleanly is left as it was: the glyphs are then learned for
// `database` alone, and `say` tells why ("?Database not rewritten ...",
// once per call). A glyph met whose value names no character, and print
// that the database's dot distances sample no dot of, are faults of the
// database: said through `say` and thrown as std::runtime_error.
int32_t RecogniseDots(std::vector<std::string>& lines, PDotMatrixDatabase& database, bool whole,
                      std::vector<std::string>& output, int32_t xOffset, TDotMatrixSay say = SayOnStandardOutput);

// The unit the recogniser puts in the text for an unknown glyph.
inline constexpr char16_t kUnknownGlyph = 0x0008;
